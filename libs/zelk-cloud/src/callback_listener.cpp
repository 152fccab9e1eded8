#include "zelk_cloud/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

namespace zelk {

namespace {

class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { ::close(fd_); }
    int fd() const { return fd_; }

  private:
    int fd_;
};

bool set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, wanted) == 0;
}

// Writes the whole reply; an interrupted write is retried, any other failure ends it quietly.
void send_all(int fd, std::string_view reply) {
    while (!reply.empty()) {
        const ssize_t sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        reply.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Reads one request (one receive) and answers it: 404, or the page when it is the callback.
std::optional<CallbackOutcome> serve(int fd, std::string_view expected_state,
                                     std::string_view app_name) {
    static_cast<void>(set_blocking(fd, true));
    timeval timeout{};
    timeout.tv_sec = REQUEST_READ_TIMEOUT.count() / 1000;
    timeout.tv_usec = static_cast<suseconds_t>((REQUEST_READ_TIMEOUT.count() % 1000) * 1000);
    static_cast<void>(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout));

    std::array<char, REQUEST_BUFFER_SIZE> buffer{};
    ssize_t received = -1;
    do {
        received = ::recv(fd, buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    const std::size_t length = received > 0 ? static_cast<std::size_t>(received) : 0;

    auto outcome = callback_outcome_of(std::string_view(buffer.data(), length), expected_state);
    if (outcome) {
        send_all(fd, callback_page_reply(outcome->kind, app_name));
    } else {
        send_all(fd, not_found_reply());
    }
    return outcome;
}

}  // namespace

CallbackListener::CallbackListener(CallbackListener&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

CallbackListener& CallbackListener::operator=(CallbackListener&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

CallbackListener::~CallbackListener() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::uint16_t CallbackListener::port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

std::expected<CallbackListener, std::string> open_callback_listener(std::uint16_t port,
                                                                    std::string_view app_name) {
    const std::string busy = "Could not start sign-in: another program is using the port " +
                             std::string(app_name) + " needs.";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(busy);
    }
    CallbackListener listener(fd);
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
        ::listen(fd, LISTEN_BACKLOG) != 0) {
        return std::unexpected(busy);
    }
    if (!set_blocking(fd, false)) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return listener;
}

CallbackOutcome wait_for_callback(CallbackListener listener, std::string_view expected_state,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::atomic<bool>& cancelled, std::string_view app_name) {
    if (cancelled.load()) {
        return CallbackOutcome{CallbackOutcome::Kind::Cancelled, {}};
    }
    while (true) {
        if (std::chrono::steady_clock::now() > deadline) {
            return CallbackOutcome{CallbackOutcome::Kind::TimedOut, {}};
        }
        const int connection = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing waiting: wait up to one poll interval for a connection, so an idle wait
            // costs nothing and a cancel is seen quickly.
            pollfd watch{listener.fd(), POLLIN, 0};
            static_cast<void>(::poll(&watch, 1, static_cast<int>(ACCEPT_POLL_INTERVAL.count())));
        } else if (connection < 0) {
            // A failed accept (out of descriptors, an aborted connection) costs one interval.
            std::this_thread::sleep_for(ACCEPT_POLL_INTERVAL);
        } else {
            const Connection accepted(connection);
            if (auto outcome = serve(accepted.fd(), expected_state, app_name)) {
                return std::move(*outcome);
            }
        }
        if (cancelled.load()) {
            return CallbackOutcome{CallbackOutcome::Kind::Cancelled, {}};
        }
    }
}

}  // namespace zelk
