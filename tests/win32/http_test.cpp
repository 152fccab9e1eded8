// The WinHTTP client against a real HTTP(S) peer that runs natively on 127.0.0.1
// (tests/win32/http_peer.py, started by a test fixture). ZELK_HTTP_PEER_PORT names its plain
// port; its HTTPS ports are the next three.
#include "zelk_cloud/http.h"

// Winsock 2 before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zelk_cloud/token_client.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const HttpLimits quick{10s, ""};
// Room for a busy machine and Wine between the limit and the moment the call returns: only a
// limit that was never applied (the default of 20 s, or no end at all) takes longer.
constexpr auto slack = 10s;

// A missing or non-numeric variable gives 0, which the fixture's SetUp rejects before any request
// is sent.
int peer_port() {
    const char* text = std::getenv("ZELK_HTTP_PEER_PORT");
    return text == nullptr ? 0 : std::atoi(text);
}

// The peer's plain-HTTP origin; the HTTPS ports are computed from the same port by adding an
// offset.
std::string plain_origin() {
    return "http://127.0.0.1:" + std::to_string(peer_port());
}

// Every test talks under its own path, so that tests running at the same time, and earlier
// runs against the same peer, never see each other's requests.
std::string space() {
    // Builds "/t/" plus suite name, test name, process id and tick count, ending with "/". The
    // trailing slash keeps one namespace from being a string prefix of another, for example tick
    // 123 against tick 1234.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("/t/") + info->test_suite_name() + "." + info->name() + "-" +
           std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "/";
}

// One request as the peer recorded it: method, request target, headers in the order sent, and the
// raw body.
struct Seen {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Turns each pair of hex digits into one byte, ignores a trailing odd digit, and lets std::stoi
// throw on a non-hex pair.
std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Percent-encodes every byte except letters, digits, '-', '.' and '_', so "/" becomes "%2F" and a
// space "%20". The cast to unsigned char keeps isalnum defined for bytes above 0x7F.
std::string url_encoded(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_') {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        }
    }
    return out;
}

// What the peer received under the given path prefix, oldest first.
std::vector<Seen> seen_under(const std::string& prefix) {
    // Queries the peer over plain HTTP with the same http_post under test, as a POST with an empty
    // body.
    const auto answer =
        http_post(plain_origin() + "/peer/requests?prefix=" + url_encoded(prefix), {}, "", quick);
    // EXPECT rather than ASSERT because the function returns a value; on failure the caller gets
    // an empty list.
    EXPECT_TRUE(answer.has_value()) << answer.error();
    std::vector<Seen> seen;
    if (!answer) {
        return seen;
    }
    // A malformed JSON answer makes parse throw, which fails the running test.
    for (const auto& item : nlohmann::json::parse(answer->body)) {
        Seen one;
        one.method = item.at("method").get<std::string>();
        one.target = item.at("target").get<std::string>();
        // Headers come as [name, value] pairs and duplicates are kept, so header_values can count
        // them.
        for (const auto& header : item.at("headers")) {
            one.headers.emplace_back(header.at(0).get<std::string>(),
                                     header.at(1).get<std::string>());
        }
        // The peer sends bodies as hex so that every byte value survives JSON.
        one.body = from_hex(item.at("body_hex").get<std::string>());
        seen.push_back(std::move(one));
    }
    return seen;
}

std::vector<std::string> header_values(const Seen& seen, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& [key, value] : seen.headers) {
        // Matches names case-insensitively, as HTTP header names are matched.
        if (_stricmp(key.c_str(), std::string(name).c_str()) == 0) {
            values.push_back(value);
        }
    }
    return values;
}

std::string header_of(const Seen& seen, std::string_view name) {
    const auto values = header_values(seen, name);
    // A header sent zero times or several times gives text such as "<0 values>", which never
    // equals a real expected value, so one EXPECT_EQ catches both a missing and a duplicated
    // header.
    return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " values>";
}

class HttpPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failing ASSERT in SetUp skips the test body, so no test runs against port 0.
        ASSERT_NE(peer_port(), 0) << "ZELK_HTTP_PEER_PORT is not set";
        ns = space();
    }
    // Puts rest under this test's namespace on the plain origin.
    std::string at(const std::string& rest) const { return plain_origin() + ns + rest; }
    std::string ns;
};

// ---- Requests and answers ------------------------------------------------------------------

TEST_F(HttpPeer, SendsTheExactBodyAndHeaders) {
    std::string body;
    // All 256 byte values, then a blank line inside the body: the body must arrive unchanged and
    // not be read as the end of the headers.
    for (int i = 0; i < 256; ++i) {
        body += static_cast<char>(i);
    }
    body += "\r\n\r\nafter an empty line, and \xC3\xA9 in UTF-8";
    const auto response = http_post(at("answer?status=201&body=created"),
                                    {{"Content-Type", "application/octet-stream"},
                                     {"X-Extra", "yes, with spaces"},
                                     {"Authorization", "Bearer abc.def"}},
                                    body, quick);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "created");

    const auto seen = seen_under(ns);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // Origin form: loopback never goes through a proxy (the tests run with one in the
    // environment).
    EXPECT_EQ(seen[0].target, ns + "answer?status=201&body=created");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(header_of(seen[0], "Content-Type"), "application/octet-stream");
    EXPECT_EQ(header_of(seen[0], "X-Extra"), "yes, with spaces");
    EXPECT_EQ(header_of(seen[0], "Authorization"), "Bearer abc.def");
    // Content-Length equal to the byte count means the body went out in one piece, not chunked.
    EXPECT_EQ(header_of(seen[0], "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(header_of(seen[0], "Host"), "127.0.0.1:" + std::to_string(peer_port()));
    // No "Expect" header means no 100-continue round trip, and no Cookie header may be added.
    EXPECT_TRUE(header_values(seen[0], "Expect").empty());
    EXPECT_TRUE(header_values(seen[0], "Cookie").empty());
}

TEST_F(HttpPeer, AnEmptyBodyIsAnEmptyPost) {
    // A default string_view has a null data pointer; the call must still send a POST with
    // Content-Length 0.
    const auto response = http_post(at("answer?body=ok"), {}, std::string_view(), quick);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->body, "ok");
    const auto seen = seen_under(ns);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "");
    EXPECT_EQ(header_of(seen[0], "Content-Length"), "0");
}

TEST_F(HttpPeer, ReachesTheLoopbackByEveryName) {
    // localhost and 127.0.0.1 are the peer; nothing listens on [::1], which must fail
    // rather than reach a proxy.
    const std::string port = std::to_string(peer_port());
    // "LocalHost" checks that the host name is matched without regard to case.
    for (const std::string host : {"127.0.0.1", "localhost", "LocalHost"}) {
        const auto response =
            http_post("http://" + host + ":" + port + ns + "answer?body=" + host, {}, "", quick);
        ASSERT_TRUE(response.has_value()) << host << ": " << response.error();
        EXPECT_EQ(response->body, host);
    }
    // Every target must be in origin form, starting with "/"; a request sent through a proxy would
    // carry the absolute URL instead.
    for (const auto& seen : seen_under(ns)) {
        EXPECT_TRUE(seen.target.starts_with("/")) << seen.target;
    }
    // The request to [::1] must fail, and the count below stays at the three earlier requests.
    EXPECT_FALSE(http_post("http://[::1]:" + port + ns + "answer", {}, "", quick).has_value());
    EXPECT_EQ(seen_under(ns).size(), 3u);
}

struct StatusCase {
    int status;
    std::string body;
    int repeat;
};

