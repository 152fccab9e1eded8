// The test peers on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would otherwise pull in the old winsock.h.
#include <windows.h>

#include <algorithm>
#include <climits>

#include "test_socket.h"

namespace zelk::testing {

namespace {

SOCKET socket_of(std::uintptr_t handle) {
    return static_cast<SOCKET>(handle);
}

int loopback(std::uint16_t port, Family family, sockaddr_storage& address) {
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

// Winsock must be started before the first socket; the tests keep it started.
std::uintptr_t new_socket(Family family) {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        return static_cast<std::uintptr_t>(INVALID_SOCKET);
    }
    return static_cast<std::uintptr_t>(
        socket(family == Family::v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

}  // namespace

TestClient::TestClient(std::uint16_t port, Family family) : handle_(new_socket(family)) {
    const SOCKET s = socket_of(handle_);
    if (s == INVALID_SOCKET) {
        return;
    }
    sockaddr_storage address{};
    const int length = loopback(port, family, address);
    connected_ = connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    const DWORD timeout = 20000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
}

TestClient::~TestClient() {
    if (socket_of(handle_) != INVALID_SOCKET) {
        closesocket(socket_of(handle_));
    }
}

bool TestClient::send_text(std::string_view text) const {
    while (!text.empty()) {
        const int most = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
        const int sent = send(socket_of(handle_), text.data(), most, 0);
        if (sent <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void TestClient::finish_sending() const {
    shutdown(socket_of(handle_), SD_SEND);
}

std::string TestClient::read_reply() const {
    std::string reply;
    char buffer[4096];
    while (true) {
        const int got = recv(socket_of(handle_), buffer, sizeof buffer, 0);
        if (got <= 0) {
            return reply;
        }
        reply.append(buffer, static_cast<std::size_t>(got));
    }
}

PortHolder::PortHolder(Family family, std::uint16_t port) : handle_(new_socket(family)) {
    const SOCKET s = socket_of(handle_);
    if (s == INVALID_SOCKET) {
        return;
    }
    sockaddr_storage address{};
    const int length = loopback(port, family, address);
    int size = sizeof address;
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port_ = port_of(address);
    }
}

PortHolder::~PortHolder() {
    if (socket_of(handle_) != INVALID_SOCKET) {
        closesocket(socket_of(handle_));
    }
}

bool PortHolder::listen() const {
    return ::listen(socket_of(handle_), 1) == 0;
}

}  // namespace zelk::testing
