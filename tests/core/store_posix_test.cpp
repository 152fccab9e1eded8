// POSIX-only: these cases take permissions away (and the capabilities with which root ignores
// them), limit the file size with setrlimit, expect the errno codes of Linux, kill saving
// processes, and save through symbolic links and permission bits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "store.h"
#include "store_fixture.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace testing::store_fixture;

// Root passes every permission check; for the calling thread only, the two capabilities that
// allow it are dropped until the guard ends.
class WithoutPermissionOverride {
  public:
    WithoutPermissionOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride() {
        if (dropped_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

TEST(SaveStore, ReadOnlyFolderFailsWithTheSystemErrorAndKeepsTheOldFile) {
    TempFolder folder;
    write_file(folder.state(), full_file);
    Store store = load_store(folder.state());
    ASSERT_TRUE(add_entry(store, {1, 2, 3}).has_value());

    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    std::expected<void, std::string> saved;
    {
        WithoutPermissionOverride guard;
        if (std::ofstream(folder.path() / "probe").is_open()) {
            fs::permissions(folder.path(), fs::perms::owner_all);
            GTEST_SKIP() << "permission checks cannot be enforced here";
        }
        saved = save_store(store);
    }
    fs::permissions(folder.path(), fs::perms::owner_all);

    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(),
              "could not write " + folder.state().string() + ": Permission denied (os error 13)");
    EXPECT_EQ(read_file(folder.state()), full_file);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"state.json"});
    // The change stays in memory for the next save.
    EXPECT_EQ(store.history.size(), 3u);
    ASSERT_TRUE(save_store(store).has_value());
    EXPECT_EQ(load_store(folder.state()).history, store.history);
}

TEST(SaveStore, FailureInTheMiddleOfTheWriteLeavesThePreviousFile) {
    TempFolder folder;
    write_file(folder.state(), full_file);
    Store store = store_of(50);
    store.path = folder.state();

    // A file size limit makes the write stop part-way, as a full disk would.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto saved = save_store(store);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(),
              "could not write " + folder.state().string() + ": File too large (os error 27)");
    EXPECT_EQ(read_file(folder.state()), full_file);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"state.json"});
}

TEST(SaveStore, FolderThatCannotBeMadeGivesTheNotAFolderError) {
    TempFolder folder;
    write_file(folder.path() / "blocker", "a file, not a folder");
    Store store;
    store.path = folder.path() / "blocker" / "app" / "state.json";
    const auto saved = save_store(store);
    ASSERT_FALSE(saved.has_value());
    EXPECT_THAT(saved.error(), HasSubstr("could not create the folder " +
                                         (folder.path() / "blocker" / "app").string() + ": "));
    EXPECT_THAT(saved.error(), HasSubstr("(os error 20)"));
}

TEST(SaveStore, KeepsAFileItWasNotAllowedToRead) {
    TempFolder folder;
    write_file(folder.state(), full_file);
    fs::permissions(folder.state(), fs::perms::none);
    Store store;
    {
        WithoutPermissionOverride guard;
        if (std::ifstream(folder.state()).is_open()) {
            GTEST_SKIP() << "permission checks cannot be enforced here";
        }
        store = load_store(folder.state());
    }
    EXPECT_TRUE(store.keep_unreadable);
    EXPECT_TRUE(store.history.empty());
    ASSERT_TRUE(save_store(store).has_value());
    fs::permissions(folder.path() / "state.json.unreadable", fs::perms::owner_read);
    EXPECT_EQ(read_file(folder.path() / "state.json.unreadable"), full_file);
}

// ---- Saves killed part-way -----------------------------------------------------------------

std::set<std::string> temp_files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const std::string& name : names_in(folder)) {
        if (name.starts_with("state.json.tmp-")) {
            names.insert(name);
        }
    }
    return names;
}

struct Killed {
    std::uint64_t saves = 0;   // the saves it reported finished
    bool by_the_kill = false;  // and not by a failure of its own
};