TEST_F(HttpPeer, EveryStatusIsAnAnswerWithItsWholeBody) {
    // The large case sends 16 bytes 40000 times, which is 640000 bytes.
    const StatusCase cases[] = {
        {200, "fine", 1},
        {200, "0123456789abcdef", 40'000},  // 640 KB, read in many pieces
        {201, "", 1},
        {204, "", 1},
        {400, R"({"error":"invalid_grant"})", 1},
        {401, R"({"error":"invalid_client"})", 1},
        {404, "not here", 1},
        {500, "broken", 1},
        {503, "later", 1},
    };
    for (const auto& c : cases) {
        const auto response =
            http_post(at("answer?status=" + std::to_string(c.status) +
                         "&repeat=" + std::to_string(c.repeat) + "&body=" + c.body),
                      {}, "x", quick);
        // Error statuses such as 400 and 503 still come back as a value carrying their status and
        // body, not as an error.
        ASSERT_TRUE(response.has_value()) << c.status << ": " << response.error();
        EXPECT_EQ(response->status, c.status);
        std::string expected;
        for (int i = 0; i < c.repeat; ++i) {
            expected += c.body;
        }
        EXPECT_EQ(response->body, expected) << c.status;
    }
}

TEST_F(HttpPeer, SpeaksOnlyHttpAndHttps) {
    const std::string port = std::to_string(peer_port());
    const std::string urls[] = {"ftp://127.0.0.1:" + port + ns,
                                "file:///C:/windows/win.ini",
                                "gopher://127.0.0.1/",
                                "127.0.0.1:" + port + ns + "answer",
                                "not a url",
                                ""};
    for (const auto& url : urls) {
        const auto response = http_post(url, {}, "", quick);
        EXPECT_FALSE(response.has_value()) << url;
    }
    // The ftp URL uses the peer's own port, so it would be recorded here if it had been sent as
    // HTTP.
    EXPECT_TRUE(seen_under(ns).empty());
}

TEST_F(HttpPeer, HeadersThatWouldSplitTheRequestAreRefused) {
    // A CR/LF inside a value, an LF inside a name, an empty name and a colon inside a name are all
    // refused before anything is sent.
    for (const HttpHeaders& headers :
         {HttpHeaders{{"X-A", "one\r\nX-Injected: two"}}, HttpHeaders{{"X-A\nX-B", "v"}},
          HttpHeaders{{"", "v"}}, HttpHeaders{{"X:Y", "v"}}}) {
        EXPECT_FALSE(http_post(at("answer"), headers, "", quick).has_value());
    }
    EXPECT_TRUE(seen_under(ns).empty());
}

// ---- Redirects -----------------------------------------------------------------------------

struct RedirectCase {
    std::string name;
    int status;
    int hops;
    std::string form;  // how the Location is written
    bool reaches_the_end;
    std::string final_method;
};

// A redirect is counted as followed when the next request reaches the peer.
TEST_F(HttpPeer, FollowsAtMostFiveRedirects) {
    const RedirectCase cases[] = {
        {"one 307 keeps the POST", 307, 1, "path", true, "POST"},
        {"five 308 in a row", 308, 5, "path", true, "POST"},
        {"five written relative", 307, 5, "relative", true, "POST"},
        {"five written absolute", 307, 5, "absolute", true, "POST"},
        {"six in a row are too many", 307, 6, "path", false, ""},
        {"six absolute are too many", 308, 6, "absolute", false, ""},
        {"303 continues as GET", 303, 1, "path", true, "GET"},
        {"302 after a POST continues as GET", 302, 2, "path", true, "GET"},
        {"301 after a POST continues as GET", 301, 1, "relative", true, "GET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own prefix: the namespace without its slash, then "-" and the case
        // index, so "/t/S.T-1-2/" becomes "/t/S.T-1-2-3/" for the fourth case.
        const std::string prefix =
            ns.substr(0, ns.size() - 1) + "-" + std::to_string(&c - cases) + "/";
        // left is the number of redirects the peer still gives before it answers "end".
        const std::string first = "hops?left=" + std::to_string(c.hops) +
                                  "&status=" + std::to_string(c.status) + "&form=" + c.form;
        const auto response = http_post(plain_origin() + prefix + first,
                                        {{"Content-Type", "text/plain"}}, "payload", quick);
        EXPECT_EQ(response.has_value(), c.reaches_the_end)
            << (response ? std::to_string(response->status) : response.error());
        const auto seen = seen_under(prefix);
        if (c.reaches_the_end) {
            ASSERT_TRUE(response.has_value());
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, "end");
            // hops + 1 requests: one for each redirect followed, plus the final one.
            ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.hops + 1));
            EXPECT_TRUE(seen.back().target.starts_with(prefix + "hops?left=0"))
                << seen.back().target;
            EXPECT_EQ(seen.back().method, c.final_method);
            // The POST body is kept for 307 and 308; after a switch to GET, no body is sent.
            EXPECT_EQ(seen.back().body, c.final_method == "POST" ? "payload" : "");
            EXPECT_EQ(header_of(seen.back(), "Content-Type"), "text/plain");
        } else {
            // The sixth redirect is not followed: the end is never asked for.
            ASSERT_FALSE(response.has_value());
            EXPECT_NE(response.error().find("redirect"), std::string::npos) << response.error();
            // The first request plus five followed redirects make six; the sixth redirect is
            // refused.
            EXPECT_EQ(seen.size(), 6u);
        }
    }
}

