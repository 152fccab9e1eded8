/*
 * Checks run_startup, which finds the data folder, registers the shortcut, loads the store and
 * makes the tray, in that order. It returns an App, or the text of the step that failed. A missing
 * data folder or a tray failure stops start-up. A shortcut that cannot be had does not stop it,
 * and is only recorded in the state the View shows.
 */
#include "startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "temp_dir.h"
#include "test_app.h"
#include "view.h"

namespace zelk {
namespace {

using testing::FakeDesktop;

// Writes the text as raw bytes, replacing whatever the file held.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Startup, FolderShortcutStoreStateTrayInThisOrder) {
    testing::TempDir dir;
    const auto path = dir.path() / "state.json";
    FakeDesktop desktop;
    desktop.set_data_folder(dir.path());
    // Which file content the store holds tells when it was loaded: after the shortcut was
    // registered and before the tray was made.
    const std::string loaded_text = store_text(testing::make_store(path, 2, Format::hsl));
    // The file holds 5 rgb picks before start-up, the 2 hsl picks once the shortcut is registered,
    // and "{}" once the tray is made, so only a load between those two steps yields loaded_text.
    write_text(path, store_text(testing::make_store(path, 5, Format::rgb)));
    desktop.set_hook("register_shortcut", [&] { write_text(path, loaded_text); });
    desktop.set_hook("create_tray", [&] { write_text(path, "{}"); });

    const auto app = run_startup(desktop, testing::offline_services());

    ASSERT_TRUE(app.has_value()) << app.error();
    EXPECT_EQ(desktop.calls(),
              (std::vector<std::string>{"data_folder", "register_shortcut", "create_tray"}));
    EXPECT_EQ(desktop.shortcuts(), std::vector<std::string>{"Alt+Shift+C"});
    // The App keeps a pointer to the desktop it was given, not a copy.
    EXPECT_EQ(app->desktop, &desktop);
    const AppState& state = *app->state;
    EXPECT_EQ(state.store.path, path);
    EXPECT_EQ(store_text(state.store), loaded_text);
    EXPECT_TRUE(state.shortcut_ok);
    EXPECT_TRUE(state.shortcut_offered);
    // With offline services no session comes back, and no sign-in, pick or problem is under way
    // after start-up.
    EXPECT_FALSE(state.session.has_value());
    EXPECT_FALSE(state.problem.has_value());
    EXPECT_FALSE(state.signing_in);
    EXPECT_FALSE(state.sign_in_cancelled);
    EXPECT_FALSE(state.picking);
}

TEST(Startup, FirstStartWritesNothingAndCreatesNoFolder) {
    testing::TempDir dir;
    const auto folder = dir.path() / "data" / "app.zelk.colorzelk";
    FakeDesktop desktop;
    desktop.set_data_folder(folder);

    const auto app = run_startup(desktop, testing::offline_services());

    ASSERT_TRUE(app.has_value()) << app.error();
    // The data folder lies two levels below a folder that does not exist, and loading a missing
    // file must create neither of them.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
    EXPECT_EQ(desktop.event_count(), 0u) << "the page asks for its first View itself";
    // The formats of one's own are the examples, none chosen (the View's test shows them).
    EXPECT_TRUE(view_json(build_view(*app->state))
                    .starts_with(R"({"format":"hex","shortcut":"Alt+Shift+C","shortcutOk":true,)"
                                 R"("shortcutOffered":true,"account":{"state":"signedOut",)"
                                 R"("email":"","waiting":0,"problem":null},"history":[],)"
                                 R"("ownFormats":[{"id":1,"name":"HEX without #",)"));
    EXPECT_EQ(app->state->store.own_formats, default_own_formats());
    EXPECT_FALSE(app->state->store.own_format.has_value());
    // With no file the store starts from nothing: the id counter at zero, the default own formats,
    // and none of them chosen.
    EXPECT_EQ(app->state->store.next_id, 0u);
}

TEST(Startup, ShortcutNotOursStillStartsAndTellsWhy) {
    // A key that another program holds, and a desktop that gives apps no shortcut at all.
    const struct {
        ShortcutRegistration result;
        bool offered;
    } cases[] = {{ShortcutRegistration::taken, true}, {ShortcutRegistration::not_offered, false}};
    for (const auto& c : cases) {
        testing::TempDir dir;
        FakeDesktop desktop;
        desktop.set_data_folder(dir.path());
        desktop.set_shortcut_result(c.result);

        const auto app = run_startup(desktop, testing::offline_services());

        ASSERT_TRUE(app.has_value()) << app.error();
        EXPECT_FALSE(app->state->shortcut_ok);
        EXPECT_EQ(app->state->shortcut_offered, c.offered);
        const View view = build_view(*app->state);
        EXPECT_FALSE(view.shortcut_ok);
        EXPECT_EQ(view.shortcut_offered, c.offered);
        // The View still carries the key text even though the key was not registered.
        EXPECT_EQ(view.shortcut, "Alt+Shift+C");
        EXPECT_EQ(desktop.calls(),
                  (std::vector<std::string>{"data_folder", "register_shortcut", "create_tray"}));
    }
}

TEST(Startup, NoDataFolderStopsBeforeAnythingElse) {
    FakeDesktop desktop;
    desktop.set_data_folder(std::unexpected(std::string("HOME is not set")));

    const auto app = run_startup(desktop, testing::offline_services());

    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error(), "HOME is not set");
    // The error text is passed through unchanged, and no later step runs.
    EXPECT_EQ(desktop.calls(), std::vector<std::string>{"data_folder"});
}

TEST(Startup, TrayFailureStopsStartUpWithItsText) {
    testing::TempDir dir;
    FakeDesktop desktop;
    desktop.set_data_folder(dir.path());
    desktop.set_tray_result(std::unexpected(std::string("no notification area")));

    const auto app = run_startup(desktop, testing::offline_services());

    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error(), "no notification area");
    // The tray fails after the store is loaded, yet nothing was written to the data folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace zelk
