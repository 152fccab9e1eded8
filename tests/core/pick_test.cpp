/*
 * Drives the pick flow end to end against a fake desktop: start_pick opens a loupe, and a chosen
 * colour is added to the history, saved, copied in the current format and announced to the page.
 * Hooks on the fake desktop run inside its calls, so tests can look at the lock, the file and the
 * event count at the moment of the clipboard write. Workers run on their own threads. Each test
 * therefore waits on the fake desktop's event or loupe counts before checking anything, and reads
 * the shared store only under its lock.
 */
#include "pick.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "fake_desktop.h"
#include "temp_dir.h"
#include "test_app.h"
#include "view.h"
#include "worker.h"

namespace zelk {
namespace {

using testing::FakeDesktop;
using testing::read_file;

// Lists the ids of a history in its stored order, newest first, so whole histories can be compared
// by id.
std::vector<std::uint64_t> ids_of(const std::vector<Entry>& history) {
    std::vector<std::uint64_t> ids;
    for (const Entry& entry : history) {
        ids.push_back(entry.id);
    }
    return ids;
}

class Pick : public ::testing::Test {
  protected:
    // The store starts with 41 picks, so the first new pick gets id 42 and the history grows to 42
    // entries. app is built from dir and desktop, which are declared before it and so are ready
    // first.
    Pick() : app(testing::make_app(desktop, testing::make_store(dir.path() / "state.json", 41))) {}

    // A recorded pick ends with two Views: the picker's and its upload run's.
    void pick_and_wait(std::optional<Rgb> colour) {
        const std::size_t before = desktop.event_count();
        desktop.push_loupe(colour);
        start_pick(app);
        // Counting from before the request keeps earlier events, such as those of an earlier pick,
        // from satisfying the wait.
        ASSERT_TRUE(desktop.wait_for_events(before + 2));
    }

    Store store_copy() {
        // Workers change the store under this lock, so the copy is taken under it too.
        std::lock_guard lock(app.state->store_lock);
        return app.state->store;
    }