// A 3xx answer without a Location header is returned as an ordinary answer with its own status and
// body.
TEST_F(HttpPeer, ARedirectWithoutLocationIsTheAnswer) {
    const auto response = http_post(at("answer?status=302&body=nowhere"), {}, "", quick);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->body, "nowhere");
}

TEST_F(HttpPeer, CredentialsDoNotFollowARedirectToAnotherServer) {
    // 127.0.0.1 and localhost are different servers as far as the URL goes.
    const std::string port = std::to_string(peer_port());
    const HttpHeaders headers{{"Authorization", "Bearer secret"}, {"X-Other", "kept"}};
    // The peer's "to" route redirects to the URL-encoded location given in the query.
    const auto away = http_post(
        at("to?location=" + url_encoded("http://localhost:" + port + ns + "answer?body=away")),
        headers, "b", quick);
    const auto home =
        http_post(at("to?location=" + url_encoded(ns + "answer?body=home")), headers, "b", quick);
    ASSERT_TRUE(away.has_value()) << away.error();
    ASSERT_TRUE(home.has_value()) << home.error();
    // The prefix ns + "answer" matches only the two final requests, not the two "to" requests
    // before them.
    const auto seen = seen_under(ns + "answer");
    ASSERT_EQ(seen.size(), 2u);
    // The first entry is the redirect to localhost, because the peer lists requests oldest first
    // and that request was sent first.
    EXPECT_TRUE(header_values(seen[0], "Authorization").empty());
    EXPECT_EQ(header_of(seen[0], "X-Other"), "kept");
    EXPECT_EQ(header_of(seen[1], "Authorization"), "Bearer secret");
}

// ---- The time limit and unreachable servers ------------------------------------------------

struct SlowCase {
    std::string name;
    std::string route;
    std::chrono::milliseconds limit;
};

