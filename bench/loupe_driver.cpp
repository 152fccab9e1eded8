// Runs one X11 loupe on a thread of its own, as the picker thread does, and reports what it
// cost: the loupe thread's CPU time per tick, the time until the window was on screen, and
// then, with no loupe open, the process's CPU time and threads over a few idle seconds.
//
//   zelk_loupe_driver [idle-seconds]     (bench/loupe_tick.sh drives it)

#include <X11/Xlib.h>
#include <dirent.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "colour.h"
#include "platform/x11/loupe_x11.h"

namespace {

double cpu_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int thread_count() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        closedir(dir);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    XInitThreads();
    const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 2;

    zelk::LoupeX11Stats stats;
    std::optional<zelk::Rgb> result;
    double loupe_cpu = 0;
    std::thread picker([&] {
        const double before = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        result = zelk::run_loupe_x11(&stats);
        loupe_cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - before;
    });
    picker.join();

    std::printf("ticks %llu\n", static_cast<unsigned long long>(stats.ticks));
    std::printf("loupe_thread_cpu_ms %.3f\n", loupe_cpu);
    if (stats.ticks > 0) {
        std::printf("cpu_per_tick_ms %.4f\n", loupe_cpu / static_cast<double>(stats.ticks));
    }
    if (stats.ticks > 1) {
        std::printf("cpu_per_tick_body_ms %.4f\n",
                    std::chrono::duration<double, std::milli>(stats.tick_cpu).count() /
                        static_cast<double>(stats.ticks - 1));
    }
    std::printf("until_mapped_ms %.2f\n",
                std::chrono::duration<double, std::milli>(stats.until_mapped).count());
    std::printf("until_mapped_cpu_ms %.2f\n",
                std::chrono::duration<double, std::milli>(stats.until_mapped_cpu).count());
    std::printf("result %s\n", result ? zelk::hex_code(*result).c_str() : "nothing");

    const double idle_before = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    std::printf("idle_process_cpu_ms %.3f over %d s\n",
                cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - idle_before, idle_seconds);
    std::printf("idle_threads %d\n", thread_count());
    return 0;
}
