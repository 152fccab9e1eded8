// HTTP POST through WinHTTP, with the same contract as the libcurl client on Linux.
//
// Every call makes its own session for each hop; nothing is shared between calls. Redirects are
// followed here rather than by WinHTTP, so that the hop count, the https-to-http refusal and the
// method rules are ours and the same on every Windows version. The overall limit is spread over the
// blocking steps: before each one its timeouts are set to what is left of the limit, including
// the wait for the response headers (WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, which the
// receive timeout of WinHttpSetTimeouts does not cover everywhere).
//
// HttpLimits::ca_file has no WinHTTP counterpart and is ignored: on Windows the server's
// certificate is always checked against the system's trust store.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "system_error.h"
#include "text.h"
#include "zelk_cloud/http.h"

namespace zelk {

namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// ---- URLs ----------------------------------------------------------------------------------

struct Url {
    bool https = false;
    std::wstring host;  // as WinHttpConnect wants it: an IPv6 literal in brackets
    INTERNET_PORT port = 0;
    std::wstring target;  // path and query, never empty
};

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<Url> crack_url(const std::string& url) {
    // An IPv6 literal stands in brackets, and WinHttpConnect wants it with them (it writes
    // the Host header from it). Not every WinHttpCrackUrl reads such a host, so a plain
    // name takes its place while the rest of the URL is taken apart.
    std::string text = url;
    std::optional<std::string> literal;
    if (const auto scheme_end = text.find("://"); scheme_end != std::string::npos) {
        const auto start = scheme_end + 3;
        if (start < text.size() && text[start] == '[') {
            const auto close = text.find(']', start);
            if (close == std::string::npos ||
                text.find_first_not_of("0123456789abcdefABCDEF:.", start + 1) != close) {
                return std::nullopt;
            }
            literal = text.substr(start, close + 1 - start);
            text.replace(start, close + 1 - start, "ipv6-literal.invalid");
        }
    }
    const auto wide = widen(text);
    if (!wide || wide->empty()) {
        return std::nullopt;
    }
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts)) {
        return std::nullopt;
    }
    Url cracked;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) {
        cracked.https = true;
    } else if (parts.nScheme != INTERNET_SCHEME_HTTP) {
        return std::nullopt;
    }
    if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) {
        return std::nullopt;
    }
    cracked.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (literal) {
        cracked.host = *widen(*literal);
    }
    cracked.port = parts.nPort;
    if (parts.lpszUrlPath != nullptr) {
        cracked.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    }
    if (parts.lpszExtraInfo != nullptr) {
        // The query stays; a fragment never goes to the server.
        std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        extra = extra.substr(0, extra.find(L'#'));
        cracked.target += extra;
    }
    if (cracked.target.empty() || cracked.target.front() != L'/') {
        cracked.target.insert(0, 1, L'/');
    }
    return cracked;
}

// localhost, 127.0.0.1 and ::1 never go through a proxy.
bool is_loopback(const std::wstring& host) {
    const auto name = narrow(host);
    return name &&
           (equal_ignoring_case(*name, "localhost") || *name == "127.0.0.1" || *name == "[::1]");
}

// Removes "." and ".." segments (RFC 3986, section 5.2.4).
std::string remove_dot_segments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const auto slash = output.rfind('/');
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            const auto next = input.find('/', 1);
            const auto segment = input.substr(0, next);
            output += segment;
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

// Resolves a Location value against the URL that answered with it (RFC 3986, section 5.2).
std::string resolve_location(const std::string& base, std::string location) {
    location = location.substr(0, location.find('#'));
    const auto scheme_end = location.find(':');
    const auto first_delimiter = location.find_first_of("/?#");
    if (scheme_end != std::string::npos && scheme_end > 0 &&
        (first_delimiter == std::string::npos || scheme_end < first_delimiter)) {
        return location;  // absolute
    }
    const auto base_scheme_end = base.find("://");
    const std::string scheme = base.substr(0, base_scheme_end + 1);  // "https:"
    const auto authority_start = base_scheme_end + 3;
    const auto path_start = base.find_first_of("/?#", authority_start);
    const std::string origin = base.substr(0, path_start);
    if (location.starts_with("//")) {
        return scheme + location;
    }
    const std::string rest = path_start == std::string::npos ? "" : base.substr(path_start);
    const std::string base_path = rest.substr(0, rest.find_first_of("?#"));
    if (location.empty()) {
        return origin + rest.substr(0, rest.find('#'));
    }
    if (location.front() == '?') {
        return origin + (base_path.empty() ? "/" : base_path) + location;
    }
    const auto query_start = location.find('?');
    const std::string path = location.substr(0, query_start);
    const std::string query = query_start == std::string::npos ? "" : location.substr(query_start);
    if (path.front() == '/') {
        return origin + remove_dot_segments(path) + query;
    }
    const auto last_slash = base_path.rfind('/');
    const std::string directory =
        last_slash == std::string::npos ? "/" : base_path.substr(0, last_slash + 1);
    return origin + remove_dot_segments(directory + path) + query;
}

