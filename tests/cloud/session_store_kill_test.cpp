// POSIX-only: processes saving sessions are killed (SIGKILL) at random moments. The entries
// live in files, one per entry, each replaced whole by a rename, as a password store replaces
// an item whole; what is tested is the order of the saves' writes and deletes.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "zelk_cloud/entry_store.h"
#include "zelk_cloud/session_store.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

class FileEntryStore final : public EntryStore {
  public:
    explicit FileEntryStore(fs::path folder) : folder_(std::move(folder)) {}

    std::optional<std::string> read_entry(std::string_view user) override {
        std::ifstream in(folder_ / std::string(user), std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::expected<void, std::string> write_entry(std::string_view user,
                                                 std::string_view text) override {
        const fs::path temporary = folder_ / (std::string(user) + ".tmp");
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            if (!out.flush()) {
                return std::unexpected(std::string("not written"));
            }
        }
        std::error_code error;
        fs::rename(temporary, folder_ / std::string(user), error);
        if (error) {
            return std::unexpected(error.message());
        }
        return {};
    }
    void delete_entry(std::string_view user) override {
        std::error_code ignored;
        fs::remove(folder_ / std::string(user), ignored);
    }

  private:
    fs::path folder_;
};

// The i-th session of a run of saves: its number, then one letter up to a length that changes
// from save to save, so that every replacement of a whole text or of pieces by either comes.
std::string numbered_session(std::size_t i) {
    constexpr std::size_t lengths[] = {300, 2500, 1500, 4200, 900, 3100, 1200};
    std::string text = std::to_string(i) + ":";
    text.resize(lengths[i % std::size(lengths)], static_cast<char>('a' + i % 26));
    return text;
}

// The number of a stored numbered session; nothing when the text is not one, whole.
std::optional<std::size_t> session_number(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::size_t number = 0;
    std::istringstream in(*text);
    if (!(in >> number) || *text != numbered_session(number)) {
        return std::nullopt;
    }
    return number;
}

struct Killed {
    std::size_t saves = 0;     // the saves it reported finished
    bool by_the_kill = false;  // and not by a failure of its own
};

// A child process saves numbered sessions from `first` on, reporting each finished save with
// one byte; it is killed at a random moment after its first few saves.
Killed save_until_killed(const fs::path& folder, std::size_t first, std::mt19937& random) {
    int report[2];
    if (::pipe(report) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        FileEntryStore store(folder);
        for (std::size_t i = first;; ++i) {
            if (!save_session(store, numbered_session(i)) || ::write(report[1], "s", 1) != 1) {
                ::_exit(1);
            }
        }
    }
    ::close(report[1]);
    Killed killed;
    char byte = 0;
    const auto first_saves = std::uniform_int_distribution<std::size_t>(1, 3)(random);
    while (child > 0 && killed.saves < first_saves && ::read(report[0], &byte, 1) == 1) {
        ++killed.saves;
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    if (child > 0) {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        killed.by_the_kill = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    while (::read(report[0], &byte, 1) == 1) {
        ++killed.saves;
    }
    ::close(report[0]);
    return killed;
}

TEST(SaveSessionKilled, AKillAtAnyMomentLeavesTheLastSessionOrTheOneBeingSaved) {
    char pattern[] = "/tmp/zelk-sessions-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    FileEntryStore store(folder);
    ASSERT_TRUE(save_session(store, numbered_session(0)).has_value());
    std::mt19937 random(std::random_device{}());
    std::size_t last = 0;
    for (int round = 0; round < 100; ++round) {
        const Killed killed = save_until_killed(folder, last + 1, random);
        ASSERT_TRUE(killed.by_the_kill) << "round " << round;
        // Never nothing, never a mix: the last save reported, or the one after it (written
        // just before the kill).
        const auto number = session_number(load_session(store));
        ASSERT_TRUE(number.has_value()) << "round " << round;
        EXPECT_GE(*number, last + killed.saves) << "round " << round;
        EXPECT_LE(*number, last + killed.saves + 1) << "round " << round;
        last = *number;
    }
    // The next save leaves the layout every version reads, with no staged copy.
    ASSERT_TRUE(save_session(store, "done").has_value());
    EXPECT_EQ(store.read_entry("session"), "done");
    EXPECT_EQ(store.read_entry("session.next"), std::nullopt);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace zelk
