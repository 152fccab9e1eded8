/*
 * Test helpers that run on loopback: an httplib server standing in for the sign-in provider and
 * the colours API, a Browser thread that follows each URL the desktop opens, and small socket and
 * polling utilities. StandIn records every request under mutex_, numbers codes and tokens from one
 * counter, and can hold token grants or colour uploads on changed_ until they are released; tests
 * change its answers and hooks between runs. Browser polls the desktop's opened URLs, follows
 * redirects with plain GETs, and appends each result to visits_ for tests to wait on.
 */
#include "stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <utility>

#include "zelk_cloud/base64url.h"
#include "zelk_cloud/form.h"
#include "zelk_cloud/pkce.h"

namespace zelk::testing {

namespace {

// Poll interval shared by eventually and the Browser loop.
constexpr std::chrono::milliseconds POLL{5};

// base64url of the raw bytes of text.
std::string encode(std::string_view text) {
    return base64url_encode(
        std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// The first value of every name, as the endpoints read them.
std::map<std::string, std::string> first_values(const FormPairs& pairs) {
    // emplace keeps the first value when a name repeats, so a=1&a=2 gives a=1.
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : pairs) {
        values.emplace(name, value);
    }
    return values;
}

// An IPv4 loopback address with port in network byte order; port 0 lets bind choose one.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

// Returns true as soon as condition holds, checking every POLL; returns false once a failed check
// comes after WAIT_LIMIT.
bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(POLL);
    }
    return true;
}

std::uint16_t free_port() {
    // Binding to port 0 lets the system pick, and getsockname reads the pick back; the socket is
    // closed before returning, so the port is only likely to stay free.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Binds and listens on the port, so another listener on it fails until this object is destroyed;
// throws if the port is already taken.
PortBlocker::PortBlocker(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const sockaddr_in address = loopback(port);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0) {
        throw std::runtime_error("could not hold the port");
    }
}

PortBlocker::~PortBlocker() {
    ::close(fd_);
}

// Builds an unsigned three-part token whose header and payload are base64url JSON; the email claim
// is present only when one is given.
std::string make_id_token(const std::optional<std::string>& email) {
    nlohmann::json payload = {{"sub", "user-1"}};
    if (email) {
        payload["email"] = *email;
    }
    return encode(R"({"alg":"none"})") + "." + encode(payload.dump()) + ".c2ln";
}

StandIn::StandIn() {
    server_.Get("/oauth2/authorize", [this](const auto& rq, auto& rs) { authorize(rq, rs); });
    server_.Post("/oauth2/token", [this](const auto& rq, auto& rs) { token(rq, rs); });
    // Revoke requests are only recorded and answered with 200.
    server_.Post("/oauth2/revoke", [this](const httplib::Request& rq, httplib::Response& rs) {
        Recorded recorded;
        record(rq, recorded);
        rs.status = 200;
    });
    server_.Post("/colors", [this](const auto& rq, auto& rs) { colors(rq, rs); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("stand-in server: no port");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket listens already; stop() only works once the accept loop runs.
    if (!eventually([this] { return server_.is_running(); })) {
        throw std::runtime_error("stand-in server: did not start");
    }
}

StandIn::~StandIn() {
    // Releasing held uploads and grants first lets handlers waiting on changed_ return, so stop
    // and join need not wait out WAIT_LIMIT.
    release_colors();
    release_grants();
    server_.stop();
    thread_.join();
}

std::string StandIn::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// The setters take mutex_ because the handlers read the same fields on server threads.
void StandIn::set_authorize_answer(AuthorizeAnswer answer) {
    std::lock_guard lock(mutex_);
    authorize_answer_ = std::move(answer);
}
void StandIn::set_code_answer(TokenAnswer answer) {
    std::lock_guard lock(mutex_);
    code_answer_ = std::move(answer);
}
void StandIn::set_refresh_answer(TokenAnswer answer) {
    std::lock_guard lock(mutex_);
    refresh_answer_ = std::move(answer);
}
// Queued statuses answer one upload each, in order, before colors_status_ applies again.
void StandIn::push_colors_status(int status) {
    std::lock_guard lock(mutex_);
    colors_statuses_.push_back(status);
}
void StandIn::set_colors_status(int status) {
    std::lock_guard lock(mutex_);
    colors_status_ = status;
}
void StandIn::hold_colors() {
    std::lock_guard lock(mutex_);
    holding_colors_ = true;
}
void StandIn::release_colors() {
    std::lock_guard lock(mutex_);
    holding_colors_ = false;
    changed_.notify_all();
}
// Token requests whose grant_type is held wait in token() until release_grants or WAIT_LIMIT.
void StandIn::hold_grant(std::string grant_type) {
    std::lock_guard lock(mutex_);
    held_grants_.insert(std::move(grant_type));
}
void StandIn::release_grants() {
    std::lock_guard lock(mutex_);
    held_grants_.clear();
    changed_.notify_all();
}
// Hooks are copied out under the lock and called without it, so a hook can call back into StandIn
// or the app.
void StandIn::on_colors(std::function<void(const Recorded&)> hook) {
    std::lock_guard lock(mutex_);
    colors_hook_ = std::move(hook);
}
void StandIn::on_token(std::function<void(const Recorded&)> hook) {
    std::lock_guard lock(mutex_);
    token_hook_ = std::move(hook);
}

std::vector<Recorded> StandIn::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Filters a copy taken under the lock; path excludes the query string, which stays in target.
std::vector<Recorded> StandIn::requests_to(const std::string& path) const {
    std::vector<Recorded> found;
    for (Recorded& recorded : requests()) {
        if (recorded.path == path) {
            found.push_back(std::move(recorded));
        }
    }
    return found;
}

bool StandIn::wait_for_requests(const std::string& path, std::size_t count) const {
    return eventually([&] { return requests_to(path).size() >= count; });
}

std::vector<std::string> StandIn::access_tokens() const {
    std::lock_guard lock(mutex_);
    return access_tokens_;
}

std::vector<std::string> StandIn::refresh_tokens() const {
    std::lock_guard lock(mutex_);
    return refresh_tokens_;
}

// The fields are filled before mutex_ is taken; the caller keeps its own copy, and waiters on
// changed_ are woken.
void StandIn::record(const httplib::Request& request, Recorded& recorded) {
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.target = request.target;
    recorded.authorization = request.get_header_value("Authorization");
    recorded.content_type = request.get_header_value("Content-Type");
    recorded.body = request.body;
    std::lock_guard lock(mutex_);
    requests_.push_back(recorded);
    changed_.notify_all();
}

// Answers with a 302 to the redirect_uri the request named, carrying a code, an error or nothing
// according to authorize_answer_, always followed by the request's state.
void StandIn::authorize(const httplib::Request& request, httplib::Response& response) {
    Recorded recorded;
    record(request, recorded);
    const std::string redirect_uri = request.get_param_value("redirect_uri");
    FormPairs back;
    {
        std::lock_guard lock(mutex_);
        switch (authorize_answer_.kind) {
            case AuthorizeAnswer::Kind::Code: {
                // Codes and tokens share issued_, so a fresh run gives code-1 and then access-2
                // and refresh-2.
                const std::string code = "code-" + std::to_string(++issued_);
                // The code remembers its challenge and redirect_uri for the exchange to check.
                codes_[code] = {request.get_param_value("code_challenge"), redirect_uri};
                back.emplace_back("code", code);
                break;
            }
            case AuthorizeAnswer::Kind::Error:
                back.emplace_back("error", authorize_answer_.error);
                if (authorize_answer_.error_description) {
                    back.emplace_back("error_description", *authorize_answer_.error_description);
                }
                break;
            case AuthorizeAnswer::Kind::NoCode:
                break;
        }
    }
    back.emplace_back("state", request.get_param_value("state"));
    response.status = 302;
    response.set_header("Location", redirect_uri + "?" + form_encode(back));
}

// Each response draws one fresh number for both its access and refresh token and records them so
// tests can look for them afterwards.
std::string StandIn::token_body(const TokenAnswer& answer) {
    // Called with the lock held.
    const int number = ++issued_;
    nlohmann::json body = {
        {"access_token", "access-" + std::to_string(number)},
        {"id_token", make_id_token(answer.email)},
        {"expires_in", answer.expires_in},
        {"token_type", "Bearer"},
    };
    access_tokens_.push_back(body["access_token"]);
    if (answer.with_refresh_token) {
        body["refresh_token"] = "refresh-" + std::to_string(number);
        refresh_tokens_.push_back(body["refresh_token"]);
    }
    return body.dump();
}

void StandIn::token(const httplib::Request& request, httplib::Response& response) {
    Recorded recorded;
    record(request, recorded);
    std::function<void(const Recorded&)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = token_hook_;
    }
    if (hook) {
        hook(recorded);
    }

    // first_values keeps the first of any repeated name, and value returns an empty string for a
    // missing one.
    const auto form = first_values(form_decode(request.body));
    const auto value = [&](const std::string& name) {
        const auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    };
    const auto refuse = [&](int status) {
        response.status = status;
        response.set_content(R"({"error":"invalid_grant"})", "application/json");
    };

    std::unique_lock lock(mutex_);
    // Waits while this grant_type is held; after WAIT_LIMIT it carries on anyway, with the lock
    // held again.
    changed_.wait_for(lock, WAIT_LIMIT,
                      [&] { return !held_grants_.contains(value("grant_type")); });
    if (value("grant_type") == "authorization_code") {
        // A non-200 code answer refuses before the code is checked, so the issued code is not
        // consumed.
        if (code_answer_.status != 200) {
            return refuse(code_answer_.status);
        }
        // The code is good once, with the verifier of its challenge and the same redirect.
        const auto issued = codes_.find(value("code"));
        if (issued == codes_.end() || value("client_id").empty() ||
            issued->second.first != code_challenge(value("code_verifier")) ||
            issued->second.second != value("redirect_uri")) {
            return refuse(400);
        }
        // Erasing the code makes a second exchange of it fail with 400.
        codes_.erase(issued);
        response.set_content(token_body(code_answer_), "application/json");
        return;
    }
    // A refresh needs only a non-empty refresh_token; its value is not compared with those issued.
    if (value("grant_type") == "refresh_token" && !value("refresh_token").empty()) {
        if (refresh_answer_.status != 200) {
            return refuse(refresh_answer_.status);
        }
        response.set_content(token_body(refresh_answer_), "application/json");
        return;
    }
    // Any other grant_type, or a refresh without a token, is refused with 400.
    refuse(400);
}

void StandIn::colors(const httplib::Request& request, httplib::Response& response) {
    Recorded recorded;
    record(request, recorded);
    std::function<void(const Recorded&)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = colors_hook_;
    }
    if (hook) {
        hook(recorded);
    }
    std::unique_lock lock(mutex_);
    // Held uploads wait on changed_; the status is chosen after the wait, so statuses pushed
    // meanwhile still apply.
    changed_.wait_for(lock, WAIT_LIMIT, [&] { return !holding_colors_; });
    int status = colors_status_;
    if (!colors_statuses_.empty()) {
        status = colors_statuses_.front();
        colors_statuses_.pop_front();
    }
    response.status = status;
    response.set_content("{}", "application/json");
}

// --- the browser ---------------------------------------------------------------------------

namespace {

// "http://host:port" and the target of an absolute http URL.
std::pair<std::string, std::string> split_url(const std::string& url) {
    const std::size_t authority = url.find("://");
    const std::size_t path = url.find('/', authority == std::string::npos ? 0 : authority + 3);
    if (path == std::string::npos) {
        return {url, "/"};
    }
    return {url.substr(0, path), url.substr(path)};
}

// Follows at most five redirects; status 0 means no response came, and a longer chain returns the
// fifth redirect's own status and body.
Visit visit(const std::string& url) {
    Visit result{url, 0, ""};
    std::string next = url;
    for (int hop = 0; hop < 5; ++hop) {
        const auto [origin, target] = split_url(next);
        httplib::Client client(origin);
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        client.set_url_encode(false);  // as a browser: the target goes out as it is
        const auto response = client.Get(target);
        if (!response) {
            result.status = 0;
            return result;
        }
        result.status = response->status;
        result.body = response->body;
        if (response->status / 100 != 3 || !response->has_header("Location")) {
            return result;
        }
        next = response->get_header_value("Location");
    }
    return result;
}

}  // namespace

// The polling thread starts at construction and runs until the destructor sets stopping_.
Browser::Browser(const testing::FakeDesktop& desktop)
    : desktop_(desktop), thread_([this] { run(); }) {}

Browser::~Browser() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    thread_.join();
}

void Browser::set_visiting(bool visiting) {
    std::lock_guard lock(mutex_);
    visiting_ = visiting;
    changed_.notify_all();
}

std::vector<Visit> Browser::visits() const {
    std::lock_guard lock(mutex_);
    return visits_;
}

bool Browser::wait_for_visits(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, WAIT_LIMIT, [&] { return visits_.size() >= count; });
}

void Browser::run() {
    // seen counts URLs already visited, so each opened URL is visited once and in order; while
    // visiting_ is false new URLs simply wait.
    std::size_t seen = 0;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (visiting_) {
            // The lock is dropped during visits so tests can read visits_ or change visiting_
            // meanwhile.
            lock.unlock();
            const std::vector<std::string> urls = desktop_.opened_urls();
            std::vector<Visit> done;
            for (; seen < urls.size(); ++seen) {
                done.push_back(visit(urls[seen]));
            }
            lock.lock();
            for (Visit& one : done) {
                visits_.push_back(std::move(one));
            }
            if (!done.empty()) {
                changed_.notify_all();
            }
        }
        // Wakes every POLL to look for new URLs, or at once when stopping.
        changed_.wait_for(lock, POLL, [&] { return stopping_; });
    }
}

}  // namespace zelk::testing
