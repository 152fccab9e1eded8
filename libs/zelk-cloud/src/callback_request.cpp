/*
 * Turns the raw bytes of one HTTP request into a sign-in outcome and builds the two replies. The
 * bytes are decoded as UTF-8 with replacement, the first line is split on Unicode white space, and
 * the second word of a GET line is parsed as a URL target whose path must be "/callback". Its
 * query is form-decoded; the first "state" must equal the expected one, and then an error
 * description, an error, or a non-empty code decides the outcome.
 */
#include "zelk_cloud/callback_request.h"

#include <cstdint>
#include <vector>

#include "zelk_cloud/form.h"
#include "zelk_cloud/request_target.h"
#include "zelk_cloud/utf8.h"

namespace zelk {

namespace {

// The code point at i of valid UTF-8 text, and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
    // The lead byte alone sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // else four; "é" as C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        return {lead, 1};
    }
    if (lead < 0xE0) {
        return {static_cast<char32_t>(((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu)), 2};
    }
    if (lead < 0xF0) {
        return {static_cast<char32_t>(((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) |
                                      (byte(i + 2) & 0x3Fu)),
                3};
    }
    return {static_cast<char32_t>(((lead & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) |
                                  ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu)),
            4};
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::vector<std::string_view> split_at_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    // npos means the scan is between words, so runs of white space add no empty words.
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [c, length] = code_point_at(text, i);
        if (is_white_space(c)) {
            if (start != std::string_view::npos) {
                words.push_back(text.substr(start, i - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += length;
    }
    if (start != std::string_view::npos) {
        words.push_back(text.substr(start));
    }
    return words;
}

// The value of the first pair with this name.
const std::string* first_value(const FormPairs& pairs, std::string_view name) {
    // With duplicate names only the first counts, so a second "state" is ignored.
    for (const auto& [key, value] : pairs) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// Escapes the five HTML-special characters, so the app name can sit in both the title and the page
// text.
std::string html_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::optional<CallbackOutcome> callback_outcome_of(std::string_view request_bytes,
                                                   std::string_view expected_state) {
    const std::string text = utf8_lossy(request_bytes);
    std::string_view line = text;
    // With no newline, find gives npos and the whole text is the line.
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::vector<std::string_view> words = split_at_white_space(line);
    // Only the first two words are used; "GET /callback HTTP/1.1" passes with its version
    // unchecked.
    if (words.size() < 2 || words[0] != "GET") {
        return std::nullopt;
    }
    const std::optional<TargetUrl> url = parse_request_target(words[1]);
    if (!url || url->path != "/callback") {
        return std::nullopt;
    }
    const FormPairs pairs = form_decode(url->query.value_or(""));
    const std::string* state = first_value(pairs, "state");
    // A wrong or missing state yields nothing rather than an error, so the listener answers 404
    // and keeps waiting.
    if (state == nullptr || *state != expected_state) {
        return std::nullopt;
    }
    // Any error beats a code, and the description is preferred over the bare error name when both
    // are sent.
    if (const std::string* description = first_value(pairs, "error_description")) {
        return CallbackOutcome{CallbackOutcome::Kind::Error, *description};
    }
    if (const std::string* error = first_value(pairs, "error")) {
        return CallbackOutcome{CallbackOutcome::Kind::Error, *error};
    }
    // An empty code counts as none.
    if (const std::string* code = first_value(pairs, "code"); code != nullptr && !code->empty()) {
        return CallbackOutcome{CallbackOutcome::Kind::Code, *code};
    }
    // Reached when the state matches but neither an error nor a usable code was sent.
    return CallbackOutcome{CallbackOutcome::Kind::Error, std::string(NO_CODE_TEXT)};
}

std::string_view not_found_reply() {
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string callback_page_reply(CallbackOutcome::Kind kind, std::string_view app_name) {
    const std::string name = html_escape(app_name);
    // Only a code counts as signed in; every other kind shows the retry text.
    const bool signed_in = kind == CallbackOutcome::Kind::Code;
    const std::string heading = signed_in ? "You're signed in" : "Sign-in did not finish";
    const std::string paragraph = signed_in ? "You can close this tab and go back to " + name + "."
                                            : "Go back to " + name + " and try again.";
    const std::string body = "<!doctype html><meta charset=utf-8><title>" + name +
                             "</title><body style=\"font-family:system-ui;text-align:center;"
                             "padding:4rem 1rem\"><h1>" +
                             heading + "</h1><p>" + paragraph + "</p>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace zelk
