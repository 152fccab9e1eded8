/*
 * Serialises a View into the single compact JSON object the page reads. ordered_json keeps the
 * keys in the order they are set, so the text follows the code's order and is not sorted. Every
 * empty optional becomes a JSON null rather than a missing key, so the page always finds the same
 * set of keys.
 */
#include "view_model.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace zelk {

std::string view_json(const View& view) {
    using Json = nlohmann::ordered_json;

    Json account = Json::object();
    account["state"] = view.account.state;
    account["email"] = view.account.email;
    account["waiting"] = view.account.waiting;
    // An empty problem is written as null; an empty string would still be a string.
    account["problem"] = view.account.problem ? Json(*view.account.problem) : Json(nullptr);

    Json history = Json::array();
    for (const HistoryItem& item : view.history) {
        Json json_item = Json::object();
        json_item["id"] = item.id;
        json_item["hex"] = item.hex;
        json_item["rgb"] = item.rgb;
        json_item["hsl"] = item.hsl;
        json_item["pickedAt"] = item.picked_at;
        json_item["oklch"] = item.oklch;
        json_item["name"] = item.name;
        json_item["nameExact"] = item.name_exact;
        // Null when no usable own format is chosen, otherwise the code in that format.
        json_item["own"] = item.own ? Json(*item.own) : Json(nullptr);
        history.push_back(std::move(json_item));
    }

    Json json = Json::object();
    // The format enum goes out as its name from format_name, not as a number.
    json["format"] = std::string(format_name(view.format));
    json["shortcut"] = view.shortcut;
    json["shortcutOk"] = view.shortcut_ok;
    json["shortcutOffered"] = view.shortcut_offered;
    json["account"] = std::move(account);
    json["history"] = std::move(history);
    Json own = Json::array();
    for (const OwnFormatView& format : view.own_formats) {
        Json item = Json::object();
        item["id"] = format.id;
        item["name"] = format.name;
        // The field `text` is sent under the key "template".
        item["template"] = format.text;
        item["sample"] = format.sample;
        item["error"] = format.error ? Json(*format.error) : Json(nullptr);
        own.push_back(std::move(item));
    }
    json["ownFormats"] = std::move(own);
    // Null both when none is chosen and when the chosen template could not be read, since
    // build_view leaves it empty then.
    json["ownFormat"] = view.own_format ? Json(*view.own_format) : Json(nullptr);
    json["pickProblem"] = view.pick_problem ? Json(*view.pick_problem) : Json(nullptr);
    json["trayShown"] = view.tray_shown;

    // Texts from outside (a provider's error description, an OS message) may not be valid
    // UTF-8; a broken sequence becomes U+FFFD instead of making the serialisation throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelk
