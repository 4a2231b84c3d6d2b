#include "tool_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace veska::tools {

namespace {

constexpr std::size_t path_room = 4096;

// Slots filled and emptied by the tool's one writing thread; read by the signal handler,
// which only unlinks the paths of the slots marked in use.
struct PendingFile {
    std::atomic<bool> used{false};
    char path[path_room];
};
PendingFile pending[max_pending];

extern "C" void remove_pending_and_end(int sig)
{
    for (PendingFile& p : pending)
        if (p.used.load()) ::unlink(p.path);
    // A temporary folder goes once the files in it have.
    for (PendingFile& p : pending)
        if (p.used.load()) ::rmdir(p.path);
    // The default action ends the process as the signal would have, so that the caller
    // sees the tool killed by it.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void prepare_tool_process()
{
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = remove_pending_and_end;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        // A signal ignored by whoever started the tool (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

void remember_temporary(const std::string& path) noexcept
{
    if (path.size() >= path_room) return;
    for (PendingFile& p : pending) {
        if (p.used.load()) continue;
        std::memcpy(p.path, path.c_str(), path.size() + 1);
        p.used.store(true);
        return;
    }
}

void forget_temporary(const std::string& path) noexcept
{
    for (PendingFile& p : pending)
        if (p.used.load() && path == p.path) {
            p.used.store(false);
            return;
        }
}

}  // namespace veska::tools
