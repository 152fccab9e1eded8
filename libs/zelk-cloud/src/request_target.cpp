// The WHATWG URL parser, reduced to what "http://localhost" followed by a request target can
// reach: the authority (user information, host, port), the path with its dot segments and the
// query. The scheme is always the special scheme "http".
#include "zelk_cloud/request_target.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zelk {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Callers pass only hex digits; the last branch assumes 'A' to 'F'.
int hex_value(char c) {
    if (is_ascii_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII-only case folding, enough for "%2e" and "xn--".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// A percent-encoded dot in either case counts, so "%2E" is a single-dot segment.
bool is_single_dot(std::string_view segment) {
    return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
           equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// The backslash ends it too, as the scheme is special.
bool ends_authority(char c) {
    return c == '/' || c == '?' || c == '#' || c == '\\';
}

// ---- IPv4 ----

// An IPv4 number part; nothing on failure. Values beyond 2^32 saturate, which every caller
// treats as out of range.
std::optional<std::uint64_t> ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    // "0x" or "0X" means hex and a leading 0 with more after it means octal: "010" is 8, "09"
    // fails, and a bare "0x" is 0 because no digit is read.
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (radix != 16 && c >= '0' && c < static_cast<char>('0' + radix)) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        // Once above 2^40 the value freezes; 2^40 times 16 plus 15 still fits in 64 bits and stays
        // above every limit checked, 2^32 at most.
        value = value > (std::uint64_t{1} << 40) ? value : value * radix + digit;
    }
    return value;
}

// Always returns at least one part: "a." gives "a" and "", and "" gives one empty part.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_a_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    // One trailing dot is ignored, so "1.2.3.4." still ends in a number, while "" does not.
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (const char c : last) {
            all_digits = all_digits && is_ascii_digit(c);
        }
        if (all_digits) {
            return true;
        }
    }
    // Non-decimal forms also count, so a last label like "0x1f" does while "com" does not.
    return ipv4_number(last).has_value();
}

bool ipv4_parses(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return false;
    }
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const auto number = ipv4_number(part);
        if (!number) {
            return false;
        }
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return false;
        }
    }
    const std::size_t free_bytes = 5 - numbers.size();
    return numbers.back() < (std::uint64_t{1} << (8 * free_bytes));
}

// ---- IPv6 ----