    testing::TempDir dir;
    FakeDesktop desktop;
    App app;
};

TEST_F(Pick, CopiesTheOklchCodeWhenThatIsChosen) {
    app.state->store.format = Format::oklch;
    pick_and_wait(Rgb{255, 0, 0});
    EXPECT_EQ(desktop.clipboard(), "oklch(62.8% 0.25768 29.234)");
}

TEST_F(Pick, RecordsSavesCopiesThenAnnouncesThenUploads) {
    app.state->store.format = Format::rgb;
    const auto path = dir.path() / "state.json";
    bool lock_was_free = false;
    std::optional<Store> file_at_copy;
    // Starts at a value the hook would never set, so a hook that never ran cannot pass the check
    // that no event preceded the copy.
    std::size_t events_at_copy = 99;
    desktop.set_hook("write_clipboard", [&] {
        // The store lock is released before the clipboard and the file is already written.
        std::unique_lock lock(app.state->store_lock, std::try_to_lock);
        lock_was_free = lock.owns_lock();
        file_at_copy = load_store(path);
        events_at_copy = desktop.event_count();
    });

    pick_and_wait(Rgb{255, 0, 0});

    EXPECT_EQ(desktop.calls(),
              (std::vector<std::string>{"run_loupe", "write_clipboard", "emit", "emit"}));
    EXPECT_TRUE(lock_was_free);
    // No event had been sent when the clipboard was written: the page hears of the pick only after
    // the copy, and the upload run's View follows.
    EXPECT_EQ(events_at_copy, 0u);
    ASSERT_TRUE(file_at_copy.has_value());
    ASSERT_EQ(file_at_copy->history.size(), 42u);
    EXPECT_EQ(file_at_copy->history[0].id, 42u);
    EXPECT_EQ(file_at_copy->history[0].color, (Rgb{255, 0, 0}));
    EXPECT_EQ(desktop.clipboard(), "rgb(255, 0, 0)");

    const Store store = store_copy();
    EXPECT_EQ(store.next_id, 42u);
    EXPECT_EQ(store.history[0].id, 42u);
    EXPECT_FALSE(store.history[0].synced);
    // The file on disk is byte for byte what store_text makes of the store in memory, and the new
    // pick is not yet marked synced.
    EXPECT_EQ(read_file(path), store_text(store));

    const auto events = desktop.events();
    const auto view = nlohmann::json::parse(events[0].payload);
    EXPECT_EQ(events[0].name, "state-changed");
    EXPECT_EQ(view["history"][0]["id"], 42u);
    EXPECT_EQ(view["history"][0]["rgb"], "rgb(255, 0, 0)");
    EXPECT_EQ(view["history"].size(), 42u);
    EXPECT_FALSE(app.state->picking);
}

TEST_F(Pick, CancelLeavesEverythingUntouched) {
    const Store before = store_copy();
    desktop.push_loupe(std::nullopt);
    start_pick(app);
    // A cancel emits no event, so the test waits for the loupe to close and for the picking flag
    // to drop instead.
    ASSERT_TRUE(desktop.wait_for_loupes_closed(1));
    ASSERT_TRUE(testing::wait_until_not_picking(app));

    EXPECT_EQ(store_text(store_copy()), store_text(before));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state.json"));
    EXPECT_EQ(desktop.calls(), std::vector<std::string>{"run_loupe"});

    // The flag is free again: the next request opens a loupe.
    pick_and_wait(Rgb{0, 0, 0});
    EXPECT_EQ(desktop.loupes_opened(), 2);
}

TEST_F(Pick, FormatChangedWhileTheLoupeIsOpenIsTheOneCopied) {
    desktop.hold_loupes();
    desktop.push_loupe(Rgb{255, 0, 0});
    start_pick(app);
    // The loupe is held open, so the format change lands between opening it and getting the
    // colour.
    ASSERT_TRUE(desktop.wait_for_loupes_opened(1));

    ASSERT_EQ(handle_command(app, "set_format", R"({"format":"hsl"})"), "null");
    desktop.release_loupes();
    ASSERT_TRUE(desktop.wait_for_events(3));

    // The copied text shows that the format is read after the loupe returns, not when the pick
    // starts.
    EXPECT_EQ(desktop.clipboard(), "hsl(0, 100%, 50%)");
}

TEST_F(Pick, SaveFailureStillCopiesAndShowsAndSaysSoOnStandardError) {
    const auto blocker = dir.path() / "blocker";
    std::ofstream(blocker) << "not a folder";
    // A regular file stands where the state file's folder should be, so the save cannot create its
    // folder and fails.
    app.state->store.path = blocker / "state.json";
    ::testing::internal::CaptureStderr();

    pick_and_wait(Rgb{10, 27, 255});

    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("could not save history: ", 0), 0u) << err;
    // The error is a single line: its only newline is the last character.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    // The default format copies upper-case hex: 10, 27, 255 give #0A1BFF.
    EXPECT_EQ(desktop.clipboard(), "#0A1BFF");
    EXPECT_EQ(store_copy().history[0].id, 42u);
    const auto view = nlohmann::json::parse(desktop.events()[0].payload);
    EXPECT_EQ(view["history"][0]["hex"], "#0A1BFF");
    EXPECT_EQ(read_file(blocker), "not a folder");
}

TEST_F(Pick, ClipboardFailureStillRecordsSavesAndShows) {
    desktop.set_clipboard_error("no clipboard owner");
    ::testing::internal::CaptureStderr();

    pick_and_wait(Rgb{1, 2, 3});

    // The clipboard message is written exactly once, and the write was still attempted with the
    // hex text.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "could not copy to the clipboard: no clipboard owner\n");
    EXPECT_EQ(desktop.clipboard_writes(), std::vector<std::string>{"#010203"});
    EXPECT_EQ(load_store(dir.path() / "state.json").history[0].id, 42u);
    const auto view = nlohmann::json::parse(desktop.events()[0].payload);
    EXPECT_EQ(view["history"][0]["id"], 42u);
}

TEST_F(Pick, TheTwoHundredAndFirstPickDropsTheOldestBeforeTheWrite) {
    // 200 stored picks fill the history, so one more pick must drop one entry. The hook reads the
    // file at the copy to show the drop happened before saving.
    app.state->store = testing::make_store(dir.path() / "state.json", 200);
    std::optional<Store> file_at_copy;
    desktop.set_hook("write_clipboard",
                     [&] { file_at_copy = load_store(dir.path() / "state.json"); });

    pick_and_wait(Rgb{9, 9, 9});

    ASSERT_TRUE(file_at_copy.has_value());
    const auto ids = ids_of(file_at_copy->history);
    ASSERT_EQ(ids.size(), 200u);
    EXPECT_EQ(ids.front(), 201u);
    // The oldest entry, id 1, is gone and the new pick, id 201, leads; memory and file hold the
    // same 200 ids.
    EXPECT_EQ(ids.back(), 2u);
    EXPECT_EQ(ids_of(store_copy().history), ids);
    EXPECT_EQ(nlohmann::json::parse(desktop.events()[0].payload)["history"].size(), 200u);
}

TEST_F(Pick, RequestsWhileALoupeIsOpenAreDropped) {
    desktop.hold_loupes();
    desktop.push_loupe(Rgb{5, 5, 5});
    start_pick(app);
    // Two requests come before the loupe is even open and a third while it is open; each is
    // dropped while the picking flag is set.
    start_pick(app);
    ASSERT_TRUE(desktop.wait_for_loupes_opened(1));
    start_pick(app);
    EXPECT_TRUE(app.state->picking);

    desktop.release_loupes();
    ASSERT_TRUE(desktop.wait_for_events(2));

    EXPECT_EQ(desktop.loupes_opened(), 1);
    EXPECT_EQ(store_copy().history.size(), 42u);
}

// A pick that could not open is told, on the page and in a notification, and changes nothing
// else; a cancel stays quiet whatever came before it, and a pick that works clears the
// sentence.
TEST(PickFailure, IsToldOnceAndNeverLooksLikeACancel) {
    const std::string no_shot = "no screenshot here; install a portal backend";
    const std::string no_tool = "the screenshot tool is missing; install it";
    struct Case {
        std::string name;
        std::vector<LoupeOutcome> loupes;
        std::vector<std::string> told;     // notification bodies, in order
        std::optional<std::string> shown;  // the page's sentence in the View after the last
        std::vector<std::string> calls;
        std::size_t recorded;  // picks in the history afterwards
    };
    // Each case runs its loupes in turn on a fresh app with three stored picks. A failure emits a
    // View and then sends one notification. A later cancel adds neither and keeps the sentence,
    // and a later success clears it.
    const std::vector<Case> cases = {
        {"failed", {loupe_failed(no_shot)}, {no_shot}, no_shot, {"run_loupe", "emit", "notify"}, 0},
        {"failed then cancelled",
         {loupe_failed(no_shot), loupe_cancelled()},
         {no_shot},
         no_shot,
         {"run_loupe", "emit", "notify", "run_loupe"},
         0},
        {"failed twice, for two reasons",
         {loupe_failed(no_shot), loupe_failed(no_tool)},
         {no_shot, no_tool},
         no_tool,
         {"run_loupe", "emit", "notify", "run_loupe", "emit", "notify"},
         0},
        {"failed then picked",
         {loupe_failed(no_tool), loupe_picked(Rgb{1, 2, 3})},
         {no_tool},
         std::nullopt,
         {"run_loupe", "emit", "notify", "run_loupe", "write_clipboard", "emit", "emit"},
         1},
        {"cancelled", {loupe_cancelled()}, {}, std::nullopt, {"run_loupe"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        FakeDesktop desktop;
        App app = testing::make_app(desktop, testing::make_store(dir.path() / "state.json", 3));
        for (const LoupeOutcome& loupe : c.loupes) {
            desktop.push_loupe_outcome(loupe);
            start_pick(app);
            ASSERT_TRUE(wait_for_workers(FakeDesktop::WORKERS_LIMIT));
        }
        EXPECT_EQ(desktop.calls(), c.calls);
        std::vector<std::string> told;
        for (const auto& [summary, body] : desktop.notifications()) {
            EXPECT_EQ(summary, PICK_FAILED_SUMMARY);
            told.push_back(body);
        }
        EXPECT_EQ(told, c.told);
        const auto view = nlohmann::json::parse(view_json(build_view(*app.state)));
        if (c.shown) {
            EXPECT_EQ(view["pickProblem"], *c.shown);
        } else {
            EXPECT_TRUE(view["pickProblem"].is_null());
        }
        // Only a pick that worked writes the history.
        EXPECT_EQ(view["history"].size(), 3 + c.recorded);
        // The state file exists only when some pick was recorded, since a failure or a cancel
        // saves nothing.
        EXPECT_EQ(std::filesystem::exists(dir.path() / "state.json"), c.recorded > 0);
        EXPECT_EQ(desktop.clipboard_writes().size(), c.recorded);
        if (!desktop.events().empty()) {
            // The page learns the sentence in the View sent with the failure.
            const auto first = nlohmann::json::parse(desktop.events()[0].payload);
            EXPECT_EQ(first["pickProblem"],
                      c.told.empty() ? nlohmann::json() : nlohmann::json(c.told[0]));
        }
    }
}

}  // namespace
}  // namespace zelk
