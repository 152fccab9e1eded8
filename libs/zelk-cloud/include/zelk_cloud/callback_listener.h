#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk_cloud/callback_request.h"
#include "zelk_cloud/loopback_socket.h"

namespace zelk {

inline constexpr std::uint16_t LOOPBACK_PORT = 47821;
inline constexpr int LISTEN_BACKLOG = 128;
inline constexpr std::chrono::milliseconds ACCEPT_POLL_INTERVAL{100};
inline constexpr std::chrono::milliseconds REQUEST_READ_TIMEOUT{5000};
inline constexpr std::size_t REQUEST_BUFFER_SIZE = 8192;

// How long a finished connection may take to send what it still has before it is closed.
inline constexpr std::chrono::milliseconds FINISH_PATIENCE{1000};

// Listening, non-blocking TCP sockets on 127.0.0.1 and ::1, one port. Closed when the value
// goes away.
class CallbackListener {
  public:
    explicit CallbackListener(std::vector<LoopbackSocket> sockets) noexcept
        : sockets_(std::move(sockets)) {}

    std::span<const LoopbackSocket> sockets() const noexcept { return sockets_; }
    // The bound port (useful when opened on port 0).
    std::uint16_t port() const { return sockets_.empty() ? 0 : bound_port(sockets_.front()); }

  private:
    std::vector<LoopbackSocket> sockets_;
};

// Binds port on 127.0.0.1 and on ::1 without address reuse and listens on both (on 127.0.0.1
// alone where the system has no IPv6). A port busy on either address (or any failure to
// create, bind or listen) gives "Could not start sign-in: another program is using the port
// <app> needs."; a port the system refused (Windows) says so and how to see the reserved
// ranges (see port_failure_message); a failure to switch to non-blocking mode gives the
// system's error text.
// What the user reads when the listener cannot have its port: refused (reserved by the system
// or held exclusively) or busy (any other failure of the port).
std::string port_failure_message(ListenFailure::Kind kind, std::uint16_t port,
                                 std::string_view app_name);

std::expected<CallbackListener, std::string> open_callback_listener(std::uint16_t port,
                                                                    std::string_view app_name);

// Serves connections one at a time until the expected callback arrives (Code or Error, after
// the page was sent), the deadline passes (TimedOut) or the flag is set (Cancelled). Every
// other request gets 404 and the wait goes on. The listener is closed on return.
CallbackOutcome wait_for_callback(CallbackListener listener, std::string_view expected_state,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::atomic<bool>& cancelled, std::string_view app_name);

}  // namespace zelk