TEST_F(HttpPeer, EverySlowServerFailsWithinTheLimit) {
    const SlowCase cases[] = {
        // Accepts and reads the request, never answers: the wait for the headers.
        {"silent", "silent", 1500ms},
        // Sends the head and a part of the body, then nothing.
        {"stalled body", "stall", 1500ms},
        // Every hop is quick enough on its own, the chain is not: one limit for all.
        {"slow redirects", "hops?left=40&delay=500", 1500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The time is measured around the whole call, so the limit must cover every hop and not
        // just one.
        const auto start = Clock::now();
        const auto response = http_post(at(c.route), {{"X-Secret", "header-secret"}}, "body-secret",
                                        HttpLimits{c.limit, ""});
        const auto took = Clock::now() - start;
        ASSERT_FALSE(response.has_value()) << response->status;
        // Must finish within the limit plus slack.
        EXPECT_LT(took, c.limit + slack);
        // Each hop waits 500 ms at the peer, so within the limit the chain reaches the fourth
        // hop at most; a limit per hop would have followed all 40 (a busy machine follows
        // fewer, never more).
        EXPECT_LE(seen_under(ns + c.route.substr(0, c.route.find('?'))).size(), 4u);
        EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
        // The error text must not repeat the header or body values that were sent.
        EXPECT_EQ(response.error().find("secret"), std::string::npos) << response.error();
    }
}

TEST_F(HttpPeer, AClosedPortFails) {
    // A port that was free a moment ago and has no listener now.
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is zero, so the system chooses a free loopback port; getsockname then reads that
    // port back.
    ASSERT_EQ(bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    int size = sizeof address;
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
    // After the socket is closed, the port has no listener, so the connection below is refused.
    closesocket(probe);
    WSACleanup();

    const auto start = Clock::now();
    const auto response = http_post(
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x", {}, "", quick);
    ASSERT_FALSE(response.has_value());
    EXPECT_LT(Clock::now() - start, quick.timeout + slack);
    // The error names the host that could not be reached.
    EXPECT_NE(response.error().find("127.0.0.1"), std::string::npos) << response.error();
}

// ---- HTTPS ---------------------------------------------------------------------------------

bool test_ca_trusted() {
    const char* text = std::getenv("ZELK_HTTP_PEER_CA_TRUSTED");
    return text != nullptr && std::string(text) == "1";
}

TEST_F(HttpPeer, HttpsRefusesServersItCannotVerify) {
    // A CA nobody trusts; a certificate for another name from a trusted CA. A CA file is not
    // a thing on Windows and changes nothing.
    for (const int offset : {2, 3}) {
        const std::string url =
            "https://localhost:" + std::to_string(peer_port() + offset) + ns + "answer";
        // A CA file is given here, and both servers must still be refused.
        const auto response = http_post(url, {}, "", HttpLimits{10s, "known-ca.pem"});
        EXPECT_FALSE(response.has_value()) << url << ": " << response->status;
    }
    EXPECT_TRUE(seen_under(ns).empty());
}

TEST_F(HttpPeer, HttpsRedirectsNeverLeadBackToHttp) {
    if (!test_ca_trusted()) {
        GTEST_SKIP() << "the peer's test CA could not be made a trusted root here "
                        "(see with_test_ca.sh)";
    }
    // Wine matches a certificate's DNS names only, so the trusted peer is called localhost.
    const std::string tls = "https://localhost:" + std::to_string(peer_port() + 1);
    const auto trusted = http_post(tls + ns + "answer?body=secure", {}, "b", quick);
    ASSERT_TRUE(trusted.has_value()) << trusted.error();
    EXPECT_EQ(trusted->body, "secure");

    // https to https, and http up to https, are followed.
    const auto onward =
        http_post(tls + ns + "hops?left=2&form=absolute&status=308", {}, "b", quick);
    ASSERT_TRUE(onward.has_value()) << onward.error();
    EXPECT_EQ(onward->body, "end");
    // A plain-HTTP "to" route that redirects up to the trusted HTTPS peer must be followed.
    const auto upgrade = http_post(
        at("to?location=" + url_encoded(tls + ns + "answer?body=upgraded")), {}, "b", quick);
    ASSERT_TRUE(upgrade.has_value()) << upgrade.error();
    EXPECT_EQ(upgrade->body, "upgraded");

    // https down to http is refused, in every form of Location, and the plain server is
    // never asked.
    const std::string plain_port = std::to_string(peer_port());
    for (const std::string& location :
         {at("answer?body=downgrade"), "http://localhost:" + plain_port + ns + "answer?body=down",
          "HTTP://127.0.0.1:" + plain_port + ns + "answer?body=down"}) {
        const auto downgrade =
            http_post(tls + ns + "to?location=" + url_encoded(location), {}, "b", quick);
        ASSERT_FALSE(downgrade.has_value()) << location << ": " << downgrade->status;
        EXPECT_NE(downgrade.error().find("https to http"), std::string::npos) << downgrade.error();
    }
    // "answer?body=down" is also a string prefix of "answer?body=downgrade", so one query covers
    // all three targets.
    for (const auto& seen : seen_under(ns + "answer?body=down")) {
        ADD_FAILURE() << "the plain server was asked for " << seen.target;
    }
}

// ---- The token client on top of it ---------------------------------------------------------

const std::string good_tokens =
    R"({"access_token":"at-1","id_token":"h.p.s","refresh_token":"rt-1","expires_in":3600,)"
    R"("token_type":"Bearer"})";

// Lowercase hex, two digits per byte, the form the peer's reply route decodes.
std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0xf];
    }
    return out;
}

