#include "support/run_veska.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_files.hpp"

namespace veska::test {

int run_veska_on(const std::string& dir, const std::string& control, int listing_fd, std::string& errors)
{
    TempDir io;
    const std::string in = io.file("control.in"), err = io.file("errors.out");
    write_file(in, control);
    pid_t pid = fork();
    if (pid == 0) {
        int fi = open(in.c_str(), O_RDONLY);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fi < 0 || fe < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(fi, 0);
        dup2(listing_fd, 1);
        dup2(fe, 2);
        execl(VESKA_BINARY, "veska", static_cast<char*>(nullptr));
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    errors = read_file(err);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

RunResult run_veska(const std::string& dir, const std::string& control)
{
    TempDir io;
    const std::string out = io.file("listing.out");
    RunResult result;
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    result.status = run_veska_on(dir, control, fo, result.errors);
    close(fo);
    result.listing = read_file(out);
    return result;
}

}  // namespace veska::test
