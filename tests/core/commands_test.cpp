/*
 * Tests handle_command, which takes a command name and its JSON argument text and answers either a
 * result string or an error message. Each test builds an App on a FakeDesktop with a store whose
 * file sits in a temporary directory and whose history holds the ids 3, 2 and 1. The tests check
 * that bad arguments and unknown names change nothing. They check that a change saves the store,
 * sends one "state-changed" event carrying the view JSON and answers "null", and that a failed
 * save answers an error, keeps the change in memory and sends no event. pick_color answers at once
 * and ends later in two events, so pick tests wait for both before the fixture is torn down.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "temp_dir.h"
#include "test_app.h"
#include "view.h"

namespace zelk {
namespace {

using testing::FakeDesktop;
using testing::read_file;

// Shared fixture; the members at the bottom are declared dir, desktop, app, and that order is what
// lets the constructor build app from the other two.
class Commands : public ::testing::Test {
  protected:
    // dir and desktop are constructed before this initializer runs because they are declared
    // earlier; reordering the members would hand make_app unconstructed objects.
    Commands()
        : app(testing::make_app(desktop, testing::make_store(dir.path() / "state.json", 3))) {}

    // Points the store at a path that cannot be written, even by root: its parent is a file.
    void make_saves_fail() {
        const auto blocker = dir.path() / "blocker";
        std::ofstream(blocker) << "not a folder";
        // Only the live state's path changes, so the next save in this test targets
        // blocker/state.json and fails while the rest of the state stays as built.
        app.state->store.path = blocker / "state.json";
    }

    // Copies under store_lock so the test reads a whole store even while a pick's worker may be
    // writing it.
    Store store_copy() {
        std::lock_guard lock(app.state->store_lock);
        return app.state->store;
    }

    std::expected<std::string, std::string> run(std::string_view name, std::string_view args) {
        return handle_command(app, name, args);
    }

    // Picks through the command; a recorded pick ends with two Views, the picker's and the
    // upload run's, and the test waits for both so that no worker outlives it.
    void pick_and_wait(Rgb colour) {
        // Counting from the current total makes the wait below count only the events this pick
        // adds.
        const std::size_t before = desktop.event_count();
        // Queues the colour the fake loupe will return for the next pick.
        desktop.push_loupe(colour);
        // The command only starts the pick, so its answer is "null" before any colour is taken.
        ASSERT_EQ(run("pick_color", "{}"), "null");
        // Waits for the picker's event and the upload run's event; a failed wait ends the test
        // here.
        ASSERT_TRUE(desktop.wait_for_events(before + 2));
    }

    testing::TempDir dir;
    FakeDesktop desktop;
    App app;
};

// Every malformed argument must be refused with a message that names the command and, when one
// argument is at fault, that argument in double quotes.
TEST_F(Commands, ArgumentErrorsNameArgumentAndCommandAndChangeNothing) {
    struct Case {
        std::string command;
        std::string args;
        std::string argument;  // empty: the argument object itself is wrong
    };
    // Ids must be JSON integers in the uint64 range: -1, 1.5, "3", 1e2, 3.0, true and
    // 18446744073709551616 (one above the uint64 maximum) are refused, and the key is matched
    // case-sensitively ("ID"). Formats must match exactly, so "HEX" and "hex " fail. Cases with an
    // empty argument give text that is not a JSON object: an array, non-JSON, no text, a string
    // and a cut-off object.
    const Case cases[] = {
        {"set_format", R"({"format":"HEX"})", "format"},
        {"set_format", R"({"format":""})", "format"},
        {"set_format", R"({"format":3})", "format"},
        {"set_format", R"({"format":null})", "format"},
        {"set_format", R"({"format":"hex "})", "format"},
        {"set_format", R"({"format":"OKLCH"})", "format"},
        {"set_format", R"({})", "format"},
        {"remove_entry", R"({"id":-1})", "id"},
        {"remove_entry", R"({"id":1.5})", "id"},
        {"remove_entry", R"({"id":"3"})", "id"},
        {"remove_entry", R"({"id":1e2})", "id"},
        {"remove_entry", R"({"id":3.0})", "id"},
        {"remove_entry", R"({"id":true})", "id"},
        {"remove_entry", R"({"id":18446744073709551616})", "id"},
        {"remove_entry", R"({"ID":3})", "id"},
        {"remove_entry", R"({})", "id"},
        {"copy_text", R"({})", "text"},
        {"copy_text", R"({"text":5})", "text"},
        {"copy_text", R"({"text":null})", "text"},
        {"clear_history", R"([])", ""},
        {"clear_history", R"(not json)", ""},
        {"clear_history", R"()", ""},
        {"set_format", R"("rgb")", ""},
        {"pick_color", R"({"a":)", ""},
    };
    // Snapshot taken before any case so that the checks below see the combined effect of all of
    // them.
    const Store before = store_copy();
    for (const Case& c : cases) {
        const auto answer = run(c.command, c.args);
        ASSERT_FALSE(answer.has_value()) << c.command << " " << c.args;
        EXPECT_NE(answer.error().find(c.command), std::string::npos) << answer.error();
        if (!c.argument.empty()) {
            EXPECT_NE(answer.error().find('"' + c.argument + '"'), std::string::npos)
                << answer.error();
        }
    }
    EXPECT_EQ(store_copy().history, before.history);
    EXPECT_EQ(store_copy().format, before.format);
    // No state file means no case reached a save.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state.json"));
    EXPECT_EQ(desktop.calls(), std::vector<std::string>{});
    // The truncated pick_color arguments must not have started a pick.
    EXPECT_FALSE(app.state->picking);
}

// Names are matched exactly: the upper-case name, a trailing space and the empty name are all
// unknown, and the error quotes the name as given.
TEST_F(Commands, UnknownCommandsAreRejectedByName) {
    for (const char* name : {"GET_VIEW", "get_view ", "", "delete_everything"}) {
        const auto answer = run(name, "{}");
        ASSERT_FALSE(answer.has_value()) << name;
        EXPECT_NE(answer.error().find("unknown command \"" + std::string(name) + "\""),
                  std::string::npos)
            << answer.error();
    }
    EXPECT_EQ(desktop.calls(), std::vector<std::string>{});
}

// Each case gets its own directory, desktop and app so that cases cannot see each other's saves or
// events.
TEST_F(Commands, ChangesSaveSendOneViewAndAnswerNull) {
    struct Case {
        std::string command;
        std::string args;
        Format format;
        std::vector<std::uint64_t> ids;  // the history afterwards
    };
    // Extra keys are ignored, an id that no entry has (99 or the uint64 maximum) still counts as a
    // change, and -0 is read as an integer id that matches nothing, unlike -1.
    const Case cases[] = {
        {"set_format", R"({"format":"rgb"})", Format::rgb, {3, 2, 1}},
        {"set_format", R"({"format":"hsl"})", Format::hsl, {3, 2, 1}},
        {"set_format", R"({"format":"oklch"})", Format::oklch, {3, 2, 1}},
        // The current format: saved again and announced all the same.
        {"set_format", R"({"format":"hex"})", Format::hex, {3, 2, 1}},
        {"remove_entry", R"({"id":2})", Format::hex, {3, 1}},
        {"remove_entry", R"({"id":2,"extra":[1]})", Format::hex, {3, 1}},
        // No entry has it: the unchanged history is saved and announced.
        {"remove_entry", R"({"id":99})", Format::hex, {3, 2, 1}},
        {"remove_entry", R"({"id":18446744073709551615})", Format::hex, {3, 2, 1}},
        {"remove_entry", R"({"id":-0})", Format::hex, {3, 2, 1}},
        {"clear_history", R"({})", Format::hex, {}},
        {"clear_history", R"({"ignored":true})", Format::hex, {}},
    };
    for (const Case& c : cases) {
        testing::TempDir case_dir;
        FakeDesktop case_desktop;
        App case_app =
            testing::make_app(case_desktop, testing::make_store(case_dir.path() / "s", 3));

        const auto answer = handle_command(case_app, c.command, c.args);

        ASSERT_TRUE(answer.has_value()) << c.command << c.args << ": " << answer.error();
        EXPECT_EQ(*answer, "null");
        std::vector<std::uint64_t> ids;
        for (const Entry& entry : case_app.state->store.history) {
            ids.push_back(entry.id);
        }
        EXPECT_EQ(ids, c.ids) << c.command << c.args;
        EXPECT_EQ(case_app.state->store.format, c.format);
        // Removing or clearing entries leaves next_id at 3, so later picks do not reuse ids.
        EXPECT_EQ(case_app.state->store.next_id, 3u) << "ids given later continue";
        // The saved file must hold exactly the store as it is after the change.
        EXPECT_EQ(read_file(case_dir.path() / "s"), store_text(case_app.state->store));
        const auto events = case_desktop.events();
        ASSERT_EQ(events.size(), 1u) << c.command << c.args;
        EXPECT_EQ(events[0].name, "state-changed");
        // The event carries the view built from the state after the change.
        EXPECT_EQ(events[0].payload, view_json(build_view(*case_app.state)));
    }
}

// A save that fails must answer an error without rolling back the in-memory change and without
// announcing it.
TEST_F(Commands, FailedSaveAnswersItsErrorKeepsTheChangeAndSendsNoView) {
    struct Case {
        std::string command;
        std::string args;
        Format format;
        std::size_t entries;
    };
    const Case cases[] = {
        {"set_format", R"({"format":"rgb"})", Format::rgb, 3},
        {"remove_entry", R"({"id":3})", Format::hex, 2},
        {"clear_history", R"({})", Format::hex, 0},
    };
    for (const Case& c : cases) {
        testing::TempDir case_dir;
        FakeDesktop case_desktop;
        const auto blocker = case_dir.path() / "blocker";
        // A regular file named blocker makes blocker/state.json impossible to create, so every
        // save fails.
        std::ofstream(blocker) << "not a folder";
        App case_app =
            testing::make_app(case_desktop, testing::make_store(blocker / "state.json", 3));

        const auto answer = handle_command(case_app, c.command, c.args);

        ASSERT_FALSE(answer.has_value()) << c.command;
        EXPECT_FALSE(answer.error().empty());
        // The change stays in memory: rgb after set_format, 2 entries after removing id 3, 0 after
        // clear_history.
        EXPECT_EQ(case_app.state->store.format, c.format);
        EXPECT_EQ(case_app.state->store.history.size(), c.entries);
        EXPECT_EQ(case_desktop.event_count(), 0u) << c.command;
        // The blocking file must not be overwritten.
        EXPECT_EQ(read_file(blocker), "not a folder");
    }
}

// After a failed set_format the in-memory format is rgb, so the next pick copies the rgb text.
TEST_F(Commands, NextPickAfterAFailedSetFormatCopiesInTheNewFormat) {
    make_saves_fail();
    // Standard error is captured and thrown away around the pick, since its save also fails with
    // the path still blocked.
    ASSERT_FALSE(run("set_format", R"({"format":"rgb"})").has_value());
    ::testing::internal::CaptureStderr();

    pick_and_wait(Rgb{255, 0, 0});

    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(desktop.clipboard(), "rgb(255, 0, 0)");
}

// The id after a clear continues from 3 and gives 4; clearing does not restart the count.
TEST_F(Commands, ClearHistoryThenPickContinuesTheIds) {
    ASSERT_EQ(run("clear_history", "{}"), "null");

    pick_and_wait(Rgb{1, 2, 3});

    const Store store = store_copy();
    ASSERT_EQ(store.history.size(), 1u);
    EXPECT_EQ(store.history[0].id, 4u);
}

// get_view answers the current view, including the problem text, and must not send it as an event
// or touch the desktop.
TEST_F(Commands, GetViewAnswersTheViewAndSendsNothing) {
    app.state->problem = "a problem";
    const auto answer = run("get_view", "{}");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, view_json(build_view(*app.state)));
    EXPECT_EQ(desktop.calls(), std::vector<std::string>{});
}

TEST_F(Commands, CopyTextPutsExactlyTheTextOnTheClipboard) {
    // JSON decoding turns \" into a quote and keeps é as its two UTF-8 bytes C3 A9, as the
    // expected clipboard text spells out.
    const auto answer = run("copy_text", R"({"text":"hsl(236, 100%, 52%) \"é\""})");
    ASSERT_EQ(answer, "null");
    EXPECT_EQ(desktop.clipboard(), "hsl(236, 100%, 52%) \"\xC3\xA9\"");
    EXPECT_EQ(desktop.event_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state.json"));
}

// The clipboard's own error text is answered unchanged, and nothing is announced.
TEST_F(Commands, CopyTextFailureAnswersTheClipboardError) {
    desktop.set_clipboard_error("the clipboard is owned by nobody");
    const auto answer = run("copy_text", R"({"text":"#FFFFFF"})");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "the clipboard is owned by nobody");
    EXPECT_EQ(desktop.event_count(), 0u);
}

// hold_loupes keeps the first loupe open, so the second and third pick_color calls find a pick
// already running; they still answer "null" but open no loupe.
TEST_F(Commands, PickColorTwiceQuicklyOpensOneLoupe) {
    desktop.hold_loupes();
    // A pushed nullopt ends the pick with no colour, so closing the loupe records nothing and
    // sends no event.
    desktop.push_loupe(std::nullopt);
    EXPECT_EQ(run("pick_color", "{}"), "null");
    EXPECT_EQ(run("pick_color", "{}"), "null");
    ASSERT_TRUE(desktop.wait_for_loupes_opened(1));
    EXPECT_EQ(run("pick_color", "{}"), "null");

    desktop.release_loupes();
    ASSERT_TRUE(desktop.wait_for_loupes_closed(1));
    EXPECT_EQ(desktop.loupes_opened(), 1);
    EXPECT_EQ(desktop.event_count(), 0u);
}

// Runs once with a working browser and once with an open_url error; both must answer "null", open
// the account's dashboard URL once and leave no problem in the state.
TEST_F(Commands, OpenDashboardOpensTheUrlAndIgnoresAFailure) {
    for (const auto& error :
         {std::optional<std::string>{}, std::optional<std::string>{"no browser"}}) {
        FakeDesktop case_desktop;
        case_desktop.set_open_url_error(error);
        // Each run uses a fresh desktop and a copy of the fixture's store, so the two runs do not
        // share recorded URLs or events.
        App case_app = testing::make_app(case_desktop, store_copy());

        EXPECT_EQ(handle_command(case_app, "open_dashboard", "{}"), "null");
        EXPECT_EQ(case_desktop.opened_urls(),
                  std::vector<std::string>{case_app.account->cloud.dashboard_url});
        EXPECT_EQ(case_desktop.event_count(), 0u);
        EXPECT_FALSE(case_app.state->problem.has_value());
    }
}

}  // namespace
}  // namespace zelk
