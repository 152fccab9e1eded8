/*
 * Opens loopback listening sockets and waits for the browser's sign-in redirect. Opening tries
 * IPv4 on the requested port, then IPv6 on whatever port IPv4 got, skipping IPv6 only when the
 * system has no such address and turning every other failure into a message naming the port.
 * Waiting polls the sockets until a deadline passes, a shared cancel flag is set, or a request
 * parses as the callback with the expected state. Each accepted connection gets one receive, one
 * reply (the result page or a 404) and is then finished, so stray requests such as a favicon fetch
 * do not end the wait.
 */
#include "zelk_cloud/callback_listener.h"

#include <array>
#include <string>
#include <vector>

namespace zelk {

namespace {

// Reads one request (one receive) and answers it: 404, or the page when it is the callback.
std::optional<CallbackOutcome> serve(const LoopbackSocket& connection,
                                     std::string_view expected_state, std::string_view app_name) {
    set_receive_timeout(connection, REQUEST_READ_TIMEOUT);
    std::array<char, REQUEST_BUFFER_SIZE> buffer{};
    const std::size_t length = receive_once(connection, buffer);

    // Not a GET, another path, or a wrong or missing state all give nothing, which is answered
    // with 404.
    auto outcome = callback_outcome_of(std::string_view(buffer.data(), length), expected_state);
    if (outcome) {
        send_all(connection, callback_page_reply(outcome->kind, app_name));
    } else {
        send_all(connection, not_found_reply());
    }
    finish_connection(connection, FINISH_PATIENCE);
    return outcome;
}

}  // namespace

std::string port_failure_message(ListenFailure::Kind kind, std::uint16_t port,
                                 std::string_view app_name) {
    // Only the refused kind gets the long explanation; the port kind and any other get the in-use
    // text.
    if (kind == ListenFailure::Kind::refused) {
        return "Could not start sign-in: Windows refused the port " + std::string(app_name) +
               " needs (" + std::to_string(port) +
               "). It is reserved by the system, commonly for Hyper-V, WSL or Docker (\"netsh "
               "int ipv4 show excludedportrange protocol=tcp\" lists the reserved ranges), or "
               "another program holds it exclusively.";
    }
    return "Could not start sign-in: another program is using the port " + std::string(app_name) +
           " needs.";
}

std::expected<CallbackListener, std::string> open_callback_listener(std::uint16_t port,
                                                                    std::string_view app_name) {
    std::vector<LoopbackSocket> sockets;
    for (const LoopbackAddress address : {LoopbackAddress::v4, LoopbackAddress::v6}) {
        // The second address takes the port the first one got (the system's choice for 0).
        const std::uint16_t wanted = sockets.empty() ? port : bound_port(sockets.front());
        auto socket = listen_on_loopback(address, wanted, LISTEN_BACKLOG);
        if (socket) {
            sockets.push_back(std::move(*socket));
            continue;
        }
        switch (socket.error().kind) {
            case ListenFailure::Kind::non_blocking:
                return std::unexpected(socket.error().system_text);
            // A missing IPv4 loopback address is reported as a busy port.
            case ListenFailure::Kind::no_address:
                // No IPv6 on this system: no browser reaches us there either.
                if (address == LoopbackAddress::v6) {
                    continue;
                }
                return std::unexpected(
                    port_failure_message(ListenFailure::Kind::port, wanted, app_name));
            case ListenFailure::Kind::port:
            case ListenFailure::Kind::refused:
                return std::unexpected(port_failure_message(socket.error().kind, wanted, app_name));
        }
    }
    // Holds one socket or two, since any IPv4 failure has already returned above.
    return CallbackListener(std::move(sockets));
}

CallbackOutcome wait_for_callback(CallbackListener listener, std::string_view expected_state,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::atomic<bool>& cancelled, std::string_view app_name) {
    if (cancelled.load()) {
        return CallbackOutcome{CallbackOutcome::Kind::Cancelled, {}};
    }
    while (true) {
        // The deadline is checked only between polls, so the wait can run past it by one poll
        // interval plus one served connection.
        if (std::chrono::steady_clock::now() > deadline) {
            return CallbackOutcome{CallbackOutcome::Kind::TimedOut, {}};
        }
        // Nothing waiting costs at most one poll interval, so a cancel is seen quickly.
        if (const auto connection = accept_connection(listener.sockets(), ACCEPT_POLL_INTERVAL)) {
            // A served request that is not the callback falls through to the cancel check and the
            // next poll.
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
