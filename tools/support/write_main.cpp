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

#include "command_line.hpp"
#include "common/stop.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"

namespace {

// Goes to usage_error, so usage faults keep this name even when --tool is given; other failure
// messages begin with `name`, which starts out as this one.
constexpr const char* tool = "veska-write";

/// The command's exit status as a shell would give it.
int status_of(int wait_status)
{
    // An exit with 3 gives 3; a command killed by SIGKILL (9) gives 128 + 9 = 137.
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    veska::tools::prepare_tool_process();
    std::string name = tool;
    std::vector<std::string> inputs;
    const veska::tools::OptionTable table{
        tool,
        {
            {"input", 0, "FILE", "an input of the command (repeatable)",
             [&inputs](const std::string& v) {
                 // The string a handler returns is its fault text, so an empty one accepts the
                 // value.
                 inputs.push_back(v);
                 return std::string();
             }},
            {"tool", 0, "NAME", "the name its failure messages begin with (default: veska-write)",
             [&name](const std::string& v) {
                 name = v;
                 return v.empty() ? std::string("--tool needs a name") : std::string();
             }},
        }};
    const std::string usage =
        "Usage: veska-write [--input FILE]... [--tool NAME] OUTPUT -- COMMAND [ARG]...\n"
        "\n"
        "Runs COMMAND with its standard output written to OUTPUT. OUTPUT must not be any\n"
        "FILE given with --input nor the file standard output goes to. A regular OUTPUT is\n"
        "written to a temporary name in its folder and renamed into place only when COMMAND\n"
        "exits with status 0 and every byte was written, so that a failure leaves the earlier\n"
        "file as it was; a device, FIFO or pipe is written in place.\n"
        "\n" +
        veska::tools::options_help(table) +
        "\n"
        "Exit status: 0 on success, COMMAND's status when it failed, 1 when OUTPUT could not\n"
        "be written, 2 on a usage error.\n";
    const veska::tools::ParsedArguments p = veska::tools::read_command_line(table, argc, argv, usage);
    if (p.before_end_of_options == 0) veska::tools::usage_error(tool, "an output file is needed");
    if (p.before_end_of_options > 1) veska::tools::usage_error(tool, "one output only, then -- and the command");
    // For `out.txt -- sort a.txt` one argument stands before the --, and positional holds three:
    // the output, then the command's two. A bare `out.txt --` leaves only one and is refused here.
    if (!p.end_of_options || p.positional.size() < 2) veska::tools::usage_error(tool, "a command is needed after --");
    const std::string& output = p.positional[0];
    // The command and its arguments, as execvp takes them.
    std::vector<char*> command;
    // The pointers refer to strings owned by p, which must stay unchanged until execvp has run.
    // The cast only meets execvp's signature.
    for (std::size_t k = 1; k < p.positional.size(); ++k) command.push_back(const_cast<char*>(p.positional[k].c_str()));
    command.push_back(nullptr);

    // Declared outside the try so that the handler below can still abandon it.
    veska::tools::ToolOutput out;
    try {
        // Comes before open, so that an output clashing with an input is refused while the file is
        // untouched.
        veska::tools::check_outputs(inputs, {output});
        out.open(output, veska::tools::Writing::sequential);
        int pipe_fds[2];
        // Close-on-exec keeps both pipe ends out of the command; the copy dup2 makes on standard
        // output does not carry the flag. If the command kept the read end, closing the parent's
        // end would not break its pipe.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) veska::stop(std::string("cannot make a pipe: ") + std::strerror(errno));
        const pid_t child = ::fork();
        if (child < 0) veska::stop(std::string("cannot start ") + command[0] + ": " + std::strerror(errno));
        // Ignored signals stay ignored across exec, so the child puts both back to their defaults;
        // a command writing into the closed pipe is then ended by SIGPIPE.
        if (child == 0) {
            ::dup2(pipe_fds[1], STDOUT_FILENO);
            ::signal(SIGPIPE, SIG_DFL);
            ::signal(SIGXFSZ, SIG_DFL);
            ::execvp(command[0], command.data());
            // Reached only when execvp failed. _exit skips the exit handlers and stdio flushing
            // inherited from the parent, and the parent passes 127 on as the command's status.
            std::fprintf(stderr, "%s: cannot start %s: %s\n", name.c_str(), command[0], std::strerror(errno));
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
                // Kept rather than thrown on, so that the pipe is closed and the child waited for
                // before the failure is raised below.
                write_failure = s.message();
                break;
            }
        }
        // Closing the pipe ends a command still writing into it.
        ::close(pipe_fds[0]);
        int wait_status = 0;
        while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
        }
        // Looked at before the status: a command cut off by the closed pipe would typically show
        // 128 + 13 = 141, which would hide the real cause.
        if (!write_failure.empty()) veska::stop(write_failure);
        const int status = status_of(wait_status);
        if (status != 0) {
            // No message of its own here: the command's standard error was never redirected, and
            // its status is handed on.
            out.abandon();
            return status;
        }
        out.commit();
        return 0;
    } catch (const veska::RunStop& s) {
        out.abandon();
        std::fprintf(stderr, "%s: %s\n", name.c_str(), s.message().c_str());
        return 1;
    }
}
