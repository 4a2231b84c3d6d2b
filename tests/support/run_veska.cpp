#include "support/run_veska.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_files.hpp"

namespace veska::test {

RunResult run_veska(const std::string& dir, const std::string& control)
{
    TempDir io;
    std::string in = io.file("control.in"), out = io.file("listing.out"), err = io.file("errors.out");
    write_file(in, control);
    RunResult result;
    pid_t pid = fork();
    if (pid == 0) {
        int fi = open(in.c_str(), O_RDONLY);
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fi < 0 || fo < 0 || fe < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        execl(VESKA_BINARY, "veska", static_cast<char*>(nullptr));
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.listing = read_file(out);
    result.errors = read_file(err);
    return result;
}

}  // namespace veska::test
