/*
 * Sends one HTTP POST with libcurl and returns the status and body, or a text that says what went
 * wrong. http_post starts libcurl once per process and builds the header list. It then sets every
 * option through one helper that stops at the first refused setting, and performs the request.
 * collect_body appends the response bytes to a string. no_proxy_hosts supplies the proxy exclusion
 * list, and starts_with_https decides which protocols a redirect may use.
 */
#include "zelk_cloud/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace zelk {

namespace {

// These deleters let unique_ptr free the easy handle and the header list on every return path, the
// early error returns included.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The libcurl write callback; returning exactly size * count tells libcurl that all the bytes were
// taken.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

bool starts_with_https(const std::string& url) {
    if (url.size() < 8) {
        return false;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = url[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != "https://"[i]) {
            return false;
        }
    }
    return true;
}

// The user's proxy settings apply, but loopback never goes through a proxy.
std::string no_proxy_hosts() {
    // Lower-case no_proxy is read first; the upper-case one is used only when it is unset or
    // empty.
    const char* from_env = std::getenv("no_proxy");
    if (from_env == nullptr || *from_env == '\0') {
        from_env = std::getenv("NO_PROXY");
    }
    std::string hosts = from_env == nullptr ? "" : from_env;
    if (hosts == "*") {
        return hosts;
    }
    if (!hosts.empty()) {
        hosts += ",";
    }
    return hosts + "localhost,127.0.0.1,::1";
}

}  // namespace

std::expected<HttpResponse, std::string> http_post(const std::string& url,
                                                   const HttpHeaders& headers,
                                                   std::string_view body,
                                                   const HttpLimits& limits) {
    // call_once makes concurrent first calls start libcurl only once, and the kept result makes
    // every later call report the same failure.
    static std::once_flag global_init;
    static CURLcode global_result = CURLE_OK;
    std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global_result != CURLE_OK) {
        return std::unexpected(std::string("the HTTP client could not start: ") +
                               curl_easy_strerror(global_result));
    }

    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return std::unexpected(std::string("the HTTP client could not start"));
    }
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    for (const auto& [name, value] : headers) {
        const std::string line = name + ": " + value;
        // Release comes before reset because the list head may be the pointer already held;
        // resetting to it without releasing first would free the list.
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (grown == nullptr) {
            // On failure the list built so far is still owned by header_list and is freed on
            // return.
            return std::unexpected(std::string("out of memory for the request headers"));
        }
        static_cast<void>(header_list.release());
        header_list.reset(grown);
    }
    // No "Expect: 100-continue" round trip before the body.
    if (curl_slist* grown = curl_slist_append(header_list.get(), "Expect:")) {
        // If appending "Expect:" fails, the request is simply sent without it.
        static_cast<void>(header_list.release());
        header_list.reset(grown);
    }

    std::string response_body;
    char error_text[CURL_ERROR_SIZE] = {};
    // The same limit serves as both the overall timeout and the connect timeout.
    const long timeout_ms = static_cast<long>(limits.timeout.count());
    const std::string no_proxy = no_proxy_hosts();
    // Once on https, every redirect must stay on https.
    const char* redirect_protocols = starts_with_https(url) ? "https" : "http,https";

    CURL* h = easy.get();
    CURLcode setup = CURLE_OK;
    // Once one option is refused, every later set call is skipped, so setup holds the first error.
    const auto set = [&](CURLoption option, auto value) {
        if (setup == CURLE_OK) {
            setup = curl_easy_setopt(h, option, value);
        }
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, HTTP_MAX_REDIRECTS);
    set(CURLOPT_POST, 1L);
    // Never a null pointer: with one, libcurl would read the body from standard input.
    set(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_HTTPHEADER, header_list.get());
    set(CURLOPT_TIMEOUT_MS, timeout_ms);
    set(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_NOPROXY, no_proxy.c_str());
    set(CURLOPT_WRITEFUNCTION, &collect_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&response_body));
    set(CURLOPT_ERRORBUFFER, error_text);
    // Without a file, libcurl uses its default trust store.
    if (!limits.ca_file.empty()) {
        set(CURLOPT_CAINFO, limits.ca_file.c_str());
    }
    // error_text must outlive curl_easy_perform, because libcurl writes into that buffer rather
    // than copying it.
    if (setup != CURLE_OK) {
        return std::unexpected(std::string("the HTTP client refused a setting: ") +
                               curl_easy_strerror(setup));
    }

    const CURLcode result = curl_easy_perform(h);
    if (result != CURLE_OK) {
        std::string text = curl_easy_strerror(result);
        // The error buffer adds libcurl's detail to the generic text; when libcurl wrote nothing
        // there, it stays empty.
        if (error_text[0] != '\0') {
            text += ": ";
            text += error_text;
        }
        return std::unexpected(text);
    }
    // Any HTTP status, 4xx and 5xx included, is returned as a response, and the caller judges it.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{status, std::move(response_body)};
}

}  // namespace zelk