// A child process adds a pick and saves, again and again, reporting each finished save with
// one byte; it is killed at a random moment after its first few saves. With `mid_save`, the
// moment is one when it has a temporary file of its own: it is stopped at random moments and
// let go on until one is (at most a few thousand tries), so the kill leaves that file behind.
Killed save_until_killed(const fs::path& state, std::mt19937& random, bool mid_save = false) {
    int report[2];
    if (::pipe(report) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        Store store = load_store(state);
        for (std::uint8_t shade = 0;; ++shade) {
            if (!add_entry(store, {shade, 0, 0}) || !save_store(store) ||
                ::write(report[1], "s", 1) != 1) {
                ::_exit(1);
            }
        }
    }
    ::close(report[1]);
    Killed killed;
    char byte = 0;
    const auto first_saves = std::uniform_int_distribution<std::uint64_t>(1, 3)(random);
    while (child > 0 && killed.saves < first_saves && ::read(report[0], &byte, 1) == 1) {
        ++killed.saves;
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    const std::size_t before = temp_files_in(state.parent_path()).size();
    for (int tries = 0; child > 0 && mid_save && tries < 5000; ++tries) {
        int status = 0;
        if (::kill(child, SIGSTOP) != 0 || ::waitpid(child, &status, WUNTRACED) != child ||
            !WIFSTOPPED(status)) {
            break;
        }
        if (temp_files_in(state.parent_path()).size() > before) {
            break;  // killed while stopped
        }
        ::kill(child, SIGCONT);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 300)(random)));
    }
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

TEST(LoadStore, SavesKilledPartWayLoseNothingAndTheirLeftoversGoOnceStale) {
    TempFolder folder;
    Store first = store_of(3);
    first.path = folder.state();
    ASSERT_TRUE(save_store(first).has_value());
    std::mt19937 random(std::random_device{}());
    std::uint64_t next_id = first.next_id;
    std::set<std::string> left;

    // Some kills land between a save's making of its temporary file and the rename, how many
    // depends on the machine; after the random ones, kills at such moments until at least two
    // such files were left.
    for (int round = 0; round < 100 || (left.size() < 2 && round < 110); ++round) {
        const Killed killed = save_until_killed(folder.state(), random, round >= 100);
        ASSERT_TRUE(killed.by_the_kill) << "round " << round;
        // Never a broken file, and it holds every save reported finished (and perhaps the one
        // that was renamed into place just before the kill).
        const auto saved = read_store_text(read_file(folder.state()));
        ASSERT_TRUE(saved.has_value()) << "round " << round;
        EXPECT_GE(saved->next_id, next_id + killed.saves) << "round " << round;
        EXPECT_LE(saved->next_id, next_id + killed.saves + 1) << "round " << round;
        next_id = saved->next_id;
        left = temp_files_in(folder.path());
    }
    ASSERT_GE(left.size(), 2u);

    // A minute passes for all but one of them, which a copy still running could be writing.
    const std::string fresh = *left.rbegin();
    for (const std::string& name : left) {
        if (name != fresh) {
            fs::last_write_time(folder.path() / name,
                                fs::file_time_type::clock::now() - std::chrono::minutes(2));
        }
    }

    const Store loaded = load_store(folder.state());

    EXPECT_EQ(loaded.next_id, next_id);
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"state.json", fresh}));
}

// ---- Links and permission bits -------------------------------------------------------------

