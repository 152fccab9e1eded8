// The loopback listener's socket on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would otherwise pull in the old winsock.h.
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>

#include "system_error.h"
#include "zelk_cloud/loopback_socket.h"

namespace zelk {

namespace {

SOCKET socket_of(const LoopbackSocket& socket) {
    return static_cast<SOCKET>(socket.handle());
}

// Winsock is started once and stays started for the life of the process; a failed start is
// remembered and reported by every listen.
int start_winsock() {
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return started;
}

bool set_blocking(SOCKET socket, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ioctlsocket(socket, static_cast<long>(FIONBIO), &non_blocking) == 0;
}

ListenFailure failure(ListenFailure::Kind kind, int code) {
    return ListenFailure{kind, system_error_text(static_cast<unsigned long>(code))};
}

}  // namespace

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
    if (this != &other) {
        if (is_open()) {
            closesocket(socket_of(*this));
        }
        handle_ = other.release();
    }
    return *this;
}

LoopbackSocket::~LoopbackSocket() {
    if (is_open()) {
        closesocket(socket_of(*this));
    }
}

ListenFailure::Kind bind_failure_kind(int code) {
    switch (code) {
        case WSAEADDRNOTAVAIL:
            return ListenFailure::Kind::no_address;
        case WSAEACCES:
            return ListenFailure::Kind::refused;
        default:
            return ListenFailure::Kind::port;
    }
}

std::expected<LoopbackSocket, ListenFailure> listen_on_loopback(LoopbackAddress address,
                                                                std::uint16_t port, int backlog) {
    if (const int code = start_winsock(); code != 0) {
        return std::unexpected(failure(ListenFailure::Kind::port, code));
    }
    const bool v6 = address == LoopbackAddress::v6;
    // Not inherited: a browser started while the listener is open must not keep the port.
    const SOCKET raw = WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (raw == INVALID_SOCKET) {
        const int code = WSAGetLastError();
        return std::unexpected(failure(
            code == WSAEAFNOSUPPORT ? ListenFailure::Kind::no_address : ListenFailure::Kind::port,
            code));
    }
    LoopbackSocket socket(static_cast<LoopbackSocket::Handle>(raw));
    // No SO_REUSEADDR: on Windows it would let this bind take a port another program listens
    // on. SO_EXCLUSIVEADDRUSE is the opposite: no other socket can take the port from us while
    // we listen. Sockets of an earlier sign-in left in TIME_WAIT do not block the bind on
    // Windows anyway. A failure to set it only loses that protection.
    const BOOL on = TRUE;
    static_cast<void>(setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                                 reinterpret_cast<const char*>(&on), sizeof on));
    // A port held by another program fails here with WSAEADDRINUSE; WSAEACCES when the system
    // reserved it or another program holds it exclusively on every address.
    int bound = SOCKET_ERROR;
    if (v6) {
        // ::1 only (the default on Windows, said for clarity): 127.0.0.1 has its own socket.
        const DWORD only = 1;
        static_cast<void>(setsockopt(raw, IPPROTO_IPV6, IPV6_V6ONLY,
                                     reinterpret_cast<const char*>(&only), sizeof only));
        sockaddr_in6 where{};
        where.sin6_family = AF_INET6;
        where.sin6_port = htons(port);
        where.sin6_addr = in6addr_loopback;
        bound = bind(raw, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    } else {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = bind(raw, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    }
    if (bound != 0) {
        const int code = WSAGetLastError();
        return std::unexpected(failure(bind_failure_kind(code), code));
    }
    if (listen(raw, backlog) != 0) {
        return std::unexpected(failure(ListenFailure::Kind::port, WSAGetLastError()));
    }
    if (!set_blocking(raw, false)) {
        return std::unexpected(failure(ListenFailure::Kind::non_blocking, WSAGetLastError()));
    }
    return socket;
}

std::uint16_t bound_port(const LoopbackSocket& socket) {
    sockaddr_storage address{};
    int size = sizeof address;
    if (getsockname(socket_of(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::optional<LoopbackSocket> accept_connection(std::span<const LoopbackSocket> listeners,
                                                std::chrono::milliseconds patience) {
    bool failed = false;
    for (const LoopbackSocket& listener : listeners) {
        const SOCKET connection = accept(socket_of(listener), nullptr, nullptr);
        if (connection != INVALID_SOCKET) {
            // An accepted socket takes the listener's attributes, but not reliably its
            // non-inheritance; a failure here only leaves it inheritable.
            static_cast<void>(
                SetHandleInformation(reinterpret_cast<HANDLE>(connection), HANDLE_FLAG_INHERIT, 0));
            return LoopbackSocket(static_cast<LoopbackSocket::Handle>(connection));
        }
        failed = failed || WSAGetLastError() != WSAEWOULDBLOCK;
    }
    if (failed) {
        // A failed accept (no buffers, a connection reset before it was taken) costs the
        // whole wait.
        Sleep(static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(patience.count(), 0)));
        return std::nullopt;
    }
    // Nothing waiting: wait for one, so an idle wait costs nothing and a connection that
    // arrives meanwhile is served at once (it is accepted on the next call).
    fd_set readable{};
    for (const LoopbackSocket& listener : listeners) {
        if (readable.fd_count < FD_SETSIZE) {
            readable.fd_array[readable.fd_count++] = socket_of(listener);
        }
    }
    const auto milliseconds = patience.count();
    timeval limit{};
    limit.tv_sec = static_cast<long>(milliseconds / 1000);
    limit.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
    static_cast<void>(select(0, &readable, nullptr, nullptr, &limit));
    return std::nullopt;
}

void set_receive_timeout(const LoopbackSocket& connection, std::chrono::milliseconds timeout) {
    const SOCKET socket = socket_of(connection);
    // An accepted socket is non-blocking like its listener; the time-out needs blocking mode.
    static_cast<void>(set_blocking(socket, true));
    // Winsock takes the receive time-out as a DWORD of milliseconds, not a timeval.
    const DWORD limit = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
        timeout.count(), 1, static_cast<std::chrono::milliseconds::rep>(MAXDWORD)));
    static_cast<void>(setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO,
                                 reinterpret_cast<const char*>(&limit), sizeof limit));
}

std::size_t receive_once(const LoopbackSocket& connection, std::span<char> buffer) {
    const int most = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    const int received = recv(socket_of(connection), buffer.data(), most, 0);
    return received > 0 ? static_cast<std::size_t>(received) : 0;
}

void send_all(const LoopbackSocket& connection, std::string_view bytes) {
    // Winsock raises no signal for a peer that went away; the send just fails.
    while (!bytes.empty()) {
        const int most = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int sent = send(socket_of(connection), bytes.data(), most, 0);
        if (sent == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void finish_connection(const LoopbackSocket& connection, std::chrono::milliseconds patience) {
    const SOCKET socket = socket_of(connection);
    if (shutdown(socket, SD_SEND) != 0) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::array<char, 4096> dropped{};
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        fd_set readable{};
        readable.fd_count = 1;
        readable.fd_array[0] = socket;
        timeval limit{};
        limit.tv_sec = static_cast<long>(left.count() / 1000);
        limit.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
        if (select(0, &readable, nullptr, nullptr, &limit) <= 0) {
            return;
        }
        const int got = recv(socket, dropped.data(), static_cast<int>(dropped.size()), 0);
        if (got <= 0) {
            return;  // the peer closed its side (or went away): nothing left to reset
        }
    }
}

}  // namespace zelk
