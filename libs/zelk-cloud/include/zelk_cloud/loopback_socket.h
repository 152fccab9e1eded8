#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk {

// A TCP socket of the loopback listener, closed when the value goes away. The handle is the
// system's own (a descriptor on Linux, a 64-bit SOCKET on Windows), kept opaque here.
class LoopbackSocket {
  public:
    using Handle = std::uintptr_t;
    static constexpr Handle NO_HANDLE = ~Handle{0};

    LoopbackSocket() noexcept = default;
    explicit LoopbackSocket(Handle handle) noexcept : handle_(handle) {}
    LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(other.release()) {}
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket();

    bool is_open() const noexcept { return handle_ != NO_HANDLE; }
    Handle handle() const noexcept { return handle_; }
    Handle release() noexcept {
        const Handle handle = handle_;
        handle_ = NO_HANDLE;
        return handle;
    }

  private:
    Handle handle_ = NO_HANDLE;
};

// The two loopback addresses: 127.0.0.1 and ::1. A browser may try either for "localhost".
enum class LoopbackAddress { v4, v6 };

// Why a listening socket could not be had: the port (creating, binding or listening failed,
// which is what another program holding the port looks like), the port refused by the system
// (Windows: WSAEACCES on the bind, a port in a range the system reserves, which Hyper-V, WSL
// and Docker commonly do, or held exclusively by another program), the switch to non-blocking
// mode, or the address itself (the system has no IPv6 at all), with the system's description
// of that error.
struct ListenFailure {
    enum class Kind { port, refused, non_blocking, no_address };
    Kind kind = Kind::port;
    std::string system_text;
};

// A stream socket bound to port on one loopback address (the IPv6 one takes IPv6 only),
// listening with the given backlog, switched to non-blocking mode. The bind fails while any
// other socket listens on the port.
std::expected<LoopbackSocket, ListenFailure> listen_on_loopback(LoopbackAddress address,
                                                                std::uint16_t port, int backlog);
inline std::expected<LoopbackSocket, ListenFailure> listen_on_loopback(std::uint16_t port,
                                                                       int backlog) {
    return listen_on_loopback(LoopbackAddress::v4, port, backlog);
}

#ifdef _WIN32
// What a failed bind says about the port, from the Winsock error code: WSAEACCES is refused,
// WSAEADDRNOTAVAIL no address, anything else the port.
ListenFailure::Kind bind_failure_kind(int code);
#endif

// The port the socket is bound to; 0 when the system cannot tell.
std::uint16_t bound_port(const LoopbackSocket& socket);

// Takes the next waiting connection on any of the listeners. With none waiting, waits at most
// `patience` for one and gives nothing; a failed accept also gives nothing, after the same wait.
std::optional<LoopbackSocket> accept_connection(std::span<const LoopbackSocket> listeners,
                                                std::chrono::milliseconds patience);
inline std::optional<LoopbackSocket> accept_connection(const LoopbackSocket& listener,
                                                       std::chrono::milliseconds patience) {
    return accept_connection(std::span<const LoopbackSocket>(&listener, 1), patience);
}

// Switches an accepted connection to blocking mode and sets its receive time-out; failures are
// ignored.
void set_receive_timeout(const LoopbackSocket& connection, std::chrono::milliseconds timeout);

// One receive of at most buffer.size() bytes; a failure (the time-out included) is 0 bytes.
std::size_t receive_once(const LoopbackSocket& connection, std::span<char> buffer);

// Writes all of it, retrying an interrupted write; any other failure ends it quietly. A peer
// that went away never ends the process.
void send_all(const LoopbackSocket& connection, std::string_view bytes);

// Ends the connection gently after the answer: says that nothing more comes, then reads and
// drops what the peer still sends until it closes its side or `patience` runs out. Closing with
// unread bytes would reset the connection, and the browser could show "connection reset"
// instead of the answer it already has.
void finish_connection(const LoopbackSocket& connection, std::chrono::milliseconds patience);

}  // namespace zelk
