// The state file on Windows: load_store and save_store through the Win32 file calls.
//
// This executable has its own main: started with --save-often it is the second writer of
// the two-process test instead of a test run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "atomic_file.h"
#include "store.h"
#include "system_error.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// A fresh folder under the temp folder, named with the given UTF-8 text, removed with
// everything in it.
class TempFolder {
  public:
    explicit TempFolder(std::u8string_view name = u8"zelk-store") {
        std::u8string unique(name);
        const std::string suffix = "-" + std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(GetTickCount64()) + "-" +
                                   std::to_string(counter()++);
        unique.append(suffix.begin(), suffix.end());
        path_ = fs::temp_directory_path() / unique;
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        for (const auto& item : fs::recursive_directory_iterator(path_, ignored)) {
            SetFileAttributesW(item.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path state() const { return path_ / u8"state.json"; }

  private:
    static int& counter() {
        static int next = 0;
        return next;
    }
    fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << utf8(path);
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.insert(utf8(item.path().filename()));
    }
    return names;
}

Entry entry(std::uint64_t id, Rgb color, std::uint64_t picked_at, std::string uid,
            bool synced = false) {
    Entry made;
    made.id = id;
    made.color = color;
    made.picked_at = picked_at;
    made.uid = std::move(uid);
    made.synced = synced;
    return made;
}

Store store_of(std::size_t entries, Format format, const fs::path& path) {
    Store store;
    store.path = path;
    store.format = format;
    for (std::size_t i = 0; i < entries; ++i) {
        store.history.push_back(
            entry(entries - i, {static_cast<std::uint8_t>(i), 2, 3}, 1700000000000 + i,
                  "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)));
    }
    store.next_id = entries;
    return store;
}

const std::string full_file = store_text(store_of(2, Format::rgb, {}));

// ---- Round trip ----------------------------------------------------------------------------

// The round trip and the layout on disk are the portable store tests' (store_test.cpp), which run
// here too; these are what the Win32 file calls add.

TEST(StateFile, MissingFileOrFolderIsAFirstStart) {
    TempFolder folder;
    for (const fs::path& path :
         {folder.state(), folder.path() / u8"not-there" / u8"deeper" / u8"state.json"}) {
        const Store store = load_store(path);
        EXPECT_TRUE(store.history.empty()) << utf8(path);
        EXPECT_EQ(store.next_id, 0u);
        EXPECT_FALSE(store.keep_unreadable) << utf8(path);
        EXPECT_EQ(read_whole_file(path).error(), ReadFailure::missing) << utf8(path);
    }
    // The folders appear at the first save.
    Store store = load_store(folder.path() / u8"not-there" / u8"deeper" / u8"state.json");
    ASSERT_TRUE(save_store(store).has_value());
    EXPECT_EQ(read_file(store.path), store_text(store));
}

TEST(StateFile, AFolderNamedInUtf8BeyondAsciiWorks) {
    // "Zoë ☃ 色" and a character outside the BMP.
    TempFolder folder(u8"zelk-Zo\u00EB \u2603 \u8272 \U0001F3A8");
    const fs::path state = folder.path() / u8"d\u00E9j\u00E0" / u8"state.json";
    Store store = store_of(2, Format::rgb, state);
    ASSERT_TRUE(save_store(store).has_value());
    EXPECT_EQ(load_store(state).history, store.history);

    // The names on disk are the UTF-16 of the UTF-8 given, not its bytes one by one.
    const fs::path wide = folder.path() / L"d\u00E9j\u00E0" / L"state.json";
    EXPECT_TRUE(fs::is_regular_file(wide));
    EXPECT_NE(utf8(folder.path()).find("Zo\xC3\xAB \xE2\x98\x83 \xE8\x89\xB2 \xF0\x9F\x8E\xA8"),
              std::string::npos);
    EXPECT_EQ(names_in(state.parent_path()), std::set<std::string>{"state.json"});
}

// ---- Failures ------------------------------------------------------------------------------

TEST(StateFile, AReadOnlyFileIsNotReplacedAndTheErrorIsTheSystemsText) {
    TempFolder folder(u8"zelk-\u00E9t\u00E9");
    write_file(folder.state(), full_file);
    ASSERT_TRUE(SetFileAttributesW(folder.state().c_str(), FILE_ATTRIBUTE_READONLY));
    Store store = load_store(folder.state());
    ASSERT_EQ(store.history.size(), 2u);
    ASSERT_TRUE(add_entry(store, {1, 2, 3}).has_value());

    const auto saved = save_store(store);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "could not replace " + utf8(folder.state()) + ": " +
                                 system_error_text(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(saved.error().ends_with("(os error 5)")) << saved.error();
    EXPECT_EQ(read_file(folder.state()), full_file);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"state.json"});

    // The change stays in memory for the next save.
    ASSERT_TRUE(SetFileAttributesW(folder.state().c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(save_store(store).has_value());
    EXPECT_EQ(load_store(folder.state()).history, store.history);
}

TEST(StateFile, AFileHeldOpenByAnotherProgramIsNotReplaced) {
    // Windows renames nothing onto a file that is open, however it is shared. The save tries
    // for a moment, then fails with the system's text and leaves the file and the folder as
    // they were.
    TempFolder folder(u8"zelk-\u00E9t\u00E9");
    write_file(folder.state(), full_file);
    const HANDLE reader = CreateFileW(folder.state().c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    Store store = load_store(folder.state());
    ASSERT_TRUE(add_entry(store, {1, 2, 3}).has_value());
    const auto saved = save_store(store);
    CloseHandle(reader);

    ASSERT_FALSE(saved.has_value());
    const std::string start = "could not replace " + utf8(folder.state()) + ": ";
    EXPECT_TRUE(saved.error() == start + system_error_text(ERROR_ACCESS_DENIED) ||
                saved.error() == start + system_error_text(ERROR_SHARING_VIOLATION))
        << saved.error();
    EXPECT_EQ(read_file(folder.state()), full_file);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"state.json"});
}

TEST(StateFile, AReaderThatLetsGoAtOnceDoesNotStopASave) {
    TempFolder folder;
    Store store = store_of(2, Format::hex, folder.state());
    ASSERT_TRUE(save_store(store).has_value());
    const HANDLE reader = CreateFileW(folder.state().c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Far shorter than the second for which a save tries again.
    std::thread letting_go([reader] {
        Sleep(20);
        CloseHandle(reader);
    });
    store.format = Format::rgb;
    const auto saved = save_store(store);
    letting_go.join();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(read_file(folder.state()), store_text(store));
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"state.json"});
}

TEST(StateFile, ANameTheSystemRefusesIsAWriteError) {
    TempFolder folder;
    Store store = store_of(1, Format::hex, folder.path() / u8"state?.json");
    const auto saved = save_store(store);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(),
              "could not write " + utf8(store.path) + ": " + system_error_text(ERROR_INVALID_NAME));
    EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST(StateFile, AFolderThatCannotBeMadeFailsWithItsError) {
    TempFolder folder;
    write_file(folder.path() / u8"blocker", "a file, not a folder");
    Store store = store_of(1, Format::hex, folder.path() / u8"blocker" / u8"app" / u8"state.json");
    const auto saved = save_store(store);
    ASSERT_FALSE(saved.has_value());
    // A file where a folder should be: "path not found", or "not a folder" on some versions.
    const std::string start =
        "could not create the folder " + utf8(folder.path() / u8"blocker" / u8"app") + ": ";
    EXPECT_TRUE(saved.error() == start + system_error_text(ERROR_PATH_NOT_FOUND) ||
                saved.error() == start + system_error_text(ERROR_DIRECTORY))
        << saved.error();
    EXPECT_EQ(read_file(folder.path() / u8"blocker"), "a file, not a folder");
}

// ---- The unreadable copy -------------------------------------------------------------------

// The unusable files of every kind are kept on both systems (store_test.cpp); what only Windows
// has is a file another program holds shut.

TEST(StateFile, KeepsAFileThatAnotherProgramHeldShut) {
    TempFolder folder;
    write_file(folder.state(), full_file);
    Store store;
    {
        // Opened without sharing by someone else: there, but not readable now.
        const HANDLE exclusive = CreateFileW(folder.state().c_str(), GENERIC_READ, 0, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
        EXPECT_EQ(read_whole_file(folder.state()).error(), ReadFailure::unusable);
        store = load_store(folder.state());
        CloseHandle(exclusive);
    }
    EXPECT_TRUE(store.keep_unreadable);
    EXPECT_TRUE(store.history.empty());
    ASSERT_TRUE(save_store(store).has_value());
    EXPECT_EQ(read_file(folder.path() / u8"state.json.unreadable"), full_file);
}

// ---- Two writers ---------------------------------------------------------------------------

constexpr int SAVES = 200;

// One writer's part: saves its store SAVES times. Returns the number of failed saves.
int save_often(Store& store) {
    int failures = 0;
    for (int i = 0; i < SAVES; ++i) {
        if (const auto saved = save_store(store); !saved) {
            if (failures++ == 0) {
                std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
            }
        }
    }
    return failures;
}

Store first_writer(const fs::path& path) {
    return store_of(200, Format::rgb, path);
}
Store second_writer(const fs::path& path) {
    return store_of(3, Format::hsl, path);
}

void expect_one_complete_file(const fs::path& folder, const fs::path& path) {
    const auto text = read_file(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(*text == store_text(first_writer(path)) || *text == store_text(second_writer(path)))
        << text->substr(0, 200);
    EXPECT_EQ(names_in(folder), std::set<std::string>{"state.json"});
}

TEST(StateFile, TwoThreadsSavingTheSameFileLeaveOneCompleteFile) {
    TempFolder folder;
    Store first = first_writer(folder.state());
    Store second = second_writer(folder.state());
    int failures[2] = {0, 0};
    std::thread one([&] { failures[0] = save_often(first); });
    std::thread two([&] { failures[1] = save_often(second); });
    one.join();
    two.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    expect_one_complete_file(folder.path(), folder.state());
}

TEST(StateFile, TwoProcessesSavingTheSameFileLeaveOneCompleteFile) {
    TempFolder folder(u8"zelk-tw\u00F6");
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --save-often \"" + folder.state().wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION other{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &other))
        << GetLastError();
    Store first = first_writer(folder.state());
    const int failures = save_often(first);
    ASSERT_EQ(WaitForSingleObject(other.hProcess, 120'000), WAIT_OBJECT_0);
    DWORD other_failures = 0;
    GetExitCodeProcess(other.hProcess, &other_failures);
    CloseHandle(other.hThread);
    CloseHandle(other.hProcess);

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(other_failures, 0u);
    expect_one_complete_file(folder.path(), folder.state());
}

}  // namespace
}  // namespace zelk

int main(int argc, char** argv) {
    // The second writer of TwoProcessesSavingTheSameFileLeaveOneCompleteFile. The path comes
    // as UTF-16 from the command line.
    if (argc == 3 && std::string(argv[1]) == "--save-often") {
        int count = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
        if (wide == nullptr || count != 3) {
            return 100;
        }
        zelk::Store store = zelk::second_writer(std::filesystem::path(wide[2]));
        LocalFree(wide);
        return zelk::save_often(store);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
