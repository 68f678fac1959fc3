#include "platform/ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <vector>

extern char** environ;

namespace platform {

namespace {

constexpr char kOpener[] = "xdg-open";

// Children started earlier are reaped on the next call, so that a slow opener never blocks
// the caller and finished ones do not stay zombies for long.
std::mutex g_childrenLock;
std::vector<pid_t> g_children;

void ReapFinishedChildren() {
    std::erase_if(g_children, [](pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) != 0;
    });
}

}  // namespace

bool ShellOpen(const std::string& target) {
    std::lock_guard lock(g_childrenLock);
    ReapFinishedChildren();
    std::string program = kOpener;
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ) != 0) return false;
    g_children.push_back(pid);
    return true;
}

}  // namespace platform