// ---- Errors --------------------------------------------------------------------------------

bool is_timeout(DWORD code) {
    return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
}

// The common WinHTTP codes are named here, so that they read the same everywhere (Wine's
// winhttp.dll carries no texts for them); the rest are the system's.
std::string winhttp_error_text(DWORD code) {
    const char* text = nullptr;
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            text = "The operation timed out";
            break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            text = "The server name or address could not be resolved";
            break;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            text = "A connection with the server could not be established";
            break;
        case ERROR_WINHTTP_CONNECTION_ERROR:
            text = "The connection with the server was reset or terminated";
            break;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            text = "The server response could not be parsed";
            break;
        case ERROR_WINHTTP_SECURE_FAILURE:
            text = "The server's certificate is invalid or not trusted";
            break;
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            text = "A secure connection could not be established";
            break;
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            text = "The server's certificate was issued by an untrusted authority";
            break;
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            text = "The server's certificate does not name this host";
            break;
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            text = "The server's certificate has expired or is not yet valid";
            break;
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            text = "The URL scheme is not supported";
            break;
        case ERROR_WINHTTP_INVALID_URL:
            text = "The URL is invalid";
            break;
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            text = "The operation was cancelled";
            break;
        default:
            return system_error_text(code);
    }
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// ---- One request ---------------------------------------------------------------------------

struct Failure {
    std::string text;
};

class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit)
        : limit_(limit), end_(Clock::now() + limit) {}

    // What is left, in whole milliseconds; 0 once the limit is reached.
    DWORD remaining_ms() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
        if (left <= 0) {
            return 0;
        }
        return left > 0x7fffffff ? 0x7fffffffU : static_cast<DWORD>(left);
    }

    std::string timeout_text() const {
        return "the request timed out: no complete answer within " +
               std::to_string(limit_.count()) + " ms";
    }

  private:
    std::chrono::milliseconds limit_;
    Clock::time_point end_;
};

// Gives the next blocking step what is left of the limit. A timeout of 0 would mean "forever"
// to WinHTTP, so a spent limit ends the request here instead.
std::optional<Failure> arm(HINTERNET request, const Deadline& deadline) {
    const DWORD left = deadline.remaining_ms();
    if (left == 0) {
        return Failure{deadline.timeout_text()};
    }
    const int ms = static_cast<int>(left);
    DWORD header_wait = left;
    if (!WinHttpSetTimeouts(request, ms, ms, ms, ms) ||
        !WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_wait,
                          sizeof header_wait)) {
        return Failure{"the HTTP client refused its time limit: " +
                       winhttp_error_text(GetLastError())};
    }
    return std::nullopt;
}

Failure step_failure(std::string_view what, const Url& url, const Deadline& deadline) {
    const DWORD code = GetLastError();
    if (is_timeout(code)) {
        return Failure{deadline.timeout_text()};
    }
    std::string text(what);
    text += ' ';
    text += narrow(url.host).value_or("the server");
    text += ": ";
    text += winhttp_error_text(code);
    return Failure{std::move(text)};
}

struct Answer {
    DWORD status = 0;
    std::optional<std::string> location;
    std::string body;
};

// The user's proxy settings apply (the automatic kind follows the system's settings and proxy
// scripts; where it is unknown, the WinHTTP default is used), but loopback never goes through
// a proxy.
Handle open_session(const Url& url) {
    if (is_loopback(url.host)) {
        return Handle(WinHttpOpen(L"ColorZelk", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    }
    Handle session(WinHttpOpen(L"ColorZelk", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session && GetLastError() == ERROR_INVALID_PARAMETER) {
        session.reset(WinHttpOpen(L"ColorZelk", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    return session;
}

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
    return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

std::expected<Answer, Failure> send_once(const Url& url, const std::wstring& method,
                                         const std::wstring& header_block, std::string_view body,
                                         const Deadline& deadline) {
    const Handle session = open_session(url);
    if (!session) {
        return std::unexpected(
            Failure{"the HTTP client could not start: " + winhttp_error_text(GetLastError())});
    }
    const Handle connection(WinHttpConnect(session.get(), url.host.c_str(), url.port, 0));
    if (!connection) {
        return std::unexpected(step_failure("could not reach", url, deadline));
    }
    const Handle request(WinHttpOpenRequest(
        connection.get(), method.c_str(), url.target.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, url.https ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        return std::unexpected(step_failure("could not prepare the request to", url, deadline));
    }
    // Redirects are ours; cookies and credentials are never kept or offered.
    if (!set_dword(request.get(), WINHTTP_OPTION_REDIRECT_POLICY,
                   WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
        !set_dword(request.get(), WINHTTP_OPTION_DISABLE_FEATURE,
                   WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES)) {
        return std::unexpected(
            Failure{"the HTTP client refused a setting: " + winhttp_error_text(GetLastError())});
    }
    if (body.size() > 0xffffffffU) {
        return std::unexpected(Failure{"the request body is too large"});
    }
    const auto body_size = static_cast<DWORD>(body.size());

    if (auto failure = arm(request.get(), deadline)) {
        return std::unexpected(std::move(*failure));
    }
    // WinHTTP keeps the body and sends it again itself should it have to resend the request.
    void* body_data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    if (!WinHttpSendRequest(
            request.get(),
            header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
            header_block.empty() ? 0 : static_cast<DWORD>(-1L), body_data, body_size, body_size,
            0)) {
        return std::unexpected(step_failure("could not send the request to", url, deadline));
    }
    if (auto failure = arm(request.get(), deadline)) {
        return std::unexpected(std::move(*failure));
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr)) {
        return std::unexpected(step_failure("no answer from", url, deadline));
    }

    Answer answer;
    DWORD status_size = sizeof answer.status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &answer.status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::unexpected(step_failure("no status in the answer from", url, deadline));
    }
    DWORD location_size = 0;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &location_size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && location_size > 0) {
        std::wstring location(location_size / sizeof(wchar_t), L'\0');
        if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                                location.data(), &location_size, WINHTTP_NO_HEADER_INDEX)) {
            location.resize(location_size / sizeof(wchar_t));
            answer.location = narrow(location);
        }
    }

    for (;;) {
        if (auto failure = arm(request.get(), deadline)) {
            return std::unexpected(std::move(*failure));
        }
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) {
            return std::unexpected(step_failure("the answer broke off from", url, deadline));
        }
        if (available == 0) {
            break;
        }
        const std::size_t start = answer.body.size();
        answer.body.resize(start + available);
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), answer.body.data() + start, available, &got)) {
            return std::unexpected(step_failure("the answer broke off from", url, deadline));
        }
        answer.body.resize(start + got);
        if (got == 0) {
            break;
        }
    }
    return answer;
}

bool is_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "Name: value\r\n" lines; a name or value that could end the line early is refused.
std::expected<std::wstring, Failure> header_lines(const HttpHeaders& headers, bool same_origin) {
    std::wstring block;
    for (const auto& [name, value] : headers) {
        if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            return std::unexpected(Failure{"a request header is malformed"});
        }
        // Credentials do not follow a redirect to another server.
        if (!same_origin &&
            (equal_ignoring_case(name, "Authorization") || equal_ignoring_case(name, "Cookie"))) {
            continue;
        }
        const auto line = widen(name + ": " + value + "\r\n");
        if (!line) {
            return std::unexpected(Failure{"a request header is not UTF-8"});
        }
        block += *line;
    }
    return block;
}

}  // namespace

std::expected<HttpResponse, std::string> http_post(const std::string& url,
                                                   const HttpHeaders& headers,
                                                   std::string_view body,
                                                   const HttpLimits& limits) {
    const Deadline deadline(limits.timeout);
    std::string current = url;
    auto target = crack_url(current);
    if (!target) {
        return std::unexpected(std::string("only http and https URLs are supported"));
    }
    const Url first = *target;
    std::wstring method = L"POST";
    bool keep_body = true;

    for (long redirects = 0;; ++redirects) {
        const bool same_origin = target->https == first.https && target->host == first.host &&
                                 target->port == first.port;
        auto header_block = header_lines(headers, same_origin);
        if (!header_block) {
            return std::unexpected(std::move(header_block.error().text));
        }
        auto answer = send_once(*target, method, *header_block,
                                keep_body ? body : std::string_view(), deadline);
        if (!answer) {
            return std::unexpected(std::move(answer.error().text));
        }
        if (!is_redirect(answer->status) || !answer->location) {
            return HttpResponse{static_cast<long>(answer->status), std::move(answer->body)};
        }
        if (redirects == HTTP_MAX_REDIRECTS) {
            return std::unexpected("too many redirects: more than " +
                                   std::to_string(HTTP_MAX_REDIRECTS) + " in a row");
        }
        const std::string next = resolve_location(current, *answer->location);
        auto next_target = crack_url(next);
        if (!next_target) {
            return std::unexpected(
                std::string("a redirect leads to a URL that is not http or https"));
        }
        if (target->https && !next_target->https) {
            return std::unexpected(std::string("a redirect from https to http was refused"));
        }
        // 303 always, and 301 and 302 after a POST, continue as GET without the body, as
        // browsers and curl do; 307 and 308 repeat the request as it was.
        if (answer->status == 301 || answer->status == 302 || answer->status == 303) {
            method = L"GET";
            keep_body = false;
        }
        current = next;
        target = std::move(next_target);
    }
}

}  // namespace zelk
