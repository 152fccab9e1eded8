#include <nlohmann/json.hpp>

#include <set>

#include "zelk_cloud/token_client.h"

namespace zelk {

namespace {

using nlohmann::json;

std::expected<std::string, std::string> required_string(const json& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end()) {
        return std::unexpected(std::string("the answer has no \"") + name + "\"");
    }
    if (!member->is_string()) {
        return std::unexpected(std::string("\"") + name + "\" is not a string");
    }
    return member->get<std::string>();
}

}  // namespace

std::expected<Tokens, std::string> parse_tokens(std::string_view body) {
    // The JSON library keeps the last of repeated members; a repeated member makes the answer
    // ambiguous, so the top-level names are watched while parsing.
    std::set<std::string> names;
    bool repeated = false;
    const json::parser_callback_t watch_names = [&](int depth, json::parse_event_t event,
                                                    json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            if (!names.insert(parsed.get<std::string>()).second) {
                repeated = true;
            }
        }
        return true;
    };
    const json answer = json::parse(body.begin(), body.end(), watch_names, false);
    if (answer.is_discarded()) {
        return std::unexpected(std::string("the answer is not JSON"));
    }
    if (!answer.is_object()) {
        return std::unexpected(std::string("the answer is not a JSON object"));
    }
    if (repeated) {
        return std::unexpected(std::string("the answer repeats a member"));
    }

    Tokens tokens;
    auto access_token = required_string(answer, "access_token");
    if (!access_token) {
        return std::unexpected(access_token.error());
    }
    tokens.access_token = std::move(*access_token);
    auto id_token = required_string(answer, "id_token");
    if (!id_token) {
        return std::unexpected(id_token.error());
    }
    tokens.id_token = std::move(*id_token);

    const auto refresh = answer.find("refresh_token");
    if (refresh != answer.end() && !refresh->is_null()) {
        if (!refresh->is_string()) {
            return std::unexpected(std::string("\"refresh_token\" is not a string"));
        }
        tokens.refresh_token = refresh->get<std::string>();
    }

    const auto expires_in = answer.find("expires_in");
    if (expires_in == answer.end()) {
        return std::unexpected(std::string("the answer has no \"expires_in\""));
    }
    if (!expires_in->is_number_unsigned()) {
        return std::unexpected(std::string("\"expires_in\" is not an unsigned whole number"));
    }
    tokens.expires_in = expires_in->get<std::uint64_t>();
    return tokens;
}

}  // namespace zelk
