#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "memory_entry_store.h"
#include "platform/desktop.h"
#include "worker.h"

namespace zelk::testing {

struct Event {
    std::string name;
    std::string payload;
};

// The recording desktop of the tests: every call is logged in order, every result can be
// scripted, and the loupe returns scripted colours, optionally held open until the test lets
// it close. Safe to call from any thread; waits are bounded so a broken test fails instead of
// hanging.
class FakeDesktop final : public Desktop {
    // Defined first: the accessors below deduce their types from it.
    template <typename Get>
    auto read(Get get) const {
        std::lock_guard lock(mutex_);
        return get();
    }

  public:
    static constexpr std::chrono::seconds WAIT_LIMIT{20};
    // Only a worker that hangs takes this long to end.
    static constexpr std::chrono::seconds WORKERS_LIMIT{120};

    FakeDesktop() = default;
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    // The app's workers reach the desktop by its address, so none may outlive it: a loupe still
    // held lets go, and the desktop waits until every worker has ended.
    ~FakeDesktop() override {
        release_loupes();
        if (!wait_for_workers(WORKERS_LIMIT)) {
            ADD_FAILURE() << "a worker of the app did not end";
        }
    }

    // --- scripting ---------------------------------------------------------------------

    void set_data_folder(std::expected<std::filesystem::path, std::string> folder) {
        std::lock_guard lock(mutex_);
        folder_ = std::move(folder);
    }
    void set_shortcut_result(ShortcutRegistration result) {
        std::lock_guard lock(mutex_);
        shortcut_result_ = result;
    }
    void set_tray_result(std::expected<void, std::string> result) {
        std::lock_guard lock(mutex_);
        tray_ = std::move(result);
    }
    // With an error text every clipboard write fails with it and leaves the content alone.
    void set_clipboard_error(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        clipboard_error_ = std::move(error);
    }
    void set_open_url_error(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        open_url_error_ = std::move(error);
    }
    // Runs at the start of the named call ("write_clipboard", "emit", ...) on the caller's
    // thread, without the fake's own lock held, so it may look at the app at that moment.
    void set_hook(const std::string& call, std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hooks_[call] = std::move(hook);
    }

    // The next loupe returns this (nothing = cancelled). With the queue empty a loupe returns
    // the default, which is "cancelled" unless set.
    void push_loupe(std::optional<Rgb> result) {
        push_loupe_outcome(result ? loupe_picked(*result) : loupe_cancelled());
    }
    void push_loupe_outcome(LoupeOutcome outcome) {
        std::lock_guard lock(mutex_);
        loupe_results_.push_back(std::move(outcome));
    }
    void set_loupe_default(std::optional<Rgb> result) {
        std::lock_guard lock(mutex_);
        loupe_default_ = result ? loupe_picked(*result) : loupe_cancelled();
    }
    // While held, an opened loupe stays open until release_loupes().
    void hold_loupes() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release_loupes() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

    // --- records -----------------------------------------------------------------------

    std::vector<std::string> calls() const {
        return read([&] { return calls_; });
    }
    std::vector<Event> events() const {
        return read([&] { return events_; });
    }
    std::size_t event_count() const {
        return read([&] { return events_.size(); });
    }
    // Every text handed to the clipboard, also those whose write failed.
    std::vector<std::string> clipboard_writes() const {
        return read([&] { return clipboard_writes_; });
    }
    std::string clipboard() const {
        return read([&] { return clipboard_; });
    }
    std::vector<std::string> opened_urls() const {
        return read([&] { return opened_urls_; });
    }
    std::vector<std::string> shortcuts() const {
        return read([&] { return shortcuts_; });
    }
    int shows() const {
        return read([&] { return shows_; });
    }
    std::vector<int> quits() const {
        return read([&] { return quits_; });
    }
    int loupes_opened() const {
        return read([&] { return loupes_opened_; });
    }
    int loupes_closed() const {
        return read([&] { return loupes_closed_; });
    }
    // Every notification shown: summary and body.
    std::vector<std::pair<std::string, std::string>> notifications() const {
        return read([&] { return notifications_; });
    }

    // --- bounded waits (false when the limit passed first) ------------------------------

    bool wait_for_events(std::size_t count) const {
        return wait([&] { return events_.size() >= count; });
    }
    bool wait_for_loupes_opened(int count) const {
        return wait([&] { return loupes_opened_ >= count; });
    }
    bool wait_for_loupes_closed(int count) const {
        return wait([&] { return loupes_closed_ >= count; });
    }

    // --- Desktop -----------------------------------------------------------------------

    std::expected<std::filesystem::path, std::string> data_folder() override {
        enter("data_folder");
        return read([&] { return folder_; });
    }
    ShortcutRegistration register_shortcut(std::string_view shortcut) override {
        enter("register_shortcut");
        std::lock_guard lock(mutex_);
        shortcuts_.emplace_back(shortcut);
        return shortcut_result_;
    }
    std::expected<void, std::string> create_tray() override {
        enter("create_tray");
        return read([&] { return tray_; });
    }
    // The session lives in memory; not recorded as a call, since start-up asks for it before
    // its steps begin.
    std::shared_ptr<EntryStore> password_store() override { return secrets_; }
    void emit(std::string_view event, std::string payload) override {
        enter("emit");
        // Notified under the lock: a test that saw the event may destroy the fake at once.
        std::lock_guard lock(mutex_);
        events_.push_back(Event{std::string(event), std::move(payload)});
        changed_.notify_all();
    }
    std::expected<void, std::string> write_clipboard(const std::string& text) override {
        enter("write_clipboard");
        std::lock_guard lock(mutex_);
        clipboard_writes_.push_back(text);
        if (clipboard_error_) {
            return std::unexpected(*clipboard_error_);
        }
        clipboard_ = text;
        return {};
    }
    std::expected<void, std::string> open_url(const std::string& url) override {
        enter("open_url");
        std::lock_guard lock(mutex_);
        opened_urls_.push_back(url);
        if (open_url_error_) {
            return std::unexpected(*open_url_error_);
        }
        return {};
    }
    void show_main_window() override {
        enter("show_main_window");
        std::lock_guard lock(mutex_);
        ++shows_;
    }
    void quit(int exit_code) override {
        enter("quit");
        std::lock_guard lock(mutex_);
        quits_.push_back(exit_code);
    }
    void notify(const std::string& summary, const std::string& body) override {
        enter("notify");
        std::lock_guard lock(mutex_);
        notifications_.emplace_back(summary, body);
    }
    LoupeOutcome run_loupe() override {
        enter("run_loupe");
        std::unique_lock lock(mutex_);
        ++loupes_opened_;
        changed_.notify_all();
        changed_.wait_for(lock, WAIT_LIMIT, [&] { return !holding_; });
        LoupeOutcome result = loupe_default_;
        if (!loupe_results_.empty()) {
            result = loupe_results_.front();
            loupe_results_.pop_front();
        }
        ++loupes_closed_;
        changed_.notify_all();
        return result;
    }

  private:
    template <typename Done>
    bool wait(Done done) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, WAIT_LIMIT, done);
    }

    void enter(const std::string& call) {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
            if (auto found = hooks_.find(call); found != hooks_.end()) {
                hook = found->second;
            }
        }
        if (hook) {
            hook();
        }
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;

    std::expected<std::filesystem::path, std::string> folder_ =
        std::unexpected(std::string("no data folder scripted"));
    ShortcutRegistration shortcut_result_ = ShortcutRegistration::registered;
    std::expected<void, std::string> tray_;
    std::optional<std::string> clipboard_error_;
    std::optional<std::string> open_url_error_;
    std::map<std::string, std::function<void()>> hooks_;
    std::deque<LoupeOutcome> loupe_results_;
    LoupeOutcome loupe_default_;
    bool holding_ = false;

    std::vector<std::string> calls_;
    std::vector<Event> events_;
    std::vector<std::string> clipboard_writes_;
    std::string clipboard_;
    std::vector<std::string> opened_urls_;
    std::vector<std::string> shortcuts_;
    int shows_ = 0;
    std::vector<int> quits_;
    int loupes_opened_ = 0;
    int loupes_closed_ = 0;
    std::vector<std::pair<std::string, std::string>> notifications_;
    std::shared_ptr<MemoryEntryStore> secrets_ = std::make_shared<MemoryEntryStore>();
};

}  // namespace zelk::testing
