// POSIX-only: the peers are cpp-httplib servers (local_server.h), which Debian builds for
// Linux only, and raw POSIX sockets.

#include "zelk_cloud/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "local_server.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;

// A ten-second limit and an empty certificate path, which leaves the system trust store in charge,
// as the HTTPS test below relies on.
const HttpLimits quick{10s, ""};

// Checks that http_post sends exactly the given body and headers and reports the server's status
// and body.
TEST(HttpPost, SendsTheBodyAndHeadersAndReturnsStatusAndBody) {
    LocalServer server;
    server.answer("/echo", 201, "created", "text/plain");
    server.start();
    const auto response =
        http_post(server.base_url() + "/echo", {{"Content-Type", "text/plain"}, {"X-Extra", "yes"}},
                  "a body\nwith two lines", quick);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "created");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "a body\nwith two lines");
    const auto& headers = requests[0].headers;
    EXPECT_EQ(testing::header_of(requests[0], "Content-Type"), "text/plain");
    EXPECT_EQ(testing::header_of(requests[0], "X-Extra"), "yes");
    // The client sets Content-Length itself: "a body\nwith two lines" is 21 bytes.
    EXPECT_EQ(testing::header_of(requests[0], "Content-Length"), "21");
    // No Authorization header is invented and no Expect header is sent, so the body goes out in
    // the first request.
    EXPECT_EQ(headers.count("Authorization"), 0u);
    EXPECT_EQ(headers.count("Expect"), 0u);
}

TEST(HttpPost, ErrorStatusesAreAnswersNotFailures) {
    LocalServer server;
    server.answer("/fail", 503, "later", "text/plain");
    server.start();
    // A default-constructed string_view body.
    const auto response = http_post(server.base_url() + "/fail", {}, std::string_view(), quick);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 503);
    EXPECT_EQ(response->body, "later");
    // An empty body is sent as an empty POST, never read from anywhere else.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, "");
    EXPECT_EQ(testing::header_of(server.requests()[0], "Content-Length"), "0");
}

// One redirect scenario: a chain of hops, each with the given status, where the end is reached
// only if reaches_the_end is set.
struct RedirectCase {
    std::string name;
    int status;
    int hops;
    bool reaches_the_end;
    std::string final_method;
};

// Hop n redirects to hop n+1 and the last path answers. Five redirects are followed and a sixth is
// not. A 303 turns the request into a GET, while a 307 or 308 repeats the POST with its body.
TEST(HttpPost, FollowsAtMostFiveRedirects) {
    const RedirectCase cases[] = {
        {"one 307 keeps the POST", 307, 1, true, "POST"},
        {"five 308 in a row", 308, 5, true, "POST"},
        {"six in a row are too many", 307, 6, false, ""},
        {"303 continues as GET", 303, 1, true, "GET"},
    };
    for (const auto& c : cases) {
        LocalServer server;
        for (int hop = 0; hop < c.hops; ++hop) {
            server.redirect("/hop" + std::to_string(hop), c.status,
                            "/hop" + std::to_string(hop + 1));
        }
        const std::string end = "/hop" + std::to_string(c.hops);
        server.answer(end, 200, "end", "text/plain");
        // answer() only handles POSTs, so a GET handler is added for the end path, which the 303
        // case reaches by GET.
        server.server().Get(end, [&](const httplib::Request& request, httplib::Response& response) {
            server.record(request);
            response.set_content("end", "text/plain");
        });
        server.start();
        const auto response = http_post(server.base_url() + "/hop0",
                                        {{"Content-Type", "text/plain"}}, "payload", quick);
        EXPECT_EQ(response.has_value(), c.reaches_the_end) << c.name;
        const auto requests = server.requests();
        if (c.reaches_the_end) {
            ASSERT_TRUE(response.has_value()) << c.name;
            EXPECT_EQ(response->body, "end") << c.name;
            // Each hop records one request, and the end records one more, so there are hops + 1
            // requests in all.
            ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.hops + 1)) << c.name;
            EXPECT_EQ(requests.back().path, end) << c.name;
            EXPECT_EQ(requests.back().method, c.final_method) << c.name;
            if (c.final_method == "POST") {
                EXPECT_EQ(requests.back().body, "payload") << c.name;
            }
        } else {
            // The sixth redirect is not followed: the end is never asked for.
            EXPECT_EQ(requests.size(), 6u) << c.name;
        }
    }
}

