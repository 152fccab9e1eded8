#include "zelk_cloud/callback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace zelk {
namespace {

using namespace std::chrono_literals;

const std::string state = "aaaabbbbccccddddeeeeffff000011114aaabbbbccccddddeeeeffff00001111";

// A client socket on 127.0.0.1; closed when it goes away.
class Client {
  public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { ::close(fd_); }

    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    void send_text(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            ASSERT_GT(sent, 0);
            text.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // Everything until the listener closes the connection.
    std::string read_reply() const {
        std::string reply;
        char buffer[4096];
        while (true) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return reply;
            }
            reply.append(buffer, static_cast<std::size_t>(got));
        }
    }

  private:
    int fd_;
    bool connected_ = false;
};

std::string send_request(std::uint16_t port, std::string_view request) {
    Client client(port);
    EXPECT_TRUE(client.connected());
    client.send_text(request);
    return client.read_reply();
}

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

struct Waiting {
    std::uint16_t port = 0;
    std::atomic<bool> cancelled{false};
    std::future<CallbackOutcome> outcome;

    explicit Waiting(std::chrono::steady_clock::duration limit = 60s) {
        auto listener = open_callback_listener(0);
        EXPECT_TRUE(listener.has_value());
        port = listener->port();
        outcome = std::async(std::launch::async, [this, l = std::move(*listener), limit]() mutable {
            return wait_for_callback(std::move(l), state, std::chrono::steady_clock::now() + limit,
                                     cancelled);
        });
    }
};

const std::string signed_in_page = callback_page_reply(CallbackOutcome::Kind::Code, "Color ZELK");
const std::string failed_page = callback_page_reply(CallbackOutcome::Kind::Error, "Color ZELK");

TEST(CallbackListener, AnswersStrangersWith404UntilTheCallbackComes) {
    Waiting waiting;
    EXPECT_EQ(send_request(waiting.port, get("/favicon.ico")), not_found_reply());
    EXPECT_EQ(send_request(waiting.port, get("/callback?state=wrong&code=C")), not_found_reply());
    EXPECT_EQ(
        send_request(waiting.port, "POST /callback?state=" + state + "&code=C HTTP/1.1\r\n\r\n"),
        not_found_reply());
    EXPECT_EQ(send_request(waiting.port, get("/callback/?state=" + state + "&code=C")),
              not_found_reply());
    EXPECT_EQ(send_request(waiting.port, get("/callback?state=" + state + "&code=the-code")),
              signed_in_page);
    EXPECT_EQ(waiting.outcome.get(), (CallbackOutcome{CallbackOutcome::Kind::Code, "the-code"}));
}

TEST(CallbackListener, TheProvidersErrorEndsTheWaitButNeverReachesThePage) {
    Waiting waiting;
    const std::string reply = send_request(
        waiting.port,
        get("/callback?state=" + state +
            "&error=access_denied&error_description=%3Cscript%3Ealert(1)%3C%2Fscript%3E"));
    EXPECT_EQ(reply, failed_page);
    EXPECT_EQ(reply.find("script"), std::string::npos);
    EXPECT_EQ(waiting.outcome.get(),
              (CallbackOutcome{CallbackOutcome::Kind::Error, "<script>alert(1)</script>"}));
}

TEST(CallbackListener, AnEmptyRequestGets404) {
    Waiting waiting;
    {
        Client client(waiting.port);
        ASSERT_TRUE(client.connected());
        ::shutdown(client.fd(), SHUT_WR);
        EXPECT_EQ(client.read_reply(), not_found_reply());
    }
    EXPECT_EQ(send_request(waiting.port, get("/callback?state=" + state + "&code=C")),
              signed_in_page);
    EXPECT_EQ(waiting.outcome.get().kind, CallbackOutcome::Kind::Code);
}

TEST(CallbackListener, AClientThatSendsNothingGets404AfterTheReadTimeout) {
    Waiting waiting;
    Client silent(waiting.port);
    ASSERT_TRUE(silent.connected());
    // The listener gives up on the silent client after its receive time-out, answers 404 and
    // serves the next connection, which queued meanwhile.
    auto callback = std::async(std::launch::async, [&] {
        return send_request(waiting.port, get("/callback?state=" + state + "&code=C"));
    });
    EXPECT_EQ(silent.read_reply(), not_found_reply());
    EXPECT_EQ(callback.get(), signed_in_page);
    EXPECT_EQ(waiting.outcome.get().kind, CallbackOutcome::Kind::Code);
}

TEST(CallbackListener, OnlyTheFirstChunkOfARequestIsRead) {
    Waiting waiting;
    {
        // The request line would only be complete after 8192 bytes.
        Client client(waiting.port);
        ASSERT_TRUE(client.connected());
        client.send_text("GET /callback?pad=" + std::string(9000, 'x') + "&state=" + state +
                         "&code=C HTTP/1.1\r\n\r\n");
        client.read_reply();
    }
    // A long request whose line fits is fine.
    EXPECT_EQ(send_request(waiting.port, get("/callback?state=" + state + "&code=C") +
                                             "X-Pad: " + std::string(20000, 'y') + "\r\n\r\n"),
              signed_in_page);
    EXPECT_EQ(waiting.outcome.get(), (CallbackOutcome{CallbackOutcome::Kind::Code, "C"}));
}

TEST(CallbackListener, ACancelEndsTheWait) {
    Waiting waiting;
    EXPECT_EQ(send_request(waiting.port, get("/favicon.ico")), not_found_reply());
    waiting.cancelled = true;
    EXPECT_EQ(waiting.outcome.get().kind, CallbackOutcome::Kind::Cancelled);
}

TEST(CallbackListener, ACancelBeforeTheWaitWinsOverEverything) {
    auto listener = open_callback_listener(0);
    ASSERT_TRUE(listener.has_value());
    const std::atomic<bool> cancelled{true};
    const auto past = std::chrono::steady_clock::now() - 1s;
    EXPECT_EQ(wait_for_callback(std::move(*listener), state, past, cancelled).kind,
              CallbackOutcome::Kind::Cancelled);
}

TEST(CallbackListener, TheDeadlineEndsTheWait) {
    const std::atomic<bool> cancelled{false};
    for (const std::chrono::seconds limit : {-1s, 0s}) {
        auto listener = open_callback_listener(0);
        ASSERT_TRUE(listener.has_value());
        EXPECT_EQ(wait_for_callback(std::move(*listener), state,
                                    std::chrono::steady_clock::now() + limit, cancelled)
                      .kind,
                  CallbackOutcome::Kind::TimedOut);
    }
    Waiting waiting(300ms);
    EXPECT_EQ(waiting.outcome.get().kind, CallbackOutcome::Kind::TimedOut);
}

TEST(CallbackListener, TheListenerIsClosedWhenTheWaitEnds) {
    Waiting waiting;
    EXPECT_EQ(send_request(waiting.port, get("/callback?state=" + state + "&code=C")),
              signed_in_page);
    waiting.outcome.get();
    Client late(waiting.port);
    EXPECT_FALSE(late.connected());
}

TEST(CallbackListener, ABusyPortIsReported) {
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    const auto listener = open_callback_listener(port);
    ASSERT_FALSE(listener.has_value());
    EXPECT_EQ(listener.error(),
              "Could not start sign-in: another program is using the port Color ZELK needs.");
    ASSERT_EQ(::listen(other, 1), 0);
    const auto named = open_callback_listener(port, "Other App");
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error(),
              "Could not start sign-in: another program is using the port Other App needs.");
    ::close(other);
}

}  // namespace
}  // namespace zelk