// A state file in folder/app, and where the links lead: folder/dotfiles/colours.json.
struct LinkedCase {
    const char* name;
    enum class Link { None, Relative, Absolute, Chain } link;
    std::optional<fs::perms> old_bits;  // nothing: no file there yet
    fs::perms new_bits;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const LinkedCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveThrough : public ::testing::TestWithParam<LinkedCase> {};

constexpr fs::perms bits(unsigned mode) {
    return static_cast<fs::perms>(mode);
}

TEST_P(SaveThrough, ReplacesTheFileBehindTheLinkAndKeepsItsBits) {
    const LinkedCase& c = GetParam();
    TempFolder folder;
    const fs::path app = folder.path() / "app";
    const fs::path dotfiles = folder.path() / "dotfiles";
    fs::create_directories(app);
    fs::create_directories(dotfiles);
    const fs::path state = app / "state.json";
    const fs::path file = c.link == LinkedCase::Link::None ? state : dotfiles / "colours.json";
    if (c.old_bits) {
        write_file(file, full_file);
        fs::permissions(file, *c.old_bits);
    }
    std::optional<fs::path> link_text;
    switch (c.link) {
        case LinkedCase::Link::None:
            break;
        case LinkedCase::Link::Relative:
            link_text = fs::path("../dotfiles/colours.json");
            break;
        case LinkedCase::Link::Absolute:
            link_text = file;
            break;
        case LinkedCase::Link::Chain:
            // app/state.json -> middle/state.json -> dotfiles/colours.json
            fs::create_directories(folder.path() / "middle");
            fs::create_symlink(file, folder.path() / "middle" / "state.json");
            link_text = fs::path("../middle/state.json");
            break;
    }
    if (link_text) {
        fs::create_symlink(*link_text, state);
    }

    Store store = load_store(state);
    EXPECT_EQ(store.history.size(), c.old_bits ? 2u : 0u);
    EXPECT_FALSE(store.keep_unreadable);
    ASSERT_TRUE(add_entry(store, {1, 2, 3}).has_value());
    ASSERT_TRUE(save_store(store).has_value());

    // The link is still the same link, and the new history is in the file behind it.
    if (link_text) {
        ASSERT_TRUE(fs::is_symlink(state));
        EXPECT_EQ(fs::read_symlink(state), *link_text);
    }
    EXPECT_EQ(read_file(file), store_text(store));
    EXPECT_EQ(load_store(state).history, store.history);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, c.new_bits);
    // No temporary file stayed in either folder.
    EXPECT_EQ(names_in(app), std::set<std::string>{"state.json"});
    if (c.link != LinkedCase::Link::None) {
        EXPECT_EQ(names_in(dotfiles), std::set<std::string>{"colours.json"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveThrough,
    ::testing::Values(
        LinkedCase{"NewFile", LinkedCase::Link::None, std::nullopt, bits(0600)},
        LinkedCase{"ReadableByAll", LinkedCase::Link::None, bits(0644), bits(0644)},
        LinkedCase{"ReadableByTheGroup", LinkedCase::Link::None, bits(0640), bits(0640)},
        // The owner must be able to read and write the history next time.
        LinkedCase{"ReadOnly", LinkedCase::Link::None, bits(0444), bits(0644)},
        LinkedCase{"RelativeLink", LinkedCase::Link::Relative, bits(0644), bits(0644)},
        LinkedCase{"AbsoluteLink", LinkedCase::Link::Absolute, bits(0600), bits(0600)},
        LinkedCase{"ChainOfLinks", LinkedCase::Link::Chain, bits(0664), bits(0664)},
        LinkedCase{"LinkToNothingYet", LinkedCase::Link::Relative, std::nullopt, bits(0600)}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SaveStore, KeepsAnUnreadableLinkedFileBesideItsTarget) {
    TempFolder folder;
    fs::create_directories(folder.path() / "dotfiles");
    const fs::path file = folder.path() / "dotfiles" / "colours.json";
    write_file(file, "{ \"history\": [ {");
    fs::create_symlink("dotfiles/colours.json", folder.state());

    Store store = load_store(folder.state());
    EXPECT_TRUE(store.keep_unreadable);
    ASSERT_TRUE(add_entry(store, {4, 5, 6}).has_value());
    ASSERT_TRUE(save_store(store).has_value());

    EXPECT_TRUE(fs::is_symlink(folder.state()));
    EXPECT_EQ(read_file(file), store_text(store));
    EXPECT_EQ(read_file(folder.path() / "dotfiles" / "colours.json.unreadable"),
              "{ \"history\": [ {");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"dotfiles", "state.json"}));
}

TEST(SaveStore, LinksInACircleFailWithTheLoopError) {
    TempFolder folder;
    fs::create_symlink("other.json", folder.state());
    fs::create_symlink("state.json", folder.path() / "other.json");
    Store store = load_store(folder.state());
    ASSERT_TRUE(add_entry(store, {7, 8, 9}).has_value());

    const auto saved = save_store(store);

    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "could not replace " + folder.state().string() +
                                 ": Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(fs::is_symlink(folder.state()));
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"other.json", "state.json"}));
}

TEST(LoadStore, RemovesStaleTemporaryFilesBesideTheLinkedFile) {
    TempFolder folder;
    fs::create_directories(folder.path() / "dotfiles");
    const fs::path dotfiles = folder.path() / "dotfiles";
    write_file(dotfiles / "colours.json", full_file);
    fs::create_symlink(dotfiles / "colours.json", folder.state());
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const char* name : {"colours.json.tmp-a1B2c3", "colours.json.tmp-fresh1"}) {
        write_file(dotfiles / name, "{");
    }
    fs::last_write_time(dotfiles / "colours.json.tmp-a1B2c3", old);

    EXPECT_EQ(load_store(folder.state()).history.size(), 2u);

    EXPECT_EQ(names_in(dotfiles),
              (std::set<std::string>{"colours.json", "colours.json.tmp-fresh1"}));
}

}  // namespace
}  // namespace zelk