// The connection succeeds but no answer ever comes, so only the one-second limit ends the call.
// The error must carry some text.
TEST(HttpPost, AServerThatNeverAnswersFailsAtTheLimit) {
    const testing::SilentServer silent;
    const auto response = http_post("http://127.0.0.1:" + std::to_string(silent.port()) + "/x", {},
                                    "body", HttpLimits{1s, ""});
    ASSERT_FALSE(response.has_value());
    EXPECT_FALSE(response.error().empty());
}

// Closing the silent socket leaves the port with nothing listening, so the connection is refused.
TEST(HttpPost, NoListenerIsAFailure) {
    int port = 0;
    {
        // A port that was free a moment ago and has no listener now.
        const testing::SilentServer taken;
        port = taken.port();
    }
    const auto response =
        http_post("http://127.0.0.1:" + std::to_string(port) + "/x", {}, "", quick);
    EXPECT_FALSE(response.has_value());
}

TEST(HttpPost, SpeaksOnlyHttpAndHttps) {
    // Other schemes are refused before anything is sent.
    for (const std::string url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://x/"}) {
        EXPECT_FALSE(http_post(url, {}, "", quick).has_value()) << url;
    }
}

// A silent proxy is set in both lowercase and uppercase variables, and no_proxy does not name
// 127.0.0.1. The direct answer within two seconds therefore shows that loopback skips the proxy,
// since going through the silent proxy would hit the limit instead.
TEST(HttpPost, LoopbackNeverGoesThroughAProxy) {
    const testing::SilentServer proxy;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    ::setenv("http_proxy", proxy_url.c_str(), 1);
    ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
    ::setenv("no_proxy", "example.org", 1);
    LocalServer server;
    server.answer("/direct", 200, "direct", "text/plain");
    server.start();
    const auto response = http_post(server.base_url() + "/direct", {}, "", HttpLimits{2s, ""});
    ::unsetenv("http_proxy");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("no_proxy");
    // The variables are unset before any assertion can stop the test, so later tests never inherit
    // them.
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->body, "direct");
}

// Each test gets a fresh certificate and a TLS server that uses it. The server is declared last,
// so it is destroyed before the certificate files are removed.
class HttpsPost : public ::testing::Test {
  protected:
    void SetUp() override {
        certificate = testing::make_test_certificate();
        tls = std::make_unique<LocalServer>(
            std::make_unique<httplib::SSLServer>(certificate->cert_file.c_str(),
                                                 certificate->key_file.c_str()),
            "https");
    }

    std::unique_ptr<testing::TestCertificate> certificate;
    std::unique_ptr<LocalServer> tls;
};

TEST_F(HttpsPost, VerifiesTheServerCertificate) {
    tls->answer("/secure", 200, "secure", "text/plain");
    tls->start();
    const auto trusted =
        http_post(tls->base_url() + "/secure", {}, "", HttpLimits{10s, certificate->cert_file});
    ASSERT_TRUE(trusted.has_value()) << trusted.error();
    EXPECT_EQ(trusted->body, "secure");
    // The system's trust store does not know the test certificate.
    EXPECT_FALSE(http_post(tls->base_url() + "/secure", {}, "", quick).has_value());
}

// A redirect from https to https is followed, and one from https to plain http fails with
// "Unsupported protocol" before the plain server is contacted.
TEST_F(HttpsPost, RedirectsStayOnHttps) {
    LocalServer plain;
    plain.answer("/plain", 200, "plain", "text/plain");
    plain.redirect("/again", 307, "/plain");
    plain.start();
    tls->answer("/secure", 200, "secure", "text/plain");
    tls->redirect("/to-https", 307, "/secure");
    // An absolute location on a different server and scheme.
    tls->redirect("/to-http", 307, plain.base_url() + "/plain");
    tls->start();
    const HttpLimits limits{10s, certificate->cert_file};

    const auto upward = http_post(tls->base_url() + "/to-https", {}, "x", limits);
    ASSERT_TRUE(upward.has_value()) << upward.error();
    EXPECT_EQ(upward->body, "secure");

    const auto downgrade = http_post(tls->base_url() + "/to-http", {}, "x", limits);
    ASSERT_FALSE(downgrade.has_value());
    EXPECT_NE(downgrade.error().find("Unsupported protocol"), std::string::npos)
        << downgrade.error();
    // The downgrade is refused before any request is sent, so the plain server records nothing.
    EXPECT_TRUE(plain.requests().empty());

    // Plain http may still be redirected to http.
    const auto sideways = http_post(plain.base_url() + "/again", {}, "x", quick);
    ASSERT_TRUE(sideways.has_value()) << sideways.error();
    EXPECT_EQ(sideways->body, "plain");
}

}  // namespace
}  // namespace zelk
