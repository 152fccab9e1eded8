#pragma once

// A stand-in identity provider and colours API on 127.0.0.1, and a stand-in browser, for the
// account tests. The provider hands out codes at /oauth2/authorize (redirecting to the given
// redirect_uri), checks the PKCE verifier and the redirect at /oauth2/token, answers refresh
// grants and records revocations; the colours API takes POST /colors. Every request is
// recorded; every answer can be scripted per test.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_desktop.h"

namespace zelk::testing {

inline constexpr std::chrono::seconds WAIT_LIMIT{20};

// Polls until the condition holds or the limit passed; false then.
bool eventually(const std::function<bool()>& condition);

// A loopback port that was free a moment ago.
std::uint16_t free_port();

// A socket that holds 127.0.0.1:port (listening, no address reuse) while it lives.
class PortBlocker {
  public:
    explicit PortBlocker(std::uint16_t port);
    ~PortBlocker();
    PortBlocker(const PortBlocker&) = delete;
    PortBlocker& operator=(const PortBlocker&) = delete;

  private:
    int fd_ = -1;
};

struct Recorded {
    std::string method;
    std::string path;
    std::string target;  // path and query as sent
    std::string authorization;
    std::string content_type;
    std::string body;
};

// An ID token whose payload carries the e-mail, or no e-mail claim at all.
std::string make_id_token(const std::optional<std::string>& email);

// What the token endpoint answers to one kind of grant.
struct TokenAnswer {
    int status = 200;
    bool with_refresh_token = true;
    std::uint64_t expires_in = 3600;
    std::optional<std::string> email = "ada@example.com";
};

// Where the authorize endpoint sends the browser back to.
struct AuthorizeAnswer {
    enum class Kind { Code, Error, NoCode } kind = Kind::Code;
    std::string error;                             // the "error" parameter
    std::optional<std::string> error_description;  // the "error_description" parameter
};

class StandIn {
  public:
    StandIn();
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    std::string base_url() const;

    // --- scripting ---------------------------------------------------------------------
    void set_authorize_answer(AuthorizeAnswer answer);
    void set_code_answer(TokenAnswer answer);
    void set_refresh_answer(TokenAnswer answer);
    // Statuses for the next requests to /colors, in order; then the default.
    void push_colors_status(int status);
    void set_colors_status(int status);
    // While held, a request to /colors waits (bounded) before it is answered.
    void hold_colors();
    void release_colors();
    // While held, the token endpoint's answers to this grant ("refresh_token",
    // "authorization_code") wait (bounded) until released; the request is recorded at once.
    void hold_grant(std::string grant_type);
    void release_grants();
    // Runs when a request arrives, before it is answered, on the server's thread.
    void on_colors(std::function<void(const Recorded&)> hook);
    void on_token(std::function<void(const Recorded&)> hook);

    // --- records -----------------------------------------------------------------------
    std::vector<Recorded> requests() const;
    std::vector<Recorded> requests_to(const std::string& path) const;
    bool wait_for_requests(const std::string& path, std::size_t count) const;
    // Every access and refresh token handed out so far.
    std::vector<std::string> access_tokens() const;
    std::vector<std::string> refresh_tokens() const;

  private:
    void record(const httplib::Request& request, Recorded& recorded);
    void authorize(const httplib::Request& request, httplib::Response& response);
    void token(const httplib::Request& request, httplib::Response& response);
    void colors(const httplib::Request& request, httplib::Response& response);
    std::string token_body(const TokenAnswer& answer);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    AuthorizeAnswer authorize_answer_;
    TokenAnswer code_answer_;
    TokenAnswer refresh_answer_;
    std::deque<int> colors_statuses_;
    int colors_status_ = 200;
    bool holding_colors_ = false;
    std::set<std::string> held_grants_;
    std::function<void(const Recorded&)> colors_hook_;
    std::function<void(const Recorded&)> token_hook_;
    // code -> (code challenge, redirect_uri) of the authorize request that made it
    std::map<std::string, std::pair<std::string, std::string>> codes_;
    std::vector<Recorded> requests_;
    std::vector<std::string> access_tokens_;
    std::vector<std::string> refresh_tokens_;
    int issued_ = 0;
};

// What a browser tab ended with.
struct Visit {
    std::string url;
    int status = 0;    // of the last response, 0 when there was none
    std::string body;  // of the last response
};

// Plays the user's browser: every URL the app asks the desktop to open is visited on this
// object's thread, redirects followed, unless the browser is told to stay idle.
class Browser {
  public:
    explicit Browser(const testing::FakeDesktop& desktop);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    void set_visiting(bool visiting);
    std::vector<Visit> visits() const;
    bool wait_for_visits(std::size_t count) const;

  private:
    void run();

    const testing::FakeDesktop& desktop_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool visiting_ = true;
    bool stopping_ = false;
    std::vector<Visit> visits_;
    std::thread thread_;
};

}  // namespace zelk::testing
