// The loopback listener's socket on POSIX.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "zelk_cloud/loopback_socket.h"

namespace zelk {

namespace {

int descriptor(const LoopbackSocket& socket) {
    return static_cast<int>(socket.handle());
}

bool set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, wanted) == 0;
}

}  // namespace

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
    if (this != &other) {
        if (is_open()) {
            ::close(descriptor(*this));
        }
        handle_ = other.release();
    }
    return *this;
}

LoopbackSocket::~LoopbackSocket() {
    if (is_open()) {
        ::close(descriptor(*this));
    }
}

std::expected<LoopbackSocket, ListenFailure> listen_on_loopback(LoopbackAddress address,
                                                                std::uint16_t port, int backlog) {
    const bool v6 = address == LoopbackAddress::v6;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        return std::unexpected(ListenFailure{
            error == EAFNOSUPPORT ? ListenFailure::Kind::no_address : ListenFailure::Kind::port,
            std::strerror(error)});
    }
    LoopbackSocket socket(static_cast<LoopbackSocket::Handle>(fd));
    // The bind must fail while any other socket holds the port. On Linux SO_REUSEADDR does
    // not change that for a listening or bound socket; it only lets the bind pass the
    // connections of an earlier sign-in that still linger in TIME_WAIT for a minute after
    // the listener closed them, so that a new sign-in right after a failed one can start.
    const int on = 1;
    static_cast<void>(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
    int bound = -1;
    if (v6) {
        // ::1 only: 127.0.0.1 has a socket of its own.
        static_cast<void>(::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on));
        sockaddr_in6 where{};
        where.sin6_family = AF_INET6;
        where.sin6_port = htons(port);
        where.sin6_addr = in6addr_loopback;
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    } else {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    }
    if (bound != 0) {
        const int error = errno;
        // The system has IPv6 sockets but no ::1 (IPv6 switched off).
        return std::unexpected(ListenFailure{
            error == EADDRNOTAVAIL ? ListenFailure::Kind::no_address : ListenFailure::Kind::port,
            std::strerror(error)});
    }
    if (::listen(fd, backlog) != 0) {
        return std::unexpected(ListenFailure{ListenFailure::Kind::port, std::strerror(errno)});
    }
    if (!set_blocking(fd, false)) {
        return std::unexpected(
            ListenFailure{ListenFailure::Kind::non_blocking, std::strerror(errno)});
    }
    return socket;
}

std::uint16_t bound_port(const LoopbackSocket& socket) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(descriptor(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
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
        const int connection = ::accept4(descriptor(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            return LoopbackSocket(static_cast<LoopbackSocket::Handle>(connection));
        }
        failed = failed || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
    if (failed) {
        // A failed accept (out of descriptors, an aborted connection) costs the whole wait.
        std::this_thread::sleep_for(patience);
        return std::nullopt;
    }
    // Nothing waiting: wait for one, so an idle wait costs nothing and a connection that
    // arrives meanwhile is served at once (it is accepted on the next call).
    std::vector<pollfd> watch;
    for (const LoopbackSocket& listener : listeners) {
        watch.push_back(pollfd{descriptor(listener), POLLIN, 0});
    }
    static_cast<void>(::poll(watch.data(), watch.size(), static_cast<int>(patience.count())));
    return std::nullopt;
}

void set_receive_timeout(const LoopbackSocket& connection, std::chrono::milliseconds timeout) {
    const int fd = descriptor(connection);
    static_cast<void>(set_blocking(fd, true));
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    static_cast<void>(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit));
}

std::size_t receive_once(const LoopbackSocket& connection, std::span<char> buffer) {
    ssize_t received = -1;
    do {
        received = ::recv(descriptor(connection), buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    return received > 0 ? static_cast<std::size_t>(received) : 0;
}

void send_all(const LoopbackSocket& connection, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a browser that closed early must not end the app with SIGPIPE.
        const ssize_t sent =
            ::send(descriptor(connection), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void finish_connection(const LoopbackSocket& connection, std::chrono::milliseconds patience) {
    const int fd = descriptor(connection);
    if (::shutdown(fd, SHUT_WR) != 0) {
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
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) {
            return;
        }
        const ssize_t got = ::recv(fd, dropped.data(), dropped.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            return;  // the peer closed its side (or went away): nothing left to reset
        }
    }
}

}  // namespace zelk