// The token URL is built on auth_base_url, since the request target below ends in "/oauth2/token".
CloudConfig config_at(const std::string& base) {
    CloudConfig config;
    config.auth_base_url = base;
    config.client_id = "abcdefghijklmnopqrstuvwxyz";
    config.redirect_uri = "http://localhost:47821/callback";
    config.http_timeout = 10s;
    return config;
}

TEST_F(HttpPeer, TokenExchangeSendsTheFivePairs) {
    // The peer's reply route answers with the status from the path and the body decoded from the
    // hex.
    const auto tokens =
        exchange_code(config_at(at("reply/200/" + hex(good_tokens))), "c o/d:e+&=", "verifier");
    ASSERT_TRUE(tokens.has_value()) << tokens.error().text;
    EXPECT_EQ(tokens->access_token, "at-1");
    EXPECT_EQ(tokens->refresh_token, "rt-1");
    const auto seen = seen_under(ns);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].target.ends_with("/oauth2/token")) << seen[0].target;
    // Form encoding of the five pairs in this order: a space becomes "+", and "/", ":", "+", "&"
    // and "=" become %2F, %3A, %2B, %26 and %3D.
    EXPECT_EQ(seen[0].body,
              "client_id=abcdefghijklmnopqrstuvwxyz&grant_type=authorization_code"
              "&code=c+o%2Fd%3Ae%2B%26%3D"
              "&redirect_uri=http%3A%2F%2Flocalhost%3A47821%2Fcallback&code_verifier=verifier");
    EXPECT_EQ(header_of(seen[0], "Content-Type"), "application/x-www-form-urlencoded");
    // No Authorization header is sent; the client id travels in the body.
    EXPECT_TRUE(header_values(seen[0], "Authorization").empty());
}

struct TokenStatusCase {
    int status;
    std::string body;
    std::optional<TokenError::Kind> error;  // nothing: tokens
};

TEST_F(HttpPeer, TokenAnswersAreClassifiedByStatus) {
    // Only 400 and 401 count as Rejected. A 403 or 500 is Failed even with a valid token body, and
    // so is a 200 whose body is not token JSON.
    const TokenStatusCase cases[] = {
        {200, good_tokens, std::nullopt},
        {400, R"({"error":"invalid_grant"})", TokenError::Kind::Rejected},
        {401, R"({"error":"invalid_client"})", TokenError::Kind::Rejected},
        {403, good_tokens, TokenError::Kind::Failed},
        {500, good_tokens, TokenError::Kind::Failed},
        {200, "<html>", TokenError::Kind::Failed},
    };
    for (const auto& c : cases) {
        const auto config = config_at(at("reply/" + std::to_string(c.status) + "/" + hex(c.body)));
        // Code exchange and refresh are both checked against the same reply.
        for (const auto& result :
             {exchange_code(config, "code", "verifier"), refresh_tokens(config, "refresh")}) {
            EXPECT_EQ(result.has_value(), !c.error.has_value()) << c.status << " " << c.body;
            if (!result && c.error) {
                EXPECT_EQ(result.error().kind, *c.error) << c.status << " " << c.body;
            }
        }
    }
}

TEST_F(HttpPeer, ATokenServerThatNeverAnswersFailsWithinTheLimit) {
    CloudConfig config = config_at(at("silent"));
    // One second, so the failure is expected well before the 10-second default of config_at.
    config.http_timeout = 1s;
    const auto start = Clock::now();
    const auto tokens = exchange_code(config, "secret-code", "secret-verifier");
    ASSERT_FALSE(tokens.has_value());
    EXPECT_LT(Clock::now() - start, config.http_timeout + slack);
    EXPECT_EQ(tokens.error().kind, TokenError::Kind::Failed);
    // Neither the code nor the verifier may appear in the error text.
    EXPECT_EQ(tokens.error().text.find("secret"), std::string::npos) << tokens.error().text;
}

}  // namespace
}  // namespace zelk
