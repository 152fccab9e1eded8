// Runs the Win32 loupe on demand, for the loupe's tests and its benchmark.
//
//   zelk_win32_loupe_runner.exe
//
// Prints "READY", then reads commands from standard input, one a line:
//   pick    runs one loupe and prints its result, "PICKED #RRGGBB" or "NOTHING", after a line
//           "STATS ticks <n> thread_cpu_us <t> process_cpu_us <p> wall_us <w>" (the WM_TIMER
//           messages the loupe's thread took, the CPU time of that thread and of the process,
//           and the time the loupe was open)
//   quit    ends the program (so does the end of the input)
// Every loupe runs on the same thread of its own, as a picker thread would run them one after
// the other; that thread has no other windows and no message loop.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "colour.h"
#include "platform/win32/loupe_win32.h"

namespace {

std::atomic<unsigned long long> timer_messages{0};

// Sees every message the loupe's loop takes, to count its ticks.
LRESULT CALLBACK count_ticks(int code, WPARAM removal, LPARAM data) {
    if (code == HC_ACTION && removal == PM_REMOVE &&
        reinterpret_cast<const MSG*>(data)->message == WM_TIMER)
        timer_messages.fetch_add(1);
    return CallNextHookEx(nullptr, code, removal, data);
}

unsigned long long microseconds(FILETIME kernel, FILETIME user) {
    auto value = [](FILETIME t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (value(kernel) + value(user)) / 10;
}

unsigned long long thread_cpu() {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    return microseconds(kernel, user);
}

unsigned long long process_cpu() {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return microseconds(kernel, user);
}

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void serve() {
    HHOOK counter = SetWindowsHookExW(WH_GETMESSAGE, count_ticks, nullptr, GetCurrentThreadId());
    say("READY");
    char command[64];
    while (std::fgets(command, sizeof command, stdin) != nullptr) {
        command[std::strcspn(command, "\r\n")] = '\0';
        if (std::strcmp(command, "quit") == 0)
            break;
        if (std::strcmp(command, "pick") != 0) {
            say("UNKNOWN");
            continue;
        }
        timer_messages = 0;
        const unsigned long long thread_before = thread_cpu();
        const unsigned long long process_before = process_cpu();
        const auto started = std::chrono::steady_clock::now();
        const std::optional<zelk::Rgb> picked = zelk::win32::run_loupe();
        const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        char line[160];
        std::snprintf(line, sizeof line,
                      "STATS ticks %llu thread_cpu_us %llu process_cpu_us %llu wall_us %lld",
                      timer_messages.load(), thread_cpu() - thread_before,
                      process_cpu() - process_before, static_cast<long long>(wall.count()));
        say(line);
        if (picked) {
            std::snprintf(line, sizeof line, "PICKED %s", zelk::hex_code(*picked).c_str());
            say(line);
        } else {
            say("NOTHING");
        }
    }
    if (counter != nullptr)
        UnhookWindowsHookEx(counter);
}

}  // namespace

int main() {
    std::thread picker(serve);
    picker.join();
    return 0;
}
