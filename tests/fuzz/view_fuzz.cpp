// The View's JSON and its delivery script: texts from outside (the account's e-mail, a
// provider's error sentence) and every other text of the View, in any bytes, come out as one
// valid JSON object of valid UTF-8 that gives them back (U+FFFD where the bytes were not
// UTF-8), and reach the page as a JavaScript string literal of that JSON, never as code.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge_protocol.h"
#include "fuzz_check.h"
#include "view_model.h"
#include "zelk_cloud/utf8.h"

namespace {

// The text as it must arrive: itself when it is UTF-8, else with replacement characters.
bool arrived(const nlohmann::json& value, const std::string& sent) {
    if (!value.is_string()) {
        return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    if (zelk::utf8_valid(sent)) {
        return text == sent;
    }
    return zelk::utf8_valid(text) && text.find("\xEF\xBF\xBD") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fuzz(data, size);
    zelk::View view;
    view.format = fuzz.PickValueInArray(
        {zelk::Format::hex, zelk::Format::rgb, zelk::Format::hsl, zelk::Format::oklch});
    view.shortcut_ok = fuzz.ConsumeBool();
    view.account.state = fuzz.ConsumeRandomLengthString(64);
    view.account.email = fuzz.ConsumeRandomLengthString(256);
    view.account.waiting = fuzz.ConsumeIntegral<std::uint64_t>();
    if (fuzz.ConsumeBool()) {
        view.account.problem = fuzz.ConsumeRandomLengthString(512);
    }
    view.shortcut = fuzz.ConsumeRandomLengthString(64);
    const auto items = fuzz.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t i = 0; i < items; ++i) {
        zelk::HistoryItem item;
        item.id = fuzz.ConsumeIntegral<std::uint64_t>();
        item.hex = fuzz.ConsumeRandomLengthString(32);
        item.rgb = fuzz.ConsumeRandomLengthString(32);
        item.hsl = fuzz.ConsumeRandomLengthString(32);
        item.picked_at = fuzz.ConsumeIntegral<std::uint64_t>();
        item.oklch = fuzz.ConsumeRandomLengthString(32);
        item.name = fuzz.ConsumeRandomLengthString(32);
        item.name_exact = fuzz.ConsumeBool();
        view.history.push_back(item);
    }
    view.shortcut_offered = fuzz.ConsumeBool();

    const std::string text = zelk::view_json(view);
    FUZZ_CHECK(zelk::utf8_valid(text));
    for (const char c : text) {
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);  // control characters are escaped
    }
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(json.is_object());
    const auto& account = json["account"];
    FUZZ_CHECK(arrived(account["state"], view.account.state));
    FUZZ_CHECK(arrived(account["email"], view.account.email));
    FUZZ_CHECK(account["waiting"] == view.account.waiting);
    FUZZ_CHECK(view.account.problem ? arrived(account["problem"], *view.account.problem)
                                    : account["problem"].is_null());
    FUZZ_CHECK(arrived(json["shortcut"], view.shortcut));
    FUZZ_CHECK(json["shortcutOk"] == view.shortcut_ok);
    FUZZ_CHECK(json["shortcutOffered"] == view.shortcut_offered);
    FUZZ_CHECK(json["format"] == std::string(zelk::format_name(view.format)));
    FUZZ_CHECK(json["history"].size() == view.history.size());
    for (std::size_t i = 0; i < view.history.size(); ++i) {
        const auto& item = json["history"][i];
        FUZZ_CHECK(item["id"] == view.history[i].id);
        FUZZ_CHECK(arrived(item["hex"], view.history[i].hex));
        FUZZ_CHECK(arrived(item["rgb"], view.history[i].rgb));
        FUZZ_CHECK(arrived(item["hsl"], view.history[i].hsl));
        FUZZ_CHECK(item["pickedAt"] == view.history[i].picked_at);
        FUZZ_CHECK(arrived(item["oklch"], view.history[i].oklch));
        FUZZ_CHECK(arrived(item["name"], view.history[i].name));
        FUZZ_CHECK(item["nameExact"] == view.history[i].name_exact);
    }

    // Into the page: ASCII only (so no line separator can end the literal), and the literal
    // is exactly the View's JSON.
    const std::string script = zelk::event_delivery_script("state-changed", text);
    const std::string head = R"(window.__zelkDeliver && window.__zelkDeliver("state-changed", )";
    FUZZ_CHECK(script.starts_with(head) && script.ends_with(");"));
    for (const char c : script) {
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80);
    }
    const std::string literal = script.substr(head.size(), script.size() - head.size() - 2);
    const auto payload = nlohmann::json::parse(literal, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(payload.is_string() && payload.get<std::string>() == text);
    return 0;
}
