#include "zelk_cloud/callback_listener.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>

#include "test_socket.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::Family;
using testing::PortHolder;
using testing::send_request;
using testing::TestClient;

const std::string app_name = "Color ZELK";
const std::string state = "aaaabbbbccccddddeeeeffff000011114aaabbbbccccddddeeeeffff00001111";

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

struct Waiting {
    std::uint16_t port = 0;
    std::atomic<bool> cancelled{false};
    std::future<CallbackOutcome> outcome;

    explicit Waiting(std::chrono::steady_clock::duration limit = 60s) {
        auto listener = open_callback_listener(0, app_name);
        EXPECT_TRUE(listener.has_value());
        port = listener->port();
        outcome = std::async(std::launch::async, [this, l = std::move(*listener), limit]() mutable {
            return wait_for_callback(std::move(l), state, std::chrono::steady_clock::now() + limit,
                                     cancelled, app_name);
        });
    }
};

const std::string signed_in_page = callback_page_reply(CallbackOutcome::Kind::Code, app_name);
const std::string failed_page = callback_page_reply(CallbackOutcome::Kind::Error, app_name);

struct StrangerCase {
    std::string name;
    std::string request;
    // The client then shuts down its sending side, so the listener sees the end at once.
    bool finish_sending = false;
};

// Requests that are not the expected callback: each gets the 404 reply and the wait goes on.
const StrangerCase strangers[] = {
    {"another path", get("/favicon.ico")},
    {"another state", get("/callback?state=wrong&code=C")},
    {"no state", get("/callback?code=C")},
    {"a POST", "POST /callback?state=" + state + "&code=C HTTP/1.1\r\n\r\n"},
    {"a trailing slash", get("/callback/?state=" + state + "&code=C")},
    {"an empty request", "", true},
    // The request line would only be complete after 8192 bytes: only one chunk is read.
    {"a request line beyond the first chunk", "GET /callback?pad=" + std::string(9000, 'x') +
                                                  "&state=" + state + "&code=C HTTP/1.1\r\n\r\n"},
};

std::string ask(std::uint16_t port, const StrangerCase& stranger) {
    const TestClient client(port);
    if (!client.connected() || !client.send_text(stranger.request)) {
        return "(no connection)";
    }
    if (stranger.finish_sending) {
        client.finish_sending();
    }
    return client.read_reply();
}

TEST(CallbackListener, AnswersStrangersWith404UntilTheCallbackComes) {
    Waiting waiting;
    for (const StrangerCase& stranger : strangers) {
        EXPECT_EQ(ask(waiting.port, stranger), not_found_reply()) << stranger.name;
    }
    EXPECT_EQ(send_request(waiting.port, get("/callback?state=" + state + "&code=the-code")),
              signed_in_page);
    EXPECT_EQ(waiting.outcome.get(), (CallbackOutcome{CallbackOutcome::Kind::Code, "the-code"}));
}

struct CallbackCase {
    std::string name;
    std::string request;
    CallbackOutcome outcome;
};

// Requests that end the wait: the page goes out first, then the outcome is handed over.
const CallbackCase callbacks[] = {
    {"a code",
     get("/callback?state=" + state + "&code=the-code"),
     {CallbackOutcome::Kind::Code, "the-code"}},
    {"the provider's error",
     get("/callback?state=" + state + "&error=access_denied"),
     {CallbackOutcome::Kind::Error, "access_denied"}},
    {"the provider's description wins",
     get("/callback?state=" + state + "&error=access_denied&error_description=User+cancelled"),
     {CallbackOutcome::Kind::Error, "User cancelled"}},
    {"an empty description",
     get("/callback?state=" + state + "&error_description=&code=C"),
     {CallbackOutcome::Kind::Error, ""}},
    {"an empty code",
     get("/callback?state=" + state + "&code="),
     {CallbackOutcome::Kind::Error, std::string(NO_CODE_TEXT)}},
    {"the first state counts",
     get("/callback?state=" + state + "&state=other&code=C"),
     {CallbackOutcome::Kind::Code, "C"}},
    {"a long request whose line fits",
     get("/callback?state=" + state + "&code=C") + "X-Pad: " + std::string(20000, 'y') + "\r\n\r\n",
     {CallbackOutcome::Kind::Code, "C"}},
};

