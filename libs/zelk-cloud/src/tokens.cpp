/*
 * Turns the token endpoint's JSON answer into Tokens, or into a text saying what is wrong with it.
 * parse_tokens parses without exceptions and rejects a body that is not a JSON object or that
 * repeats a top-level name. It then requires string access_token and id_token, accepts an optional
 * refresh_token and requires an unsigned expires_in. required_string does the lookup and type
 * check for the two required strings.
 */
#include <nlohmann/json.hpp>

#include <set>

#include "zelk_cloud/tokens.h"

namespace zelk {

namespace {

using nlohmann::json;

// The member as a string, or why it is not one.
std::optional<std::string> required_string(const json& object, const char* name,
                                           std::string& problem) {
    // On failure the reason goes into problem and nullopt is returned; the caller passes problem
    // on unchanged.
    const auto member = object.find(name);
    if (member == object.end()) {
        problem = std::string("the answer has no \"") + name + "\"";
        return std::nullopt;
    }
    if (!member->is_string()) {
        problem = std::string("\"") + name + "\" is not a string";
        return std::nullopt;
    }
    return member->get<std::string>();
}

}  // namespace

ParsedTokens parse_tokens(std::string_view body) {
    // The JSON library keeps the last of repeated members; a repeated member makes the answer
    // ambiguous, so the top-level names are watched while parsing.
    std::set<std::string> names;
    bool repeated = false;
    const json::parser_callback_t watch_names = [&](int depth, json::parse_event_t event,
                                                    json& parsed) {
        // Depth 1 holds the keys of the top-level object, so nested objects may reuse a name.
        // Returning true keeps every value.
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            if (!names.insert(parsed.get<std::string>()).second) {
                repeated = true;
            }
        }
        return true;
    };
    // With exceptions off, a malformed body gives a discarded value instead of throwing.
    const json answer = json::parse(body.begin(), body.end(), watch_names, false);
    if (answer.is_discarded()) {
        return std::string("the answer is not JSON");
    }
    if (!answer.is_object()) {
        return std::string("the answer is not a JSON object");
    }
    if (repeated) {
        return std::string("the answer repeats a member");
    }

    Tokens tokens;
    std::string problem;
    auto access_token = required_string(answer, "access_token", problem);
    if (!access_token) {
        return problem;
    }
    tokens.access_token = std::move(*access_token);
    auto id_token = required_string(answer, "id_token", problem);
    if (!id_token) {
        return problem;
    }
    tokens.id_token = std::move(*id_token);

    const auto refresh = answer.find("refresh_token");
    // An absent or null refresh_token leaves the field unset, while a number or any other type is
    // an error.
    if (refresh != answer.end() && !refresh->is_null()) {
        if (!refresh->is_string()) {
            return std::string("\"refresh_token\" is not a string");
        }
        tokens.refresh_token = refresh->get<std::string>();
    }

    const auto expires_in = answer.find("expires_in");
    if (expires_in == answer.end()) {
        return std::string("the answer has no \"expires_in\"");
    }
    // A value of 3600 passes, but -1, 3600.5 and 3600.0 fail, because the last two parse as
    // floating-point numbers.
    if (!expires_in->is_number_unsigned()) {
        return std::string("\"expires_in\" is not an unsigned whole number");
    }
    tokens.expires_in = expires_in->get<std::uint64_t>();
    return tokens;
}

}  // namespace zelk
