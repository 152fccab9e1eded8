/*
 * Decides whether a text may be opened as a browser address by checking it in steps, each of which
 * can only refuse. It checks length and characters first, then the scheme, then the "//" authority
 * with its host and port, and, for http alone, whether the host is a loopback name. The helpers
 * compare ASCII regardless of case and split the authority without keeping any state.
 */
#include "platform/win32/browser_url.h"

#include <algorithm>
#include <array>

namespace zelk::win32 {

namespace {

char lower(char c) {
    // Only ASCII letters are folded, so the comparison does not depend on the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Printable ASCII without the characters that end or split an address on a command line.
bool plain(std::string_view url) {
    return std::all_of(url.begin(), url.end(), [](char c) {
        return c > ' ' && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' &&
               c != '`' && c != '{' && c != '|' && c != '}';
    });
}

// The host of an address after "//": up to the port, path, query or fragment; no user part.
std::string_view host_of(std::string_view rest, bool& has_user) {
    // The authority ends at the first '/', '?' or '#'; when there is none, npos keeps the whole
    // rest.
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    has_user = authority.find('@') != std::string_view::npos;
    // A bracketed IPv6 host keeps its brackets and ignores the colons inside them, while a missing
    // ']' gives an empty host, which is refused. Any other host ends at its first colon:
    // "localhost:8080" gives "localhost".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        return close == std::string_view::npos ? std::string_view()
                                               : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

// A port after the host is digits only (or absent).
bool port_ok(std::string_view rest, std::string_view host) {
    const std::size_t end = rest.find_first_of("/?#");
    // The host is a prefix of the authority, so what follows it is the port part: for
    // "[::1]:8080/x" that is ":8080".
    std::string_view after = rest.substr(0, end).substr(host.size());
    if (after.empty()) {
        return true;
    }
    // A colon with one to five characters after it is allowed.
    if (after.front() != ':' || after.size() == 1 || after.size() > 6) {
        return false;
    }
    return std::all_of(after.begin() + 1, after.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_browser_url(std::string_view url) {
    // These checks come first, so every later step sees at most 8192 printable ASCII characters
    // without spaces or quotes.
    if (url.empty() || url.size() > 8192 || !plain(url)) {
        return false;
    }
    // The scheme is everything before the first colon, so "file:..." or "mailto:..." fail the
    // comparison below.
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view scheme = url.substr(0, colon);
    const bool https = equal_ignoring_case(scheme, "https");
    if (!https && !equal_ignoring_case(scheme, "http")) {
        return false;
    }
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return false;
    }
    rest.remove_prefix(2);
    bool has_user = false;
    const std::string_view host = host_of(rest, has_user);
    if (host.empty() || has_user || !port_ok(rest, host)) {
        return false;
    }
    if (https) {
        return true;
    }
    constexpr std::array<std::string_view, 3> LOOPBACK = {"127.0.0.1", "[::1]", "localhost"};
    return std::any_of(LOOPBACK.begin(), LOOPBACK.end(),
                       [host](std::string_view name) { return equal_ignoring_case(host, name); });
}

}  // namespace zelk::win32
