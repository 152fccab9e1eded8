// The listener's socket operations against real client sockets, the same on every system.
#include "zelk_cloud/loopback_socket.h"

#include <gtest/gtest.h>

#include <array>
#include <future>

#include "test_socket.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

// Longer than any busy machine needs to return from a short wait: only a wait that ignored its
// time limit (or took it as seconds) lasts this long.
constexpr auto HANG = 60s;
using testing::PortHolder;
using testing::TestClient;

LoopbackSocket listening() {
    auto socket = listen_on_loopback(0, 16);
    EXPECT_TRUE(socket.has_value());
    return socket ? std::move(*socket) : LoopbackSocket();
}

// Accepts the one connection that is on its way.
LoopbackSocket accepted(const LoopbackSocket& listener) {
    for (int i = 0; i < 100; ++i) {
        if (auto connection = accept_connection(listener, 100ms)) {
            return std::move(*connection);
        }
    }
    ADD_FAILURE() << "no connection arrived";
    return LoopbackSocket();
}

TEST(LoopbackSocket, ListensOnTheLoopbackPortItWasGiven) {
    const LoopbackSocket chosen = listening();
    ASSERT_TRUE(chosen.is_open());
    const std::uint16_t port = bound_port(chosen);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(TestClient(port).connected());
}

TEST(LoopbackSocket, ABusyPortIsAPortFailureWithTheSystemsReason) {
    const PortHolder other;
    ASSERT_NE(other.port(), 0);
    const auto socket = listen_on_loopback(other.port(), 16);
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error().kind, ListenFailure::Kind::port);
    EXPECT_FALSE(socket.error().system_text.empty());
}

TEST(LoopbackSocket, WithNothingWaitingAcceptWaitsItsPatienceAndGivesNothing) {
    const LoopbackSocket listener = listening();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(accept_connection(listener, 200ms).has_value());
    // It did wait (a listener that returned at once would spin), give or take the system
    // timer's granularity, and it did end.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 200ms - 50ms);
    EXPECT_LT(waited, HANG);
}

TEST(LoopbackSocket, AWaitingConnectionIsTakenAndServed) {
    const LoopbackSocket listener = listening();
    const TestClient client(bound_port(listener));
    ASSERT_TRUE(client.connected());
    LoopbackSocket connection = accepted(listener);
    ASSERT_TRUE(connection.is_open());
    set_receive_timeout(connection, 10s);

    ASSERT_TRUE(client.send_text("GET / HTTP/1.1\r\n\r\n"));
    std::array<char, 64> buffer{};
    const std::size_t got = receive_once(connection, buffer);
    EXPECT_EQ(std::string_view(buffer.data(), got), "GET / HTTP/1.1\r\n\r\n");

    // A reply much larger than any socket buffer arrives whole.
    std::string reply(1 << 20, '\0');
    for (std::size_t i = 0; i < reply.size(); ++i) {
        reply[i] = static_cast<char>('a' + i % 26);
    }
    auto read = std::async(std::launch::async, [&] { return client.read_reply(); });
    send_all(connection, reply);
    connection = LoopbackSocket();  // closing it ends the reply
    EXPECT_EQ(read.get(), reply);
}

TEST(LoopbackSocket, ASilentPeerReadsAsNothingAfterTheTimeout) {
    const LoopbackSocket listener = listening();
    const auto start = std::chrono::steady_clock::now();
    const TestClient silent(bound_port(listener));
    ASSERT_TRUE(silent.connected());
    const LoopbackSocket connection = accepted(listener);
    set_receive_timeout(connection, 300ms);
    std::array<char, 64> buffer{};
    EXPECT_EQ(receive_once(connection, buffer), 0u);
    // It did wait (the connection was blocking), and it did end.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 300ms - 50ms);
    EXPECT_LT(waited, HANG);
}

TEST(LoopbackSocket, APeerThatWentAwayEndsSendingQuietly) {
    const LoopbackSocket listener = listening();
    LoopbackSocket connection;
    {
        const TestClient gone(bound_port(listener));
        ASSERT_TRUE(gone.connected());
        connection = accepted(listener);
    }
    set_receive_timeout(connection, 10s);
    std::array<char, 64> buffer{};
    EXPECT_EQ(receive_once(connection, buffer), 0u);
    // Writing to a closed peer fails once the peer's reset arrives; the process goes on (no
    // SIGPIPE on Linux). The size fits the socket's buffer, as the listener's replies do: a send
    // that has to wait for room when the reset comes never returns under Wine 8.
    send_all(connection, std::string(64 * 1024, 'x'));
    send_all(connection, "more");
}

TEST(LoopbackSocket, MovingClosesWhatWasHeld) {
    LoopbackSocket first = listening();
    const std::uint16_t port = bound_port(first);
    LoopbackSocket second = listening();
    const LoopbackSocket::Handle second_handle = second.handle();
    first = std::move(second);
    EXPECT_FALSE(second.is_open());
    EXPECT_EQ(first.handle(), second_handle);
    // The port of the socket that was replaced is free again.
    auto again = listen_on_loopback(port, 16);
    EXPECT_TRUE(again.has_value());
}

}  // namespace
}  // namespace zelk
