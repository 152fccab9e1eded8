// The page host of color-zelk-scripted.exe, the test build of the Windows program: instead of a
// web view it shows a plain child window in the page's place and speaks the page's messages
// (page_messages.h) over one TCP connection on 127.0.0.1:ZELK_SCRIPTED_PAGE_PORT, one JSON
// message per line. The test on the other end plays the page: it sends calls, reads their
// answers and every event. Everything else in that program is the real desktop.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <mutex>
#include <string>
#include <utility>

#include "detached_thread.h"
#include "page_messages.h"
#include "platform/win32/page_host.h"
#include "platform/win32/window_owner.h"
#include "system_error.h"

#ifndef ZELK_SCRIPTED_PAGE_PORT
#error "the scripted page needs its port: ZELK_SCRIPTED_PAGE_PORT"
#endif

namespace zelk::win32 {

namespace {

constexpr wchar_t PAGE_CLASS[] = L"ColorZelkScriptedPage";
// A line from the page: lParam is a heap std::string the window takes over.
constexpr UINT WM_PAGE_LINE = WM_APP + 10;

class ScriptedPageHost final : public PageHost {
  public:
    explicit ScriptedPageHost(PageHostConfig config) : config_(std::move(config)) {}
    ~ScriptedPageHost() override {
        // The reader thread is detached and may sit in accept(): closing the sockets ends it.
        std::lock_guard lock(mutex_);
        if (connection_ != INVALID_SOCKET) {
            closesocket(connection_);
        }
    }
    ScriptedPageHost(const ScriptedPageHost&) = delete;
    ScriptedPageHost& operator=(const ScriptedPageHost&) = delete;

    std::expected<void, std::string> start(HWND parent) override {
        WSADATA wsa{};
        if (const int error = WSAStartup(MAKEWORD(2, 2), &wsa); error != 0) {
            return std::unexpected("the scripted page has no sockets: " +
                                   system_error_text(static_cast<unsigned long>(error)));
        }
        const SOCKET listener =
            WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (listener == INVALID_SOCKET) {
            return std::unexpected(
                "the scripted page has no socket: " +
                system_error_text(static_cast<unsigned long>(WSAGetLastError())));
        }
        BOOL exclusive = TRUE;
        setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(ZELK_SCRIPTED_PAGE_PORT);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0) {
            const int error = WSAGetLastError();
            closesocket(listener);
            return std::unexpected("the scripted page cannot listen on 127.0.0.1:" +
                                   std::to_string(ZELK_SCRIPTED_PAGE_PORT) + ": " +
                                   system_error_text(static_cast<unsigned long>(error)));
        }

        WNDCLASSEXW page_class{};
        page_class.cbSize = sizeof page_class;
        page_class.lpfnWndProc = procedure;
        page_class.hInstance = GetModuleHandleW(nullptr);
        page_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        page_class.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
        page_class.lpszClassName = PAGE_CLASS;
        RegisterClassExW(&page_class);
        RECT client{};
        GetClientRect(parent, &client);
        window_ = CreateWindowExW(0, PAGE_CLASS, L"scripted page", WS_CHILD | WS_VISIBLE, 0, 0,
                                  client.right, client.bottom, parent, nullptr,
                                  GetModuleHandleW(nullptr), this);
        if (window_ == nullptr) {
            closesocket(listener);
            return std::unexpected("the scripted page has no window: " +
                                   system_error_text(GetLastError()));
        }
        // Blocking calls on a thread of its own: nothing wakes while no test talks to it.
        if (!start_detached_thread([this, listener] { serve(listener); })) {
            closesocket(listener);
            return std::unexpected(std::string("the scripted page could not start its thread"));
        }
        return {};
    }

    void resize(const RECT& client) override {
        if (window_ != nullptr) {
            MoveWindow(window_, client.left, client.top, client.right - client.left,
                       client.bottom - client.top, TRUE);
        }
    }
    void set_visible(bool visible) override {
        if (window_ != nullptr) {
            ShowWindow(window_, visible ? SW_SHOW : SW_HIDE);
        }
    }
    // Nothing rests: the test plays the page over a socket.
    void set_resting(bool) override {}
    void parent_moved() override {}
    void focus() override {
        if (window_ != nullptr) {
            SetFocus(window_);
        }
    }
    void post(std::string_view message_json) override { send_line(message_json); }

  private:
    void serve(SOCKET listener) {
        while (true) {
            const SOCKET connection = accept(listener, nullptr, nullptr);
            if (connection == INVALID_SOCKET) {
                return;
            }
            {
                std::lock_guard lock(mutex_);
                connection_ = connection;
            }
            std::string pending;
            char buffer[4096];
            int got = 0;
            while ((got = recv(connection, buffer, sizeof buffer, 0)) > 0) {
                pending.append(buffer, static_cast<std::size_t>(got));
                std::size_t end = 0;
                while ((end = pending.find('\n')) != std::string::npos) {
                    auto* line = new std::string(pending.substr(0, end));
                    pending.erase(0, end + 1);
                    if (PostMessageW(window_, WM_PAGE_LINE, 0, reinterpret_cast<LPARAM>(line)) ==
                        FALSE) {
                        delete line;
                    }
                }
            }
            {
                std::lock_guard lock(mutex_);
                connection_ = INVALID_SOCKET;
            }
            closesocket(connection);
        }
    }

    void send_line(std::string_view message) {
        std::string line(message);
        line += '\n';
        std::lock_guard lock(mutex_);
        if (connection_ == INVALID_SOCKET) {
            return;  // no page yet: dropped, as a web view drops events before its page loads
        }
        std::size_t sent = 0;
        while (sent < line.size()) {
            const int wrote =
                send(connection_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
            if (wrote <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(wrote);
        }
    }

    // A message from the page, on the UI thread: the same path as a web message.
    void on_line(const std::string& line) {
        const auto request = decode_page_request(line);
        if (!request) {
            return;
        }
        if (!request->call) {
            send_line(page_reply(request->id, std::unexpected(std::string(BRIDGE_MALFORMED))));
            return;
        }
        send_line(page_reply(request->id,
                             config_.on_command(request->call->command, request->call->args_json)));
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = window_owner<ScriptedPageHost>(window, message, lparam);
        if (self != nullptr && message == WM_PAGE_LINE) {
            std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lparam));
            self->on_line(*line);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    PageHostConfig config_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    SOCKET connection_ = INVALID_SOCKET;
};

}  // namespace

std::unique_ptr<PageHost> make_page_host(PageHostConfig config) {
    return std::make_unique<ScriptedPageHost>(std::move(config));
}

}  // namespace zelk::win32
