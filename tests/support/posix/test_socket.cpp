// The test peers on POSIX sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_socket.h"

namespace zelk::testing {

namespace {

// A failed socket() stores -1 in the handle, which converts back to -1 here, so a negative
// descriptor marks a handle that never opened.
int descriptor(std::uintptr_t handle) {
    return static_cast<int>(handle);
}

// Fills `address` with the loopback address of the family and the port in network order, and
// returns the size of the concrete sockaddr to pass to connect or bind.
socklen_t loopback(std::uint16_t port, Family family, sockaddr_storage& address) {
    address = {};
    if (family == Family::v6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr = in6addr_loopback;
        return sizeof v6;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof v4;
}

std::uint16_t port_of(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

std::uintptr_t new_socket(Family family) {
    const int fd =
        ::socket(family == Family::v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // IPv6 sockets are made v6-only, so a v6 socket does not also take IPv4 traffic through mapped
    // addresses.
    if (fd >= 0 && family == Family::v6) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    return static_cast<std::uintptr_t>(fd);
}

}  // namespace

TestClient::TestClient(std::uint16_t port, Family family) : handle_(new_socket(family)) {
    const int fd = descriptor(handle_);
    if (fd < 0) {
        return;
    }
    sockaddr_storage address{};
    const socklen_t length = loopback(port, family, address);
    connected_ = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    // Receives time out after 20 seconds, so read_reply returns what it has rather than blocking
    // when the server never closes.
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

TestClient::~TestClient() {
    if (descriptor(handle_) >= 0) {
        ::close(descriptor(handle_));
    }
}

// send may take only part of the text, so the loop sends the rest. MSG_NOSIGNAL makes a closed
// peer an error return rather than SIGPIPE.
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

// Closes only the writing side, so the server sees end of input while the reply can still be read.
void TestClient::finish_sending() const {
    ::shutdown(descriptor(handle_), SHUT_WR);
}

// Reads until the peer closes, an error occurs or the receive times out; each case ends the loop
// with the bytes gathered so far.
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

// Binding port 0 lets the system choose a free port, and getsockname reads back the port bound.
// This constructor leaves port_ unset when bind or getsockname fails.
PortHolder::PortHolder(Family family, std::uint16_t port) : handle_(new_socket(family)) {
    const int fd = descriptor(handle_);
    if (fd < 0) {
        return;
    }
    sockaddr_storage address{};
    const socklen_t length = loopback(port, family, address);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port_ = port_of(address);
    }
}

PortHolder::~PortHolder() {
    if (descriptor(handle_) >= 0) {
        ::close(descriptor(handle_));
    }
}

// Until this is called, the port is bound but not listening; the backlog is one connection.
bool PortHolder::listen() const {
    return ::listen(descriptor(handle_), 1) == 0;
}

}  // namespace zelk::testing
