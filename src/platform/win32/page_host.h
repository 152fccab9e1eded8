#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zelk::win32 {

// Runs a command of the page and answers with the result's JSON text or an error text; on the
// UI thread.
using CommandHandler = std::function<std::expected<std::string, std::string>(
    std::string_view name, std::string_view args_json)>;
// The page could not be shown after all (a start that failed later, on the UI thread): the
// program stops with this text.
using FatalHandler = std::function<void(const std::string& reason)>;

// Runs a task on the UI thread from its message loop, after the current message; false when it
// cannot be handed on.
using LaterHandler = std::function<bool(std::function<void()> task)>;

struct PageHostConfig {
    CommandHandler on_command;
    FatalHandler on_fatal;
    // For what must not run inside the web view's own callbacks (closing and making it again).
    LaterHandler run_later;
};

// What hosts the page inside the main window. Every call is made on the UI thread, which runs
// a message loop and is a single-threaded COM apartment.
class PageHost {
  public:
    virtual ~PageHost() = default;

    // Starts showing the page in `parent`, filling its client area; once, right after the main
    // window is made. The error says why the page cannot be shown at all (no web runtime, ...).
    virtual std::expected<void, std::string> start(HWND parent) = 0;
    // The parent's client area changed size (client coordinates).
    virtual void resize(const RECT& client) = 0;
    // The parent was minimised (false) or restored (true).
    virtual void set_visible(bool visible) = 0;
    // The parent was hidden into the tray (true) or shown again (false): the page rests while
    // hidden, alive and still getting its events.
    virtual void set_resting(bool resting) = 0;
    // The parent moved on the screen.
    virtual void parent_moved() = 0;
    // The parent got the keyboard focus: hand it to the page.
    virtual void focus() = 0;
    // Hands one host-to-page message (page_messages.h: page_reply / page_event) to the page.
    // Dropped when the page is not there yet.
    virtual void post(std::string_view message_json) = 0;
};

// The program's page host: WebView2 in color-zelk.exe, the scripted page of the tests in
// color-zelk-scripted.exe. Each program links exactly one definition.
std::unique_ptr<PageHost> make_page_host(PageHostConfig config);

}  // namespace zelk::win32