bool ipv6_parses(std::string_view input) {
    // Walks the standard IPv6 steps and fills address as they do, but reports only whether parsing
    // succeeds.
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };
    const auto eof = [&] { return p >= input.size(); };
    // A leading colon must start "::": "::1" is accepted and ":1" refused.
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return false;
        }
        p += 2;
        ++piece;
        compress = piece;
    }
    while (!eof()) {
        // A ninth piece fails.
        if (piece == 8) {
            return false;
        }
        // A colon at a piece start is the second of "::"; a second compression such as "1::2::3"
        // fails.
        if (at(p) == ':') {
            if (compress) {
                return false;
            }
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits per piece: "12345" leaves "5" where a colon or the end must be,
        // and fails.
        while (length < 4 && !eof() && is_ascii_hex_digit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        // Digits before a dot are reread as the start of an embedded IPv4 address.
        if (at(p) == '.' && !eof()) {
            if (length == 0) {
                return false;
            }
            p -= length;
            // The IPv4 part needs two pieces, so it must start at piece 6 or earlier.
            if (piece > 6) {
                return false;
            }
            std::size_t numbers_seen = 0;
            while (!eof()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return false;
                    }
                }
                if (eof() || !is_ascii_digit(at(p))) {
                    return false;
                }
                while (!eof() && is_ascii_digit(at(p))) {
                    const auto number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return false;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return false;
                    }
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return false;
            }
            break;
        }
        // A colon must be followed by more input, so "1:" fails.
        if (at(p) == ':' && !eof()) {
            ++p;
            if (eof()) {
                return false;
            }
        } else if (!eof()) {
            return false;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // With "::" fewer than eight pieces is fine; without it exactly eight are needed.
    if (compress) {
        return true;
    }
    return piece == 8;
}

// ---- hosts ----

bool is_forbidden_domain_byte(unsigned char c) {
    // Controls, DEL and the listed punctuation; "%" is checked after percent-decoding, so a "%"
    // left undecoded, as in "%zz", refuses the host.
    if (c <= 0x1F || c == 0x7F) {
        return true;
    }
    switch (c) {
        case ' ':
        case '#':
        case '%':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool host_parses(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) {
            return false;
        }
        return ipv6_parses(input.substr(1, input.size() - 2));
    }
    std::string domain;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Percent-decoding comes first, so "%41" is read as "A" and "%2e" as a dot.
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            domain.push_back(
                static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            i += 2;
        } else {
            domain.push_back(input[i]);
        }
    }
    // Only ASCII domains without "xn--" labels are simply lower-cased by the standard; the rest
    // needs IDNA processing, which this listener does not do: such a host is refused.
    for (const char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    for (const std::string_view label : split_on_dots(domain)) {
        if (label.size() >= 4 && equals_ignoring_case(label.substr(0, 4), "xn--")) {
            return false;
        }
    }
    if (domain.empty()) {
        return false;
    }
    for (const char c : domain) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    std::string lowered;
    for (const char c : domain) {
        lowered.push_back(ascii_lower(c));
    }
    if (ends_in_a_number(lowered)) {
        return ipv4_parses(lowered);
    }
    return true;
}

// Empty digits pass, so "localhost:" is accepted; the check stops as soon as the value passes
// 65535, so long digit runs cannot overflow.
bool port_parses(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (!is_ascii_digit(c)) {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 65535) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<TargetUrl> parse_request_target(std::string_view target) {
    // "http://" is consumed by the scheme and authority states; what follows is "localhost"
    // and the target. Leading and trailing C0 controls and spaces are stripped from the whole
    // input first, then every tab and newline is removed.
    std::string input = "localhost";
    input.append(target);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
        input.pop_back();
    }
    std::erase_if(input, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });

    // Authority: the host is what follows the last "@".
    std::size_t end = 0;
    std::size_t host_start = 0;
    bool at_sign_seen = false;
    while (end < input.size() && !ends_authority(input[end])) {
        if (input[end] == '@') {
            at_sign_seen = true;
            host_start = end + 1;
        }
        ++end;
    }
    // An "@" with nothing after it, as in "@/callback", is refused.
    if (at_sign_seen && host_start == end) {
        return std::nullopt;
    }

    // Host and port: the first ":" outside brackets starts the port.
    const std::string_view authority = std::string_view(input).substr(host_start, end - host_start);
    // Colons inside brackets belong to an IPv6 host, so in "@[::1]:8080/x" the host is "[::1]".
    std::size_t colon = std::string_view::npos;
    bool inside_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') {
            inside_brackets = true;
        } else if (authority[i] == ']') {
            inside_brackets = false;
        } else if (authority[i] == ':' && !inside_brackets) {
            colon = i;
            break;
        }
    }
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || !host_parses(host)) {
        return std::nullopt;
    }
    // The port's value is checked and then dropped.
    if (colon != std::string_view::npos && !port_parses(authority.substr(colon + 1))) {
        return std::nullopt;
    }

    // Path start and path.
    std::size_t p = end;
    // One leading slash or backslash is skipped; without one, as in "?a", the path is just "/".
    if (p < input.size() && (input[p] == '/' || input[p] == '\\')) {
        ++p;
    }
    std::vector<std::string> segments;
    std::string buffer;
    TargetUrl url;
    while (true) {
        const bool at_end = p >= input.size();
        const char c = at_end ? '\0' : input[p];
        // A backslash separates segments like a slash, so "/a\callback" gives "/a/callback".
        if (at_end || c == '/' || c == '\\' || c == '?' || c == '#') {
            const bool slash = !at_end && (c == '/' || c == '\\');
            // Dot segments follow the standard: "/a/b/../c" gives "/a/c", and a final ".." or "."
            // leaves an empty segment, so "/a/.." gives "/" and "/a/." gives "/a/".
            if (is_double_dot(buffer)) {
                if (!segments.empty()) {
                    segments.pop_back();
                }
                if (!slash) {
                    segments.emplace_back();
                }
            } else if (is_single_dot(buffer)) {
                if (!slash) {
                    segments.emplace_back();
                }
            } else {
                segments.push_back(buffer);
            }
            buffer.clear();
            if (!at_end && c == '?') {
                // The query runs from after "?" to before any "#" and is kept undecoded; a "#"
                // first leaves no query.
                const std::size_t hash = input.find('#', p + 1);
                url.query = input.substr(
                    p + 1, hash == std::string::npos ? std::string::npos : hash - p - 1);
            }
            if (at_end || c == '?' || c == '#') {
                break;
            }
        } else {
            buffer.push_back(c);
        }
        ++p;
    }
    // Each segment gets a "/", so "/callback/" yields "/callback/" and does not match "/callback".
    for (const std::string& segment : segments) {
        url.path += "/";
        url.path += segment;
    }
    return url;
}

}  // namespace zelk
