// The command line and the terminal: --help, --version, usage errors, the control
// file as an argument, the hint when the control lines come from a terminal, the
// progress line of a long run, and the listing written as it goes on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/fixture_flight.hpp"
#include "support/run_veska.hpp"

namespace veska::test {
namespace {

TEST(CommandLine, HelpVersionAndUsageErrorsNeverWaitForInput)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* on_terminal;  ///< what the terminal shows: a part of the usage, or a usage error whole
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: veska [CONTROL]"},
        {{"-h"}, 0, "Exit status: 0 after a normal run"},
        {{"--version"}, 0, "veska 1.0.0"},
        // A usage error is one line with the hint, and no usage after it.
        {{"--frobnicate"}, 2, "veska: unknown option '--frobnicate' (try 'veska --help')\r\n"},
        {{"a.ctl", "b.ctl"}, 2, "veska: one control input only, found 'a.ctl' and 'b.ctl' (try 'veska --help')\r\n"},
        {{"--version=2"}, 2, "veska: --version takes no value (try 'veska --help')\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        TempDir dir;
        RunSetup setup;
        setup.args = c.args;
        setup.input_on_terminal = setup.output_on_terminal = setup.errors_on_terminal = true;
        setup.timeout_seconds = 10;  // nothing is typed: a program reading the terminal would hang
        const RunResult r = run_veska(dir.path().string(), setup);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 2) {
            EXPECT_EQ(r.terminal, c.on_terminal);
        } else {
            EXPECT_NE(r.terminal.find(c.on_terminal), std::string::npos) << r.terminal;
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(CommandLine, ControlFileAsArgumentGivesTheSameRunAsStandardInput)
{
    FixtureFlight f;
    const RunResult piped = f.run();
    ASSERT_EQ(piped.status, 0) << piped.errors;
    const std::string points = f.file("points.txt");
    write_file(f.path("line.ctl"), f.control.text());

    for (const char* arg : {"line.ctl", "-"}) {
        SCOPED_TRACE(arg);
        std::filesystem::remove(f.path("points.txt"));
        RunSetup setup;
        setup.args = {arg};
        setup.input = std::string(arg) == "-" ? f.control.text() : "";
        const RunResult r = run_veska(f.dir.path().string(), setup);
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.listing, piped.listing);
        EXPECT_EQ(f.file("points.txt"), points);
    }

    // A control file that cannot be read is named in the one error line.
    RunSetup missing;
    missing.args = {"nothing.ctl"};
    const RunResult r = run_veska(f.dir.path().string(), missing);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "*** cannot open nothing.ctl: No such file or directory\n");
}

TEST(CommandLine, TerminalInputGetsAHintAndIsStillRead)
{
    FixtureFlight f;
    f.write_inputs();
    RunSetup setup;
    setup.input_on_terminal = true;
    setup.typed = f.control.text() + "\x04";  // the thirteen lines, then end of input
    const RunResult r = run_veska(f.dir.path().string(), setup);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors,
              "veska: reading the 13 control lines from the terminal (end with Ctrl-D; 'veska --help' for usage)\n");
    EXPECT_EQ(r.listing, f.run().listing);

    // No hint when the lines come from a file or a pipe.
    EXPECT_EQ(f.run().errors, "");
}

/// A fixture flight whose scanner file is a named pipe fed slowly, so that the run
/// lasts a few seconds whatever the machine: 20 scans, a pause, then the rest.
class SlowScannerFile {
public:
    explicit SlowScannerFile(const FixtureFlight& f, int nscans = 100)
    {
        f.write_inputs();
        bytes_ = fixture_scanner_bytes(nscans);
        std::filesystem::remove(f.path("scan.bin"));
        EXPECT_EQ(mkfifo(f.path("scan.bin").c_str(), 0644), 0);
        // Opened for reading and writing so that neither side waits for the other.
        fd_ = open(f.path("scan.bin").c_str(), O_RDWR | O_CLOEXEC);
        writer_ = std::thread([this] {
            const std::size_t first = 210 + 20 * fixture_record_bytes;
            put(0, first);
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            const std::size_t half = first + (bytes_.size() - first) / 2;
            put(first, half);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            put(half, bytes_.size());
            done_at_ = monotonic_seconds();
            close(fd_);
        });
    }
    ~SlowScannerFile()
    {
        if (writer_.joinable()) writer_.join();
    }
    /// When the last bytes were written (monotonic clock seconds).
    double done_at()
    {
        writer_.join();
        return done_at_;
    }

private:
    void put(std::size_t from, std::size_t to)
    {
        ssize_t ignored = write(fd_, bytes_.data() + from, to - from);
        (void)ignored;
    }
    std::string bytes_;
    int fd_ = -1;
    double done_at_ = 0;
    std::thread writer_;
};

