#include "state_file.h"

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace zelk {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0;  // overlong
            } else if (lead == 0xED) {
                high = 0x9F;  // surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                low = 0x90;  // overlong
            } else if (lead == 0xF4) {
                high = 0x8F;  // above U+10FFFF
            }
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) {
            return false;
        }
        if (p[1] < low || p[1] > high) {
            return false;
        }
        for (std::size_t i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

// Parses one JSON value; nothing when it is malformed or an object repeats a key. The parser
// itself keeps only the last of two equal keys, so the keys of every open object are tracked.
std::optional<json> parse_strict(const std::string& text) {
    std::vector<std::set<std::string>> open_objects;
    bool repeated_key = false;
    const json::parser_callback_t watch_keys = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) {
                    open_objects.pop_back();
                }
                break;
            case json::parse_event_t::key:
                if (!open_objects.empty() &&
                    !open_objects.back().insert(parsed.get_ref<const std::string&>()).second) {
                    repeated_key = true;
                }
                break;
            default:
                break;
        }
        return true;
    };
    json value = json::parse(text, watch_keys, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated_key) {
        return std::nullopt;
    }
    return value;
}

// An unsigned JSON integer: no sign (not even "-0"), fraction or exponent; nlohmann gives
// numbers above 2^64 - 1 as floating point, so those fail here too.
std::optional<std::uint64_t> read_u64(const json& value) {
    if (!value.is_number_unsigned()) {
        return std::nullopt;
    }
    return value.get<std::uint64_t>();
}

std::optional<std::uint8_t> read_channel(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    const auto number = read_u64(*it);
    if (!number || *number > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*number);
}

std::optional<Entry> read_entry(const json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto id = object.find("id");
    const auto color = object.find("color");
    const auto picked_at = object.find("picked_at");
    if (id == object.end() || color == object.end() || picked_at == object.end() ||
        !color->is_object()) {
        return std::nullopt;
    }
    Entry entry;
    const auto id_value = read_u64(*id);
    const auto r = read_channel(*color, "r");
    const auto g = read_channel(*color, "g");
    const auto b = read_channel(*color, "b");
    const auto picked_at_value = read_u64(*picked_at);
    if (!id_value || !r || !g || !b || !picked_at_value) {
        return std::nullopt;
    }
    entry.id = *id_value;
    entry.color = Rgb{*r, *g, *b};
    entry.picked_at = *picked_at_value;
    if (const auto uid = object.find("uid"); uid != object.end()) {
        if (!uid->is_string()) {
            return std::nullopt;
        }
        entry.uid = uid->get<std::string>();
    }
    if (const auto synced = object.find("synced"); synced != object.end()) {
        if (!synced->is_boolean()) {
            return std::nullopt;
        }
        entry.synced = synced->get<bool>();
    }
    return entry;
}

// The user's own formats; nothing when the value is not what this version writes (a later
// version's, or an edit by hand), and the defaults stand in. A template that cannot be read is
// kept: the page shows why next to it.
std::optional<std::vector<OwnFormat>> read_own_formats(const json& value) {
    if (!value.is_array() || value.size() > OWN_FORMATS_LIMIT) {
        return std::nullopt;
    }
    std::vector<OwnFormat> formats;
    for (const json& element : value) {
        if (!element.is_object()) {
            return std::nullopt;
        }
        const auto id = element.find("id");
        const auto name = element.find("name");
        const auto text = element.find("template");
        if (id == element.end() || name == element.end() || text == element.end() ||
            !name->is_string() || !text->is_string()) {
            return std::nullopt;
        }
        const auto id_value = read_u64(*id);
        if (!id_value) {
            return std::nullopt;
        }
        for (const OwnFormat& earlier : formats) {
            if (earlier.id == *id_value) {
                return std::nullopt;
            }
        }
        formats.push_back(OwnFormat{*id_value, name->get<std::string>(), text->get<std::string>()});
    }
    return formats;
}

}  // namespace

