#include "zelk_cloud/callback_listener.h"

#include <array>

namespace zelk {

namespace {

// Reads one request (one receive) and answers it: 404, or the page when it is the callback.
std::optional<CallbackOutcome> serve(const LoopbackSocket& connection,
                                     std::string_view expected_state, std::string_view app_name) {
    set_receive_timeout(connection, REQUEST_READ_TIMEOUT);
    std::array<char, REQUEST_BUFFER_SIZE> buffer{};
    const std::size_t length = receive_once(connection, buffer);

    auto outcome = callback_outcome_of(std::string_view(buffer.data(), length), expected_state);
    if (outcome) {
        send_all(connection, callback_page_reply(outcome->kind, app_name));
    } else {
        send_all(connection, not_found_reply());
    }
    return outcome;
}

}  // namespace

std::expected<CallbackListener, std::string> open_callback_listener(std::uint16_t port,
                                                                    std::string_view app_name) {
    auto socket = listen_on_loopback(port, LISTEN_BACKLOG);
    if (!socket) {
        if (socket.error().kind == ListenFailure::Kind::non_blocking) {
            return std::unexpected(socket.error().system_text);
        }
        return std::unexpected("Could not start sign-in: another program is using the port " +
                               std::string(app_name) + " needs.");
    }
    return CallbackListener(std::move(*socket));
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
        // Nothing waiting costs at most one poll interval, so a cancel is seen quickly.
        if (const auto connection = accept_connection(listener.socket(), ACCEPT_POLL_INTERVAL)) {
            if (auto outcome = serve(*connection, expected_state, app_name)) {
                return std::move(*outcome);
            }
        }
        if (cancelled.load()) {
            return CallbackOutcome{CallbackOutcome::Kind::Cancelled, {}};
        }
    }
}

}  // namespace zelk
