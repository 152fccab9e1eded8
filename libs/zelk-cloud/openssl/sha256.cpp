// SHA-256 through OpenSSL's libcrypto.
#include <openssl/sha.h>

#include "zelk_cloud/sha256.h"

namespace zelk {

// Hashes the bytes with one OpenSSL SHA256 call into a zero-initialized digest, whose size the
// assertion ties to OpenSSL's.
Sha256Digest sha256(std::string_view bytes) {
    static_assert(SHA256_DIGEST_LENGTH == Sha256Digest{}.size());
    Sha256Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

}  // namespace zelk
