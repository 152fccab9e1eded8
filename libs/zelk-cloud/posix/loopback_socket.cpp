// The loopback listener's socket on POSIX.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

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

std::expected<LoopbackSocket, ListenFailure> listen_on_loopback(std::uint16_t port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(ListenFailure{ListenFailure::Kind::port, std::strerror(errno)});
    }
    LoopbackSocket socket(static_cast<LoopbackSocket::Handle>(fd));
    // The bind must fail while any other socket holds the port. On Linux SO_REUSEADDR does
    // not change that for a listening or bound socket; it only lets the bind pass the
    // connections of an earlier sign-in that still linger in TIME_WAIT for a minute after
    // the listener closed them, so that a new sign-in right after a failed one can start.
    const int reuse = 1;
    static_cast<void>(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        return std::unexpected(ListenFailure{ListenFailure::Kind::port, std::strerror(errno)});
    }
    if (!set_blocking(fd, false)) {
        return std::unexpected(
            ListenFailure{ListenFailure::Kind::non_blocking, std::strerror(errno)});
    }
    return socket;
}

std::uint16_t bound_port(const LoopbackSocket& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(descriptor(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

std::optional<LoopbackSocket> accept_connection(const LoopbackSocket& listener,
                                                std::chrono::milliseconds patience) {
    const int connection = ::accept4(descriptor(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
        return LoopbackSocket(static_cast<LoopbackSocket::Handle>(connection));
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Nothing waiting: wait for one, so an idle wait costs nothing and a connection that
        // arrives meanwhile is served at once (it is accepted on the next call).
        pollfd watch{descriptor(listener), POLLIN, 0};
        static_cast<void>(::poll(&watch, 1, static_cast<int>(patience.count())));
    } else {
        // A failed accept (out of descriptors, an aborted connection) costs the whole wait.
        std::this_thread::sleep_for(patience);
    }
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

}  // namespace zelk
