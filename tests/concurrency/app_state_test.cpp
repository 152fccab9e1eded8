#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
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

constexpr int ROUNDS = 20;

// Every View is a consistent snapshot: newest first, no id twice, never over the limit.
void expect_consistent_view(const std::string& payload) {
    const auto view = nlohmann::json::parse(payload, nullptr, false);
    ASSERT_TRUE(view.is_object()) << payload;
    const auto& history = view["history"];
    ASSERT_LE(history.size(), HISTORY_LIMIT);
    for (std::size_t i = 1; i < history.size(); ++i) {
        ASSERT_GT(history[i - 1]["id"].get<std::uint64_t>(), history[i]["id"].get<std::uint64_t>());
    }
}

TEST(AppStateUnderLoad, PicksCommandsAndViewsFromSeveralThreads) {
    testing::TempDir dir;
    FakeDesktop desktop;
    desktop.set_loupe_default(Rgb{200, 100, 50});
    // Close to the limit, so that picks also trim while the others read and change.
    App app = testing::make_app(desktop, testing::make_store(dir.path() / "state.json", 190));

    std::atomic<std::size_t> command_views{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            start_pick(app);
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        // The UI thread: commands one after another.
        const char* formats[] = {R"({"format":"hex"})", R"({"format":"rgb"})",
                                 R"({"format":"hsl"})"};
        for (int i = 0; i < ROUNDS; ++i) {
            const std::string remove = R"({"id":)" + std::to_string(150 + i) + "}";
            // The picker reads the chosen format of one's own and its template while these
            // change them.
            const std::string choose = R"({"id":)" + std::to_string(1 + i % 6) + "}";
            const std::string edit = i % 2 == 0 ? R"({"id":2,"name":"N","template":"{r}"})"
                                                : R"({"id":2,"name":"M","template":"0x{HEX}"})";
            for (const auto& [name, args] :
                 {std::pair{"set_format", std::string(formats[i % 3])},
                  std::pair{"remove_entry", remove}, std::pair{"choose_format", choose},
                  std::pair{"edit_format", edit}}) {
                if (handle_command(app, name, args) == "null") {
                    ++command_views;
                }
            }
            const auto view = handle_command(app, "get_view", "{}");
            ASSERT_TRUE(view.has_value());
            expect_consistent_view(*view);
        }
    });
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                send_view(app);
                expect_consistent_view(view_json(build_view(*app.state)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    // Let every picker and upload worker finish before anything is checked or destroyed.
    ASSERT_TRUE(testing::wait_until_not_picking(app));
    const int picks = desktop.loupes_opened();
    ASSERT_TRUE(desktop.wait_for_loupes_closed(picks));
    const std::size_t expected = 2 * static_cast<std::size_t>(picks) + command_views + 2 * ROUNDS;
    ASSERT_TRUE(desktop.wait_for_events(expected));
    EXPECT_EQ(desktop.event_count(), expected);

    for (const auto& event : desktop.events()) {
        expect_consistent_view(event.payload);
    }
    std::lock_guard lock(app.state->store_lock);
    const Store& store = app.state->store;
    EXPECT_EQ(store.next_id, 190u + static_cast<std::uint64_t>(picks));
    EXPECT_EQ(command_views, 4u * ROUNDS);
    // Every change was saved under the lock, so the file holds the last state exactly.
    EXPECT_EQ(testing::read_file(store.path), store_text(store));
    EXPECT_EQ(desktop.clipboard_writes().size(), static_cast<std::size_t>(picks));
}

TEST(AppStateUnderLoad, TwoProcessesSavingTheSameFileLeaveOneCompleteFile) {
    // Two instances of the app share one state file; each save replaces it whole.
    testing::TempDir dir;
    const auto path = dir.path() / "state.json";
    Store first = testing::make_store(path, 200, Format::rgb);
    Store second = testing::make_store(path, 3, Format::hsl);
    const std::string texts[] = {store_text(first), store_text(second)};

    std::atomic<int> failures{0};
    auto save_often = [&](Store& store) {
        for (int i = 0; i < 20; ++i) {
            if (!save_store(store)) {
                ++failures;
            }
        }
    };
    std::thread one(save_often, std::ref(first));
    std::thread two(save_often, std::ref(second));
    one.join();
    two.join();

    EXPECT_EQ(failures, 0);
    const auto text = testing::read_file(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(*text == texts[0] || *text == texts[1]) << text->substr(0, 200);
    std::set<std::string> left;
    for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
        left.insert(item.path().filename().string());
    }
    EXPECT_EQ(left, std::set<std::string>{"state.json"});
}

}  // namespace
}  // namespace zelk
