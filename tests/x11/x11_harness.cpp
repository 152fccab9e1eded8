/*
 * Starts and reaps child processes for X11 tests. Child sends a signal to the PID it owns and
 * reaps it when stopped, replaced or destroyed. Xvfb starts a server that reports the display
 * number it chose through a pipe. ScopedEnv and TempDir undo their changes in their destructors.
 */
#include "x11_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zelk::testing {

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // Stops any process this object already owns before taking the other's PID, so that
        // process is not left running with no owner.
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

void Child::stop(int signal_number) {
    if (pid_ <= 0)
        return;
    ::kill(pid_, signal_number);
    int status = 0;
    // Retries only after a signal interrupts the wait; any other error ends the loop.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Reset so a second stop, or the destructor, does nothing.
    pid_ = -1;
}

namespace {

// The pointers borrow argv's strings, so argv must outlive the call; the array ends with the null
// entry exec requires.
pid_t spawn_with(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // On failure the PID is -1, which Child treats as not running.
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0)
        return -1;
    return pid;
}

}  // namespace

Child spawn(const std::vector<std::string>& argv,
            const std::optional<std::filesystem::path>& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    const pid_t pid = spawn_with(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return Child(pid);
}

int run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn_with(argv, nullptr);
    if (pid < 0)
        return -1;
    int status = 0;
    // Keeps waiting after EINTR; a child ended by a signal yields -1 through WIFEXITED.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Xvfb::Xvfb() {
    int fds[2];
    // O_CLOEXEC keeps both ends out of other children; the dup2 copy at descriptor 3 does not
    // carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server writes the display number it chose to descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const pid_t pid = spawn_with({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24",
                                  "-nolisten", "tcp", "-br", "-noreset"},
                                 &actions);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read report end of file once the server exits.
    close(fds[1]);
    process_ = Child(pid);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    std::string number;
    // Reads one byte at a time up to the newline, so "5\n" gives the name ":5".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c = 0;
        if (read(fds[0], &c, 1) != 1)
            break;  // the server ended
        if (c == '\n') {
            name_ = ":" + number;
            break;
        }
        number += c;
    }
    close(fds[0]);
    // With no number within 20 seconds, or after an early end, the server is killed.
    if (name_.empty())
        process_.stop(9);
}

ScopedEnv::ScopedEnv(const Vars& vars) {
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name.c_str());
        // Records whether the variable existed, so the destructor can unset it instead of setting
        // it empty.
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
}

ScopedEnv::~ScopedEnv() {
    // Reverse order, so a name listed twice ends with its first saved value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zelk-x11-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty and nothing is removed.
    if (mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

}  // namespace zelk::testing
