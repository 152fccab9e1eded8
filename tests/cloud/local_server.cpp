#include "local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zelk::testing {

// The zeroed address leaves port 0, so bind picks a free port and getsockname reads it back. The
// backlog of 16 lets the kernel complete connections that are never accepted.
SilentServer::SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("silent server: no port");
    }
    port_ = ntohs(address.sin_port);
}

// Closing releases the port, after which connections to it are refused.
SilentServer::~SilentServer() {
    ::close(fd_);
}

namespace {

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so the returned length bounds the copy.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// mkstemp creates a file with a unique name. That descriptor is closed and the file is rewritten
// through ofstream, and the path is returned for the server and the client to open.
std::string temporary_file(const std::string& content) {
    char path[] = "/tmp/zelk-test-pem-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        throw std::runtime_error("certificate: no temporary file");
    }
    ::close(fd);
    std::ofstream(path) << content;
    return path;
}

}  // namespace

// Empty paths are skipped, so an object whose files were never written deletes nothing.
TestCertificate::~TestCertificate() {
    for (const std::string& file : {cert_file, key_file}) {
        if (!file.empty()) {
            std::remove(file.c_str());
        }
    }
}

std::unique_ptr<TestCertificate> make_test_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr) {
        throw std::runtime_error("certificate: no key");
    }
    // Version value 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting an hour in the past makes the certificate valid at once.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer is the subject itself, which makes the certificate self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(cert, key, EVP_sha256());

    auto result = std::make_unique<TestCertificate>();
    BIO* cert_bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(cert_bio, cert);
    result->cert_file = temporary_file(bio_text(cert_bio));
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    result->key_file = temporary_file(bio_text(key_bio));
    BIO_free(key_bio);
    // Both are freed only after their PEM text has been written to the files.
    X509_free(cert);
    EVP_PKEY_free(key);
    return result;
}

}  // namespace zelk::testing