TEST(CallbackListener, TheCallbackGetsItsPageAndEndsTheWait) {
    for (const CallbackCase& callback : callbacks) {
        Waiting waiting;
        const std::string page =
            callback.outcome.kind == CallbackOutcome::Kind::Code ? signed_in_page : failed_page;
        EXPECT_EQ(send_request(waiting.port, callback.request), page) << callback.name;
        EXPECT_EQ(waiting.outcome.get(), callback.outcome) << callback.name;
    }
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

TEST(CallbackListener, AClientThatSendsNothingGets404AfterTheReadTimeout) {
    Waiting waiting;
    // Taken before connecting, so the listener's wait for the request starts after it.
    const auto start = std::chrono::steady_clock::now();
    const TestClient silent(waiting.port);
    ASSERT_TRUE(silent.connected());
    // The listener gives up on the silent client after its receive time-out, answers 404 and
    // serves the next connection, which queued meanwhile.
    auto callback = std::async(std::launch::async, [&] {
        return send_request(waiting.port, get("/callback?state=" + state + "&code=C"));
    });
    EXPECT_EQ(silent.read_reply(), not_found_reply());
    // Not before the time-out (give or take the system timer's granularity): the connection
    // was really waited on, not found empty at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, REQUEST_READ_TIMEOUT - 50ms);
    EXPECT_EQ(callback.get(), signed_in_page);
    EXPECT_EQ(waiting.outcome.get().kind, CallbackOutcome::Kind::Code);
}

TEST(CallbackListener, ACancelEndsTheWait) {
    Waiting waiting;
    EXPECT_EQ(send_request(waiting.port, get("/favicon.ico")), not_found_reply());
    waiting.cancelled = true;
    EXPECT_EQ(waiting.outcome.get().kind, CallbackOutcome::Kind::Cancelled);
}

TEST(CallbackListener, ACancelBeforeTheWaitWinsOverEverything) {
    auto listener = open_callback_listener(0, app_name);
    ASSERT_TRUE(listener.has_value());
    const std::atomic<bool> cancelled{true};
    const auto past = std::chrono::steady_clock::now() - 1s;
    EXPECT_EQ(wait_for_callback(std::move(*listener), state, past, cancelled, app_name).kind,
              CallbackOutcome::Kind::Cancelled);
}

TEST(CallbackListener, TheDeadlineEndsTheWait) {
    const std::atomic<bool> cancelled{false};
    for (const std::chrono::seconds limit : {-1s, 0s}) {
        auto listener = open_callback_listener(0, app_name);
        ASSERT_TRUE(listener.has_value());
        EXPECT_EQ(wait_for_callback(std::move(*listener), state,
                                    std::chrono::steady_clock::now() + limit, cancelled, app_name)
                      .kind,
                  CallbackOutcome::Kind::TimedOut);
    }
    Waiting waiting(300ms);
    EXPECT_EQ(waiting.outcome.get().kind, CallbackOutcome::Kind::TimedOut);
}

TEST(CallbackListener, TheCallbackIsAcceptedOnEitherLoopbackAddress) {
    // The browser may resolve "localhost" to ::1 first, or to 127.0.0.1.
    for (const auto& [callback_on, stranger_on] :
         {std::pair{Family::v4, Family::v6}, std::pair{Family::v6, Family::v4}}) {
        Waiting waiting;
        EXPECT_EQ(send_request(waiting.port, get("/favicon.ico"), stranger_on), not_found_reply());
        EXPECT_EQ(
            send_request(waiting.port, get("/callback?state=" + state + "&code=C"), callback_on),
            signed_in_page);
        EXPECT_EQ(waiting.outcome.get(), (CallbackOutcome{CallbackOutcome::Kind::Code, "C"}));
    }
}

TEST(CallbackListener, TheListenerIsClosedWhenTheWaitEnds) {
    Waiting waiting;
    EXPECT_EQ(send_request(waiting.port, get("/callback?state=" + state + "&code=C")),
              signed_in_page);
    waiting.outcome.get();
    const TestClient late(waiting.port);
    EXPECT_FALSE(late.connected());
    const TestClient late_on_v6(waiting.port, Family::v6);
    EXPECT_FALSE(late_on_v6.connected());
}

TEST(CallbackListener, ARequestLargerThanOneReadStillGetsItsWholeAnswer) {
    // Closing with unread bytes would reset the connection, and the reset can overtake the
    // answer: the browser would show "connection reset" instead of the page.
    Waiting waiting;
    const TestClient client(waiting.port, Family::v6);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_text(get("/callback?state=" + state + "&code=C") +
                                 "X-Pad: " + std::string(200000, 'y') + "\r\n\r\n"));
    // Long enough for a reset to arrive before the answer is read.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client.read_reply(), signed_in_page);
    EXPECT_EQ(waiting.outcome.get().kind, CallbackOutcome::Kind::Code);
}

