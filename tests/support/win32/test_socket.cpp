// The test peers on Winsock.
#include <winsock2.h>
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

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Winsock must be started before the first socket; the tests keep it started.
std::uintptr_t new_socket() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        return static_cast<std::uintptr_t>(INVALID_SOCKET);
    }
    return static_cast<std::uintptr_t>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

}  // namespace

TestClient::TestClient(std::uint16_t port) : handle_(new_socket()) {
    const SOCKET s = socket_of(handle_);
    if (s == INVALID_SOCKET) {
        return;
    }
    const sockaddr_in address = loopback(port);
    connected_ = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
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

PortHolder::PortHolder() : handle_(new_socket()) {
    const SOCKET s = socket_of(handle_);
    if (s == INVALID_SOCKET) {
        return;
    }
    sockaddr_in address = loopback(0);
    int size = sizeof address;
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port_ = ntohs(address.sin_port);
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
