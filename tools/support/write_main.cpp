// veska-write: runs a command and writes its standard output to a file by the tools'
// output rule, for the companion tools written as shell scripts: the output checked
// against the inputs first, written to a temporary name and renamed into place only when
// the command succeeded and every byte was written.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/stop.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"

namespace {

const char* usage_text = R"(usage: veska-write [--input FILE]... [--tool NAME] OUTPUT -- COMMAND [ARG]...

Runs COMMAND with its standard output written to OUTPUT. OUTPUT must not be any
FILE given with --input nor the file standard output goes to. A regular OUTPUT is
written to a temporary name in its folder and renamed into place only when COMMAND
exits with status 0 and every byte was written, so that a failure leaves the earlier
file as it was; a device, FIFO or pipe is written in place.
  --input FILE   an input of the command (repeatable)
  --tool NAME    the name error messages begin with (default: veska-write)
Exit status: 0 on success, COMMAND's status when it failed, 1 when OUTPUT could not
be written, 2 on a usage error.
)";

[[noreturn]] void usage_error(const std::string& tool, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n%s", tool.c_str(), message.c_str(), usage_text);
    std::exit(2);
}

/// The command's exit status as a shell would give it.
int status_of(int wait_status)
{
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    veska::tools::prepare_tool_process();
    std::string tool = "veska-write", output;
    std::vector<std::string> inputs;
    int k = 1;
    for (; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--") { ++k; break; }
        if (a == "-h" || a == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (a == "--input" || a == "--tool") {
            if (k + 1 >= argc) usage_error(tool, std::string(a) + " needs a value");
            (a == "--input" ? inputs.emplace_back() : tool) = argv[++k];
        } else if (a.size() > 1 && a[0] == '-') {
            usage_error(tool, "unknown option " + std::string(a));
        } else if (output.empty()) {
            output = a;
        } else {
            usage_error(tool, "one output only, then -- and the command");
        }
    }
    if (output.empty()) usage_error(tool, "an output file is needed");
    if (k >= argc) usage_error(tool, "a command is needed after --");

    veska::tools::ToolOutput out;
    try {
        veska::tools::check_outputs(inputs, {output});
        out.open(output, veska::tools::Writing::sequential);
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) veska::stop(std::string("cannot make a pipe: ") + std::strerror(errno));
        const pid_t child = ::fork();
        if (child < 0) veska::stop(std::string("cannot start ") + argv[k] + ": " + std::strerror(errno));
        if (child == 0) {
            ::dup2(pipe_fds[1], STDOUT_FILENO);
            ::signal(SIGPIPE, SIG_DFL);
            ::signal(SIGXFSZ, SIG_DFL);
            ::execvp(argv[k], argv + k);
            std::fprintf(stderr, "%s: cannot start %s: %s\n", tool.c_str(), argv[k], std::strerror(errno));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        static char block[1 << 16];
        std::string write_failure;
        for (;;) {
            const ssize_t n = ::read(pipe_fds[0], block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            try {
                out.write(block, static_cast<std::size_t>(n));
            } catch (const veska::RunStop& s) {
                write_failure = s.message();
                break;
            }
        }
        // Closing the pipe ends a command still writing into it.
        ::close(pipe_fds[0]);
        int wait_status = 0;
        while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
        }
        if (!write_failure.empty()) veska::stop(write_failure);
        const int status = status_of(wait_status);
        if (status != 0) {
            out.abandon();
            return status;
        }
        out.commit();
        return 0;
    } catch (const veska::RunStop& s) {
        out.abandon();
        std::fprintf(stderr, "%s: %s\n", tool.c_str(), s.message().c_str());
        return 1;
    }
}
