// The page's commands on formats of one's own, what a pick copies with one chosen, and how the
// state file and the View carry them.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "fake_desktop.h"
#include "pick.h"
#include "store.h"
#include "temp_dir.h"
#include "test_app.h"
#include "view.h"

namespace zelk {
namespace {

using testing::FakeDesktop;
using testing::read_file;

// Each test gets a fresh App on a fake desktop whose store is saved at state.json in its own
// temporary directory, so a test starts with the six example formats, nothing chosen and no file
// on disk.
struct OwnFormats : ::testing::Test {
    OwnFormats() : app(testing::make_app(desktop, testing::make_store(path(), 2))) {}

    std::filesystem::path path() const { return dir.path() / "state.json"; }

    std::expected<std::string, std::string> run(std::string_view name, std::string_view args) {
        return handle_command(app, name, args);
    }

    // Copies under store_lock, so a test never reads the store while a command or a pick is
    // changing it.
    Store store_copy() {
        std::lock_guard lock(app.state->store_lock);
        return app.state->store;
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const OwnFormat& format : store_copy().own_formats) {
            out.push_back(format.name);
        }
        return out;
    }

    // Members are built in declaration order, so dir and desktop already exist when the
    // constructor's initializer for app calls path() and passes desktop.
    testing::TempDir dir;
    FakeDesktop desktop;
    App app;
};

// The example formats in shipped order; the steps below show their ids are 1 to 6 in this order,
// e.g. id 1 is "HEX without #" and id 3 is "C# Color".
const std::vector<std::string> EXAMPLES{"HEX without #", "0xRRGGBB", "C# Color",
                                        "GLSL vec3",     "CSS rgba", "Python tuple"};

// Each step runs one command and lists the names in the order expected after it, so the table
// checks add, move, edit and remove in turn against a list that builds on every earlier step.
TEST_F(OwnFormats, AddEditMoveRemoveSaveAndSendTheView) {
    struct Step {
        std::string command;
        std::string args;
        std::vector<std::string> names;  // afterwards
    };
    const Step steps[] = {
        {"add_format",
         R"({"name":"Hex lower","template":"{hex}"})",
         {"HEX without #", "0xRRGGBB", "C# Color", "GLSL vec3", "CSS rgba", "Python tuple",
          "Hex lower"}},
        {"move_format",
         R"({"id":7,"to":0})",
         {"Hex lower", "HEX without #", "0xRRGGBB", "C# Color", "GLSL vec3", "CSS rgba",
          "Python tuple"}},
        // A place past the end is the end.
        {"move_format",
         R"({"id":1,"to":19})",
         {"Hex lower", "0xRRGGBB", "C# Color", "GLSL vec3", "CSS rgba", "Python tuple",
          "HEX without #"}},
        {"edit_format",
         R"j({"id":3,"name":"WinForms","template":"Color.FromArgb(255, {r}, {g}, {b})"})j",
         {"Hex lower", "0xRRGGBB", "WinForms", "GLSL vec3", "CSS rgba", "Python tuple",
          "HEX without #"}},
        {"remove_format",
         R"({"id":2})",
         {"Hex lower", "WinForms", "GLSL vec3", "CSS rgba", "Python tuple", "HEX without #"}},
        // A format already gone: saved unchanged and announced, as with entries.
        {"remove_format",
         R"({"id":2})",
         {"Hex lower", "WinForms", "GLSL vec3", "CSS rgba", "Python tuple", "HEX without #"}},
    };
    // Every step, the repeated remove included, must answer "null", send exactly one event, and
    // leave a file that loads back equal to the store in memory.
    for (const Step& step : steps) {
        const std::size_t before = desktop.event_count();
        const auto answer = run(step.command, step.args);
        ASSERT_EQ(answer, "null") << step.command << step.args;
        EXPECT_EQ(names(), step.names) << step.command << step.args;
        EXPECT_EQ(desktop.event_count(), before + 1);
        // The file holds the change, and reads back as it.
        EXPECT_EQ(load_store(path()).own_formats, store_copy().own_formats);
    }
    // After id 2 is removed, the edited id 3 sits at index 1, and its template is kept verbatim.
    EXPECT_EQ(store_copy().own_formats[1].text, "Color.FromArgb(255, {r}, {g}, {b})");
    // A new format gets a number no other has, also after removals.
    ASSERT_EQ(run("add_format", R"({"name":"x","template":"{r}"})"), "null");
    EXPECT_EQ(store_copy().own_formats.back().id, 8u);
}

// Each case is refused with a sentence the page can show; the checks after the loop prove a
// refusal saves nothing, chooses nothing and sends no event.
TEST_F(OwnFormats, WhatCannotBeUsedAnswersASentenceAndChangesNothing) {
    struct Case {
        std::string command;
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {"add_format", R"({"name":"A","template":"{red}"})",
         "\u201C{red}\u201D is not a token. Tokens are r g b, rf gf bf, rp gp bp, hex HEX, rx gx "
         "bx, RX GX BX, h s l and okl okc okh."},
        {"add_format", R"({"name":"A","template":"{r"})",
         "A \u201C{\u201D opens a token that is never closed; write \u201C{{\u201D for the "
         "brace itself."},
        {"add_format", R"({"name":"","template":"{r}"})", "The format needs a name."},
        {"edit_format", R"({"id":1,"name":"A","template":"no token"})",
         "The template has no token, so every colour would get the same code."},
        {"edit_format", R"({"id":99,"name":"A","template":"{r}"})",
         "That format is no longer there."},
        {"move_format", R"({"id":99,"to":0})", "That format is no longer there."},
        {"choose_format", R"({"id":99})", "That format is no longer there."},
    };
    const Store before = store_copy();
    for (const Case& c : cases) {
        const auto answer = run(c.command, c.args);
        ASSERT_FALSE(answer.has_value()) << c.command << c.args;
        EXPECT_EQ(answer.error(), c.error) << c.command << c.args;
    }
    EXPECT_EQ(store_copy().own_formats, before.own_formats);
    EXPECT_FALSE(store_copy().own_format.has_value());
    // No command succeeded, so the store was never written and the file does not exist yet.
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_EQ(desktop.event_count(), 0u);
}

// Missing keys, wrong JSON types, negative or fractional numbers and a "to" of 20 are refused
// before any format is looked at, so even the id 1 cases leave the defaults as they were.
TEST_F(OwnFormats, ArgumentErrorsNameTheArgumentAndTheCommand) {
    struct Case {
        std::string command;
        std::string args;
        std::string argument;
    };
    const Case cases[] = {
        {"add_format", R"({"template":"{r}"})", "name"},
        {"add_format", R"({"name":"A"})", "template"},
        {"add_format", R"({"name":3,"template":"{r}"})", "name"},
        {"add_format", R"({"name":"A","template":null})", "template"},
        {"edit_format", R"({"name":"A","template":"{r}"})", "id"},
        {"edit_format", R"({"id":-1,"name":"A","template":"{r}"})", "id"},
        {"remove_format", R"({"id":"1"})", "id"},
        {"move_format", R"({"id":1})", "to"},
        {"move_format", R"({"id":1,"to":-1})", "to"},
        {"move_format", R"({"id":1,"to":20})", "to"},
        {"move_format", R"({"id":1,"to":1.5})", "to"},
        {"choose_format", R"({})", "id"},
        {"choose_format", R"({"id":true})", "id"},
    };
    for (const Case& c : cases) {
        const auto answer = run(c.command, c.args);
        ASSERT_FALSE(answer.has_value()) << c.command << c.args;
        // The message must hold the argument in double quotes followed by the command name, e.g.
        // "to" for command "move_format".
        EXPECT_NE(answer.error().find('"' + c.argument + "\" for command \"" + c.command),
                  std::string::npos)
            << answer.error();
    }
    EXPECT_EQ(store_copy().own_formats, default_own_formats());
    EXPECT_EQ(desktop.event_count(), 0u);
}

// Six examples plus fourteen adds reach the limit; the next add is refused and the count stays at
// the limit.
TEST_F(OwnFormats, NoMoreThanTwentyFormats) {
    for (std::size_t i = EXAMPLES.size(); i < OWN_FORMATS_LIMIT; ++i) {
        ASSERT_EQ(run("add_format", R"({"name":"n","template":"{r}"})"), "null");
    }
    const auto answer = run("add_format", R"({"name":"n","template":"{r}"})");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              "There are 20 formats already, the most there may be; remove one first.");
    EXPECT_EQ(store_copy().own_formats.size(), OWN_FORMATS_LIMIT);
}

// Id 4 is "GLSL vec3", so the pick copies channels divided by 255 to three places: 64/255 = 0.251,
// 128/255 = 0.502, 255/255 = 1.000.
TEST_F(OwnFormats, AChosenFormatIsWhatAPickCopiesAndTheFileKeepsAClassicFormat) {
    ASSERT_EQ(run("set_format", R"({"format":"rgb"})"), "null");
    ASSERT_EQ(run("choose_format", R"({"id":4})"), "null");

    const std::size_t before = desktop.event_count();
    desktop.push_loupe(Rgb{64, 128, 255});
    start_pick(app);
    // The pick sends two events; waiting for both ensures the clipboard has been written before it
    // is read.
    ASSERT_TRUE(desktop.wait_for_events(before + 2));
    EXPECT_EQ(desktop.clipboard(), "vec3(0.251, 0.502, 1.000)");

    // Readers that know only "format" find one of theirs and copy RGB.
    const auto file = nlohmann::json::parse(*read_file(path()));
    // The classic format is still saved next to the chosen own format's id, and own_formats is
    // left out while it equals the shipped examples.
    EXPECT_EQ(file["format"], "rgb");
    EXPECT_EQ(file["own_format"], 4);
    EXPECT_FALSE(file.contains("copy_format"));
    EXPECT_FALSE(file.contains("own_formats")) << "the examples as shipped need no key";
    const Store loaded = load_store(path());
    EXPECT_EQ(loaded.own_format, 4u);
    EXPECT_EQ(loaded.format, Format::rgb);

    // The View says which one is chosen, and gives each entry its code in it.
    const auto view = nlohmann::json::parse(view_json(build_view(*app.state)));
    EXPECT_EQ(view["format"], "rgb");
    EXPECT_EQ(view["ownFormat"], 4);
    EXPECT_EQ(view["history"][0]["own"], "vec3(0.251, 0.502, 1.000)");
    // The sample colour is 10, 27, 255: 10/255 = 0.039 and 27/255 = 0.106.
    EXPECT_EQ(view["ownFormats"][3]["sample"], "vec3(0.039, 0.106, 1.000)");

    // A classic format chosen again ends the choice; so does removing the chosen one.
    ASSERT_EQ(run("set_format", R"({"format":"hsl"})"), "null");
    EXPECT_FALSE(store_copy().own_format.has_value());
    ASSERT_EQ(run("choose_format", R"({"id":4})"), "null");
    ASSERT_EQ(run("remove_format", R"({"id":4})"), "null");
    EXPECT_FALSE(store_copy().own_format.has_value());
    // With no own format chosen the classic hsl applies: for 1, 2, 3 blue is largest, hue = 60 ×
    // ((1 − 2)/2 + 4) = 210, lightness = (3 + 1)/2/255 ≈ 0.8% shown as 1%, saturation = 2/4 = 50%.
    EXPECT_EQ(copied_code(store_copy(), Rgb{1, 2, 3}), "hsl(210, 50%, 1%)");
}

// A file may hold a template this version cannot read (a later version's token, an edit by
// hand): it is shown with its sentence, is never chosen, and a pick never copies a wrong code.
TEST_F(OwnFormats, ATemplateThatCannotBeReadIsShownButNeverCopied) {
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before load_store reads it.
        std::ofstream(path())
            << R"({"format": "hex", "history": [{"id": 1, "color": {"r": 1, "g": 2, "b": 3},)"
            << R"( "picked_at": 5}], "own_formats": [)"
            << R"({"id": 5, "name": "Later", "template": "{alpha}"},)"
            << R"({"id": 6, "name": "Fine", "template": "{r}"}], "own_format": 5})";
    }
    // Loading keeps id 5 as the choice although its template cannot be read; copied_code then
    // falls back to the classic hex format.
    app.state->store = load_store(path());
    EXPECT_EQ(app.state->store.own_format, 5u);
    EXPECT_EQ(copied_code(store_copy(), Rgb{1, 2, 3}), "#010203");