TEST(CommandLine, ProgressLineOnATerminalOnly)
{
    FixtureFlight reference;
    reference.scanner = fixture_scanner_bytes(100);
    const RunResult quick = reference.run();
    ASSERT_EQ(quick.status, 0) << quick.errors;

    {
        FixtureFlight f;
        SlowScannerFile slow(f);
        RunSetup setup;
        setup.input = f.control.text();
        setup.errors_on_terminal = true;
        const RunResult r = run_veska(f.dir.path().string(), setup);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.listing, quick.listing);
        EXPECT_NE(r.terminal.find("\rveska: scan "), std::string::npos) << r.terminal;
        EXPECT_NE(r.terminal.find(" points, "), std::string::npos) << r.terminal;
        EXPECT_NE(r.terminal.find(" measurements/s\033[K"), std::string::npos) << r.terminal;
        // Cleared at the end: the last bytes on the terminal erase the line.
        ASSERT_GE(r.terminal.size(), 4u);
        EXPECT_EQ(r.terminal.substr(r.terminal.size() - 4), "\r\033[K");
    }
    {
        // Standard error to a file, as in logs and campaigns: not a byte of progress.
        FixtureFlight f;
        SlowScannerFile slow(f);
        RunSetup setup;
        setup.input = f.control.text();
        const RunResult r = run_veska(f.dir.path().string(), setup);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.listing, quick.listing);
    }
    {
        // Standard error to a pipe.
        FixtureFlight f;
        SlowScannerFile slow(f);
        write_file(f.path("line.ctl"), f.control.text());
        RunSetup shell;
        shell.args = {"-c", VESKA_BINARY " line.ctl 2>&1 >/dev/null | cat > errors.txt"};
        shell.timeout_seconds = 120;
        ASSERT_EQ(run_program("/bin/sh", f.dir.path().string(), shell).status, 0);
        EXPECT_EQ(f.file("errors.txt"), "");
    }
}

TEST(CommandLine, ListingOnATerminalIsWrittenAsItGoes)
{
    // The first scan's centre line reaches the terminal while the scanner file is
    // still being written, not in one burst at the end.
    FixtureFlight f;
    SlowScannerFile slow(f);
    RunSetup setup;
    setup.input = f.control.text();
    setup.output_on_terminal = true;
    setup.errors_on_terminal = true;
    const RunResult r = run_veska(f.dir.path().string(), setup);
    EXPECT_EQ(r.status, 0);
    const std::size_t first_centre = r.terminal.find("\r\n      1     1 10.0000001");
    ASSERT_NE(first_centre, std::string::npos) << r.terminal;
    double arrived = 0;
    for (const auto& [t, size] : r.terminal_arrivals)
        if (size > first_centre + 2) {
            arrived = t;
            break;
        }
    EXPECT_LT(arrived, slow.done_at() - 0.2);
    EXPECT_NE(r.terminal.find(" Total number of scans read:"), std::string::npos);

    // A progress line is cleared before a listing line follows it on the screen.
    for (std::size_t at = r.terminal.find("\rveska: scan"); at != std::string::npos;
         at = r.terminal.find("\rveska: scan", at + 1)) {
        const std::size_t next_line = r.terminal.find('\n', at);
        const std::size_t clear = r.terminal.find("\r\033[K", at + 1);
        EXPECT_TRUE(clear != std::string::npos && (next_line == std::string::npos || clear < next_line));
    }
}

}  // namespace
}  // namespace veska::test
