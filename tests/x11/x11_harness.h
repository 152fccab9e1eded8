#pragma once

// A private X server and the processes around it, for tests of the X11 desktop parts.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk::testing {

// A started process, stopped (SIGTERM, then waited for) by its PID when it goes.
class Child {
  public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    void stop(int signal_number = 15);

  private:
    pid_t pid_ = -1;
};

// Starts a program found on PATH (or by path) with the process's environment. Standard output
// goes to `output` when given, else to this process's.
Child spawn(const std::vector<std::string>& argv,
            const std::optional<std::filesystem::path>& output = std::nullopt);

// Runs a program to its end; its exit status, or -1 when it did not exit normally.
int run(const std::vector<std::string>& argv);

// Xvfb on a free display number (chosen by the server), 1920 × 1080 × 24, black root.
class Xvfb {
  public:
    // Empty `name()` when the server could not be started.
    Xvfb();
    const std::string& name() const { return name_; }
    void stop() { process_.stop(); }
    void kill() { process_.stop(9); }

  private:
    Child process_;
    std::string name_;
};

// Sets environment variables for as long as it lives, then puts back what was there.
class ScopedEnv {
  public:
    using Vars = std::vector<std::pair<std::string, std::string>>;
    explicit ScopedEnv(const Vars& vars);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A temporary directory, removed with everything in it when it goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Waits until `ready()` is true, checking every few milliseconds, for at most `limit`.
template <class Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace zelk::testing

#include <thread>

template <class Ready>
bool zelk::testing::wait_until(Ready ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