    const auto view = nlohmann::json::parse(view_json(build_view(*app.state)));
    // The View does not report the unreadable choice, gives that format its error sentence and an
    // empty sample, and gives history entries no own code.
    EXPECT_TRUE(view["ownFormat"].is_null());
    EXPECT_EQ(view["ownFormats"][0]["error"],
              "\u201C{alpha}\u201D is not a token. Tokens are r g b, rf gf bf, rp gp bp, hex HEX, "
              "rx gx bx, RX GX BX, h s l and okl okc okh.");
    EXPECT_EQ(view["ownFormats"][0]["sample"], "");
    EXPECT_TRUE(view["ownFormats"][1]["error"].is_null());
    EXPECT_TRUE(view["history"][0]["own"].is_null());

    // Choosing it again by command is refused, with the offending token in the message.
    const auto answer = run("choose_format", R"({"id":5})");
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find("{alpha}"), std::string::npos);
}

// Each case must still read as a store; only the own formats and the choice are checked, showing
// which faults drop the whole list back to the examples and which drop only the choice.
TEST(OwnFormatsFile, ReadRules) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> names;
        std::optional<std::uint64_t> chosen;
    };
    const std::vector<std::string> examples = EXAMPLES;
    const Case cases[] = {
        {"a file of an older version: the examples", R"({"format": "rgb"})", examples, {}},
        {"none left", R"({"own_formats": []})", {}, {}},
        {"one, chosen",
         R"({"own_formats": [{"id": 9, "name": "N", "template": "{r}"}], "own_format": 9})",
         {"N"},
         9},
        {"a choice of a format the file does not hold",
         R"({"own_formats": [{"id": 9, "name": "N", "template": "{r}"}], "own_format": 8})",
         {"N"},
         {}},
        {"a choice that is not a number", R"({"own_format": "4"})", examples, {}},
        {"not an array", R"({"own_formats": {"id": 1}})", examples, {}},
        {"an element without a template",
         R"({"own_formats": [{"id": 1, "name": "N"}]})",
         examples,
         {}},
        {"a repeated id",
         R"({"own_formats": [{"id": 1, "name": "N", "template": "{r}"},)"
         R"( {"id": 1, "name": "M", "template": "{g}"}]})",
         examples,
         {}},
        {"more than twenty",
         [] {
             // Builds 21 well-formed entries with ids 1 to 21, one past the limit, so only the
             // count can cause the fallback.
             std::string text = R"({"own_formats": [)";
             for (int i = 1; i <= 21; ++i) {
                 text += (i > 1 ? "," : "") + std::string(R"({"id": )") + std::to_string(i) +
                         R"(, "name": "N", "template": "{r}"})";
             }
             return text + "]}";
         }(),
         examples,
         {}},
    };
    for (const Case& c : cases) {
        const auto store = read_store_text(c.text);
        // A broken own_formats section or choice never makes the whole file unreadable.
        ASSERT_TRUE(store.has_value()) << c.name << ": the rest of the file stands";
        std::vector<std::string> got;
        for (const OwnFormat& format : store->own_formats) {
            got.push_back(format.name);
        }
        EXPECT_EQ(got, c.names) << c.name;
        // A choice survives only when it is a number naming a format the read list holds; an empty
        // list stays empty rather than becoming the examples.
        EXPECT_EQ(store->own_format, c.chosen) << c.name;
    }
}

}  // namespace
}  // namespace zelk
