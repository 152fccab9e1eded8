// POSIX-only: these cases take permissions away (and the capabilities with which root ignores
// them), limit the file size with setrlimit, and expect the errno codes of Linux.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <expected>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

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

}  // namespace
}  // namespace zelk
