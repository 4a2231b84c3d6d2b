/*
 * Runs a program in a child process and hands back its exit status and what it wrote. The input
 * goes into a file in a temporary folder, then the process forks, on a pseudo-terminal if any
 * stream asks for one. The child points its remaining streams at files and becomes the program.
 * The parent drains the terminal while it waits, and reads the output files once the wait is over.
 */
#include "support/run_veska.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/test_files.hpp"

namespace veska::test {

double monotonic_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

namespace {

/// In the child: the program with its arguments; never returns.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // The program sees the last part of its path as its own name: "/a/b/veska" has its last slash
    // at 5 - 1 = 4, which gives "veska".
    const std::size_t slash = program.rfind('/');
    std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    argv.push_back(name.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent, which exit would run and flush a second time.
    _exit(127);
}

/// Waits for the child; kills it after the deadline. While waiting, what it writes to
/// the terminal (master side `master`, -1 for none) is collected.
int wait_for(pid_t pid, int master, double deadline, RunResult& result)
{
    int wstatus = 0;
    bool exited = false;
    for (;;) {
        // A child can be reaped only once, so the flag stops further waits and wstatus keeps its
        // value while the terminal is still being drained.
        if (!exited && waitpid(pid, &wstatus, WNOHANG) == pid) exited = true;
        if (master >= 0) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) {
                    result.terminal.append(buf, static_cast<std::size_t>(n));
                    result.terminal_arrivals.emplace_back(monotonic_seconds(), result.terminal.size());
                    continue;
                }
                master = -1;  // the terminal's last user has gone (EIO)
            } else if (exited) {
                // The child has ended and 50 ms passed without output, so a leftover process
                // holding the terminal open does not prolong the wait.
                master = -1;
            }
        } else if (!exited) {
            usleep(10000);
        }
        if (exited && master < 0) break;
        if (monotonic_seconds() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            return -1;
        }
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

RunResult run_program(const std::string& program, const std::string& dir, const RunSetup& setup)
{
    TempDir io;
    const std::string in = io.file("input"), out = io.file("listing.out"), err = io.file("errors.out");
    write_file(in, setup.input);
    const bool any_terminal = setup.input_on_terminal || setup.output_on_terminal || setup.errors_on_terminal;
    int master = -1;
    // forkpty puts the child's descriptors 0, 1 and 2 on the terminal, so below only the streams
    // that do not belong there are redirected.
    const pid_t pid = any_terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
    if (pid == 0) {
        // Must precede the redirections, because a relative input_path is opened from this folder.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        auto redirect = [](const std::string& name, int flags, int fd) {
            const int f = open(name.c_str(), flags, 0644);
            if (f < 0 || dup2(f, fd) < 0) _exit(127);
            close(f);
        };
        if (!setup.input_on_terminal) redirect(setup.input_path.empty() ? in : setup.input_path, O_RDONLY, 0);
        if (setup.output_fd >= 0) {
            if (dup2(setup.output_fd, 1) < 0) _exit(127);
        } else if (!setup.output_on_terminal) {
            redirect(out, O_WRONLY | O_CREAT | O_TRUNC, 1);
        }
        if (!setup.errors_on_terminal) redirect(err, O_WRONLY | O_CREAT | O_TRUNC, 2);
        if (setup.file_size_limit != RLIM_INFINITY) {
            const rlimit limit{setup.file_size_limit, setup.file_size_limit};
            // The signal as a shell's `ulimit -f` leaves it: the program itself must turn a
            // write past the limit into a failure it reports.
            signal(SIGXFSZ, SIG_DFL);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        exec_program(program, setup.args);
    }
    RunResult result;
    if (pid < 0) return result;
    if (master >= 0 && !setup.typed.empty()) {
        ssize_t ignored = write(master, setup.typed.data(), setup.typed.size());
        (void)ignored;
    }
    result.status = wait_for(pid, master, monotonic_seconds() + setup.timeout_seconds, result);
    // wait_for cleared only its own copy of the descriptor, so it is still open here.
    if (master >= 0) close(master);
    // Stays empty when standard output went elsewhere, as the file was then never created.
    result.listing = read_file(out);
    result.errors = read_file(err);
    return result;
}

RunResult run_veska(const std::string& dir, const RunSetup& setup) { return run_program(VESKA_BINARY, dir, setup); }

RunResult run_veska(const std::string& dir, const std::string& control)
{
    RunSetup setup;
    setup.input = control;
    return run_veska(dir, setup);
}

}  // namespace veska::test