TEST(CallbackListener, ANewSignInCanListenRightAfterOneEnded) {
    // The connections the listener closed linger in TIME_WAIT on its port for a while; they
    // must not make the port look busy to the next sign-in.
    std::uint16_t port = 0;
    {
        Waiting waiting;
        port = waiting.port;
        EXPECT_EQ(send_request(port, get("/favicon.ico")), not_found_reply());
        EXPECT_EQ(send_request(port, get("/callback?state=" + state + "&code=C")), signed_in_page);
        EXPECT_EQ(waiting.outcome.get().kind, CallbackOutcome::Kind::Code);
    }
    const auto again = open_callback_listener(port, app_name);
    EXPECT_TRUE(again.has_value()) << (again ? "" : again.error());
}

TEST(CallbackListener, AConnectionEndsWithoutAReset) {
    // The browser may still be sending when the answer is complete; the listener reads that
    // away instead of closing on it, which would reset the connection.
    Waiting waiting;
    const TestClient client(waiting.port);
    ASSERT_TRUE(client.send_text(get("/callback?state=" + state + "&code=C")));
    EXPECT_EQ(client.read_reply(), signed_in_page);
    EXPECT_TRUE(client.send_text(std::string(1000, 'z')));
    // Long enough for a reset to come back.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(client.send_text(std::string(1000, 'z')));
    EXPECT_EQ(waiting.outcome.get().kind, CallbackOutcome::Kind::Code);
}

TEST(CallbackListener, APortBusyOnEitherLoopbackAddressIsReported) {
    // Another local user holding [::1]:port could otherwise answer the browser in our place.
    for (const Family family : {Family::v4, Family::v6}) {
        const PortHolder other(family);
        ASSERT_NE(other.port(), 0);
        ASSERT_TRUE(other.listen());
        const auto listener = open_callback_listener(other.port(), app_name);
        ASSERT_FALSE(listener.has_value()) << (family == Family::v6 ? "::1" : "127.0.0.1");
        EXPECT_EQ(listener.error(),
                  "Could not start sign-in: another program is using the port Color ZELK needs.");
    }
}

TEST(CallbackListener, ABusyPortIsReported) {
    const PortHolder other;
    ASSERT_NE(other.port(), 0);
    // Bound is enough to make the port busy; listening as well, of course.
    const auto listener = open_callback_listener(other.port(), app_name);
    ASSERT_FALSE(listener.has_value());
    EXPECT_EQ(listener.error(),
              "Could not start sign-in: another program is using the port Color ZELK needs.");
    ASSERT_TRUE(other.listen());
    const auto named = open_callback_listener(other.port(), "Other App");
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error(),
              "Could not start sign-in: another program is using the port Other App needs.");
}

}  // namespace
}  // namespace zelk
