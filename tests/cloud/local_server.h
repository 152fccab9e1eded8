#pragma once

// A real HTTP(S) server on 127.0.0.1 for the tests, on a port of its own, recording every
// request it gets.
#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelk::testing {

struct ReceivedRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
};

// The first value of a header (names compare without case), or "" when it is missing.
inline std::string header_of(const ReceivedRequest& request, const std::string& name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
}

class LocalServer {
  public:
    explicit LocalServer(
        std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
        std::string scheme = "http")
        : server_(std::move(server)), scheme_(std::move(scheme)) {}
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    ~LocalServer() {
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Answers POSTs to the path with the status and body, recording them.
    void answer(const std::string& path, int status, std::string body,
                std::string content_type = "application/json") {
        server_->Post(path, [this, status, body, content_type](const httplib::Request& request,
                                                               httplib::Response& response) {
            record(request);
            response.status = status;
            response.set_content(body, content_type.c_str());
        });
    }

    // Answers POSTs to the path with a redirect to the location.
    void redirect(const std::string& path, int status, std::string location) {
        server_->Post(path, [this, status, location](const httplib::Request& request,
                                                     httplib::Response& response) {
            record(request);
            response.status = status;
            response.set_header("Location", location);
        });
        server_->Get(path, [this, status, location](const httplib::Request& request,
                                                    httplib::Response& response) {
            record(request);
            response.status = status;
            response.set_header("Location", location);
        });
    }

    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }

    httplib::Server& server() { return *server_; }
    int port() const { return port_; }
    std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

    void record(const httplib::Request& request) {
        const std::lock_guard lock(mutex_);
        requests_.push_back({request.method, request.path, request.headers, request.body});
    }

    std::vector<ReceivedRequest> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
};

// A TCP port on 127.0.0.1 that accepts connections (the kernel completes them) but never
// reads or answers.
class SilentServer {
  public:
    SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    ~SilentServer();
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A self-signed certificate for 127.0.0.1 and its key, in temporary PEM files; a client that
// trusts cert_file accepts the server.
struct TestCertificate {
    std::string cert_file;
    std::string key_file;
    TestCertificate() = default;
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;
    ~TestCertificate();
};
std::unique_ptr<TestCertificate> make_test_certificate();

}  // namespace zelk::testing