std::optional<Store> read_store_text(const std::string& text) {
    if (!valid_utf8(text)) {
        return std::nullopt;
    }
    // The parser takes a NUL byte for the end of its input and would ignore what follows; a
    // raw NUL is never valid JSON, inside strings or out.
    if (text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // The parser would skip a byte-order mark silently; the file must not have one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    const auto document = parse_strict(text);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    Store store;
    if (const auto format = document->find("format"); format != document->end()) {
        if (!format->is_string()) {
            return std::nullopt;
        }
        const auto parsed = parse_format(format->get_ref<const std::string&>());
        if (!parsed || !is_classic(*parsed)) {
            return std::nullopt;
        }
        store.format = *parsed;
        store.file_format = *parsed;
    }
    if (const auto history = document->find("history"); history != document->end()) {
        if (!history->is_array()) {
            return std::nullopt;
        }
        store.history.reserve(history->size());
        for (const json& element : *history) {
            auto entry = read_entry(element);
            if (!entry) {
                return std::nullopt;
            }
            store.history.push_back(std::move(*entry));
        }
    }
    if (const auto next_id = document->find("next_id"); next_id != document->end()) {
        const auto value = read_u64(*next_id);
        if (!value) {
            return std::nullopt;
        }
        store.next_id = *value;
    }
    // A choice this version does not know (a later version's) leaves the pick to "format".
    if (const auto copy = document->find("copy_format"); copy != document->end()) {
        if (copy->is_string()) {
            if (const auto parsed = parse_format(copy->get_ref<const std::string&>())) {
                store.format = *parsed;
            }
        }
    }
    if (const auto own = document->find("own_formats"); own != document->end()) {
        if (auto formats = read_own_formats(*own)) {
            store.own_formats = std::move(*formats);
        }
    }
    // A choice of a format the file does not hold leaves the pick to the others.
    if (const auto own = document->find("own_format"); own != document->end()) {
        if (const auto id = read_u64(*own)) {
            for (const OwnFormat& format : store.own_formats) {
                if (format.id == *id) {
                    store.own_format = *id;
                }
            }
        }
    }
    return store;
}

std::string store_text(const Store& store) {
    ordered_json history = ordered_json::array();
    for (const Entry& entry : store.history) {
        ordered_json color = ordered_json::object();
        color["r"] = static_cast<std::uint64_t>(entry.color.r);
        color["g"] = static_cast<std::uint64_t>(entry.color.g);
        color["b"] = static_cast<std::uint64_t>(entry.color.b);
        ordered_json item = ordered_json::object();
        item["id"] = entry.id;
        item["color"] = std::move(color);
        item["picked_at"] = entry.picked_at;
        item["uid"] = entry.uid;
        item["synced"] = entry.synced;
        history.push_back(std::move(item));
    }
    ordered_json document = ordered_json::object();
    const Format file_format = is_classic(store.format) ? store.format : store.file_format;
    document["format"] = std::string(format_name(file_format));
    document["history"] = std::move(history);
    document["next_id"] = store.next_id;
    if (store.format != file_format) {
        document["copy_format"] = std::string(format_name(store.format));
    }
    // The examples as shipped need no key: a file without it gets them.
    if (store.own_formats != default_own_formats()) {
        ordered_json own = ordered_json::array();
        for (const OwnFormat& format : store.own_formats) {
            ordered_json item = ordered_json::object();
            item["id"] = format.id;
            item["name"] = format.name;
            item["template"] = format.text;
            own.push_back(std::move(item));
        }
        document["own_formats"] = std::move(own);
    }
    if (store.own_format) {
        document["own_format"] = *store.own_format;
    }
    // Raw UTF-8 out, control characters escaped; the replace handler keeps dump() from
    // throwing should a uid ever hold bytes that are not UTF-8.
    return document.dump(2, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

}  // namespace zelk
