#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    std::string body;
};

// How a request may travel. Every request makes its own client with these settings.
struct HttpLimits {
    // Overall limit: connecting, sending, redirects and receiving together.
    std::chrono::milliseconds timeout{20'000};
    // A PEM file of trusted certificates; empty means the system's trust store. Ignored on
    // Windows (WinHTTP has no such setting): there the system's trust store always decides.
    std::string ca_file;
};

inline constexpr long HTTP_MAX_REDIRECTS = 5;

// POSTs the body to the URL with the given headers and returns the final status and body.
// Redirects are followed, at most 5 in a row, and never from https to http; TLS certificates
// and host names are always verified. Only http and https are spoken. A failure to get any
// response (connection, TLS, time limit, too many redirects) is the error text. Neither the
// headers nor the bodies are ever written anywhere.
std::expected<HttpResponse, std::string> http_post(const std::string& url,
                                                   const HttpHeaders& headers,
                                                   std::string_view body, const HttpLimits& limits);

}  // namespace zelk
