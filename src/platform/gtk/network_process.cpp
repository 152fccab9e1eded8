#include "network_process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zelk::gtk {

namespace {

constexpr const char* NETWORK_PROCESS = "WebKitNetworkProcess";

// The processes this one started: each of its threads lists those it started itself.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return found;
    }
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        pid_t pid = 0;
        while (list >> pid) {
            found.push_back(pid);
        }
    }
    closedir(tasks);
    return found;
}

// The program a process runs, by the name of its file.
std::string program_of(pid_t pid) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return {};
    }
    const std::string path(target, static_cast<std::size_t>(length));
    return path.substr(path.find_last_of('/') + 1);
}

// The process that started it.
pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) {
        return -1;
    }
    char state = 0;
    pid_t parent = -1;
    std::istringstream rest(text.substr(end_of_name + 1));
    rest >> state >> parent;
    return parent;
}

}  // namespace

int end_network_process() {
    for (const pid_t pid : children()) {
        // The descriptor pins the process: once it is open, the pid cannot name another one,
        // so the check below and the signal reach the same process.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) {
            continue;
        }
        if (parent_of(pid) == getpid() && program_of(pid) == NETWORK_PROCESS &&
            syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0) {
            return pidfd;
        }
        close(pidfd);
    }
    return -1;
}

}  // namespace zelk::gtk
