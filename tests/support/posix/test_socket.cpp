// The test peers on POSIX sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_socket.h"

namespace zelk::testing {

namespace {

int descriptor(std::uintptr_t handle) {
    return static_cast<int>(handle);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uintptr_t new_socket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return static_cast<std::uintptr_t>(fd);
}

}  // namespace

TestClient::TestClient(std::uint16_t port) : handle_(new_socket()) {
    const int fd = descriptor(handle_);
    if (fd < 0) {
        return;
    }
    const sockaddr_in address = loopback(port);
    connected_ = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

TestClient::~TestClient() {
    if (descriptor(handle_) >= 0) {
        ::close(descriptor(handle_));
    }
}

bool TestClient::send_text(std::string_view text) const {
    while (!text.empty()) {
        const ssize_t sent = ::send(descriptor(handle_), text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void TestClient::finish_sending() const {
    ::shutdown(descriptor(handle_), SHUT_WR);
}

std::string TestClient::read_reply() const {
    std::string reply;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::recv(descriptor(handle_), buffer, sizeof buffer, 0);
        if (got <= 0) {
            return reply;
        }
        reply.append(buffer, static_cast<std::size_t>(got));
    }
}

PortHolder::PortHolder() : handle_(new_socket()) {
    const int fd = descriptor(handle_);
    if (fd < 0) {
        return;
    }
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

PortHolder::~PortHolder() {
    if (descriptor(handle_) >= 0) {
        ::close(descriptor(handle_));
    }
}

bool PortHolder::listen() const {
    return ::listen(descriptor(handle_), 1) == 0;
}

}  // namespace zelk::testing
