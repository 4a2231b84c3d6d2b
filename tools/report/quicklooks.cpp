/*
 * Draws the quicklooks by running veska-quicklook as child processes, several at once. Each job is
 * started with a pipe on its standard error and entered in the running list under its index in
 * jobs; when a child ends, its exit status and that text become the job's outcome. Children are
 * reaped in whatever order they end, so the process should have no other children meanwhile.
 */
#include "quicklooks.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

extern char** environ;

namespace veska::report {

namespace {

namespace fs = std::filesystem;

/// A running veska-quicklook: its process and the pipe of its standard error.
struct Running {
    std::size_t job = 0;
    pid_t pid = -1;
    int err = -1;
};

// On failure sets job.problem, adds nothing to running and leaves no pipe end open.
bool start(const std::string& tool, QuicklookJob& job, std::size_t k, std::vector<Running>& running)
{
    int fds[2];
    // Close-on-exec keeps these ends out of the other children; the copy made onto descriptor 2
    // does not inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        job.problem = "cannot make a pipe for veska-quicklook";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<std::string> args{tool, "--format", job.format, "--title", job.title, "--", job.points, job.output};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, the read loop in finish_one would never see end of
    // file.
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        job.problem = "cannot run " + tool;
        return false;
    }
    running.push_back({k, pid, fds[0]});
    return true;
}

/// Waits for one of the running pictures and records its outcome.
void finish_one(std::vector<QuicklookJob>& jobs, std::vector<Running>& running)
{
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    for (std::size_t r = 0; r < running.size(); ++r) {
        if (running[r].pid != pid) continue;
        QuicklookJob& job = jobs[running[r].job];
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(running[r].err, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        close(running[r].err);
        job.drawn = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!job.drawn) {
            const std::size_t end = text.find('\n');
            // Only the first line is kept; without a newline, end is npos and substr takes the
            // whole text.
            job.problem = text.empty() ? std::string("veska-quicklook failed") : text.substr(0, end);
        }
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(r));
        return;
    }
}

}  // namespace

std::string find_quicklook_tool()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    for (const fs::path& p : {self.parent_path() / "veska-quicklook", self.parent_path() / ".." / "quicklook" / "veska-quicklook"})
        if (access(p.c_str(), X_OK) == 0) return p.string();
    return {};
}

// at_once must be at least 1. With 2 and three jobs, the third starts once either of the first two
// has ended.
void draw_quicklooks(const std::string& tool, std::vector<QuicklookJob>& jobs, int at_once)
{
    std::vector<Running> running;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        while (static_cast<int>(running.size()) >= at_once) finish_one(jobs, running);
        // The result can be ignored: a failed start has recorded its problem and takes no slot.
        start(tool, jobs[k], k, running);
    }
    while (!running.empty()) finish_one(jobs, running);
}

}  // namespace veska::report
