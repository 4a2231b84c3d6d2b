#include "app/entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "app/driver.hpp"
#include "app/dry_run.hpp"
#include "command_line.hpp"
#include "common/stop.hpp"
#include "common/write_fully.hpp"

namespace veska {

namespace {

// The result of the write is dropped: with standard error unusable there is nowhere left to report
// to.
void write_err(const std::string& text)
{
    write_fully(STDERR_FILENO, text.data(), text.size());
}

// Used ahead of the try block of run_main, so failure comes back as false, which the caller turns
// into status 1.
bool write_out(const std::string& text)
{
    OutFile out;
    out.attach(STDOUT_FILENO, "standard output");
    out.write(text);
    return out.flush_quietly();
}

/// The folder of a control file given from another folder, for the message when an
/// input it names cannot be opened; empty when it is the working folder.
std::string control_folder_of(const std::string& control)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(control).parent_path();
    if (folder.empty()) return {};
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec && fs::equivalent(folder, here, ec)) return {};
    return folder.string();
}

/// Opens the control input the command line names: a file, or standard input.
void open_control(const CommandLine& cl, FreeReader& control, RunOptions& options)
{
    if (cl.control.empty() || cl.control == "-") {
        if (cl.control.empty() && ::isatty(STDIN_FILENO))
            write_err("veska: reading the 13 control lines from the terminal (end with Ctrl-D; "
                      "'veska --help' for usage)\n");
        control.attach(STDIN_FILENO, "control input");
        options.control_file = regular_file_on(STDIN_FILENO);
        return;
    }
    control.open(cl.control);
    options.control_file = existing_file(cl.control);
    options.control_folder = control_folder_of(cl.control);
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string_view>& args)
{
    // Besides --help and --version, veska's one option: --check, the dry run.
    CommandLine cl;
    bool check = false;
    const tools::OptionTable table{
        "veska",
        {{"check", 0, "CONTROL",
          "check the control input CONTROL ('-': standard input) and the files it names without running the line; "
          "prints what the run would do as key=value lines",
          [&](const std::string& v) {
              check = true;
              cl.control = v;
              return std::string();
          }}}};
    const tools::ParsedArguments p = tools::parse_arguments(table, {args.begin(), args.end()});
    switch (p.asked) {
    case tools::Asked::help: cl.action = CommandLine::Action::help; return cl;
    case tools::Asked::version: cl.action = CommandLine::Action::version; return cl;
    case tools::Asked::usage_error:
        cl.action = CommandLine::Action::usage_error;
        cl.error = p.error;
        return cl;
    case tools::Asked::run: break;
    }
    if (check) {
        cl.action = CommandLine::Action::check;
        if (!p.positional.empty()) {
            cl.action = CommandLine::Action::usage_error;
            cl.error = "--check takes one control input, found also '" + p.positional[0] + "'";
        }
        return cl;
    }
    if (p.positional.size() > 1) {
        cl.action = CommandLine::Action::usage_error;
        cl.error = "one control input only, found '" + p.positional[0] + "' and '" + p.positional[1] + "'";
    } else if (!p.positional.empty()) {
        cl.control = p.positional[0];
    }
    return cl;
}

std::string usage_text()
{
    return R"(usage: veska [CONTROL]
       veska --check CONTROL
       veska --help | --version

Processes one flight line of an airborne laser line scanner: the scanner's binary
records, the aircraft's GPS trajectory and attitude and an optional geoid grid become
surface points with time, latitude, longitude and height. The thirteen control lines
are read from the file CONTROL, or from standard input when CONTROL is '-' or absent;
the listing (parameters, trajectory and header summaries, scan centres, run report,
regression) goes to standard output.

Control lines:
   1 scanner file                    8 t1 t2: time window, hours
   2 trajectory file                 9 latmin latmax lonmin lonmax: aircraft window
   3 geoid grid, or 0 for none      10 navg nthin iout_type lattit lrcal icalib lgeoref
   4 point file, or 0 for none      11 offx offy offz: lever arm, metres
   5 centre file                    12 dpitch droll dhead: misalignments, degrees
   6 hr0 min0 sec0: file start      13 poly1 poly2 poly3 poly4: height correction, metres
   7 dtsec lsync
Names are the first 36 characters of their line (a longer one is cut, with a
warning), relative to the working folder, not to the control file's; iout_type 1
text points, 2 binary, 3 text with the scan angle sign reversed; icalib 0 to 5 the
regression order.

Writes the point file, the centre file, and test.out and test_pcorr.out in the
working folder. An output that exists keeps its content until the run reaches the
scan records; no output, nor a listing redirected to a file, may name an input
file, the control file included.

--check CONTROL is a dry run: the control input is checked, the inputs opened and
read up to the scanner header, the outputs checked as the run would open them, and
nothing is created or truncated. It prints the control values, the derived settings
(lpts, lgeoid, lreg, nunk, isign), point_format=binary|text|none and one
output=NAME line per file the run would write, and exits 0; or the run's stop
message and 1.

Exit status: 0 after a normal run (warnings, if any, on standard error),
1 after a failure (one line on standard error), 2 on a usage error.

Companion tools: veska-simflight (simulated flights), veska-las (LAS export),
veska-grid (elevation grid of point files as a GeoTIFF), veska-geoid (geoid grid
from a geoid model such as EGM96), veska-traj (INS trajectories, SBET or text, as
veska's trajectory), veska-boresight (misalignments from overlapping lines),
veska-quicklook (PNG picture of a point file), veska-campaign (many lines, in
parallel or as a cluster job array), veska-report (a campaign's report page:
map, lines, overlaps), veska-write (a command's output written by
the tools' rule). Each answers --help; more in man veska, the tools' man pages and
the README.
)";
}

int run_main(int argc, char** argv, std::string_view version)
{
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine cl = parse_command_line(args);
    switch (cl.action) {
    case CommandLine::Action::help:
        return write_out(usage_text()) ? 0 : 1;
    case CommandLine::Action::version:
        return write_out("veska " + std::string(version) + "\n") ? 0 : 1;
    case CommandLine::Action::usage_error:
        write_err(tools::usage_error_line("veska", cl.error));
        return 2;
    case CommandLine::Action::check:
    case CommandLine::Action::run:
        break;
    }

    // A listing whose reader has gone away is a write failure like any other: the
    // write reports it and the run stops with its message, instead of the process
    // being killed by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a write past the file size limit (ulimit -f): it fails with its own
    // message naming the file, and what was written before it stays.
    std::signal(SIGXFSZ, SIG_IGN);
    OutFile listing;
    listing.attach(STDOUT_FILENO, "standard output");
    Progress progress(STDERR_FILENO);
    RunOptions options;
    options.listing_file = regular_file_on(STDOUT_FILENO);
    const bool listing_on_terminal = ::isatty(STDOUT_FILENO);
    if (::isatty(STDERR_FILENO)) {
        options.progress = &progress;
        // The listing goes to the same screen: the progress line makes way for it.
        if (listing_on_terminal) listing.set_before_write(&Progress::clear_before_write, &progress);
    }
    listing.set_line_flush(listing_on_terminal);
    // A name line cut to its field is told at once: it may be why an input cannot be
    // opened a moment later.
    options.warn = [](const std::string& w) { write_err("veska: warning: " + w + "\n"); };
    try {
        FreeReader control;
        open_control(cl, control, options);
        if (cl.action == CommandLine::Action::check) {
            const CheckedLine checked = check_line(control, options);
            if (!write_out(check_text(checked))) stop("*** cannot write standard output: " + std::string(std::strerror(errno)));
            return 0;
        }
        const RunOutcome outcome = run(control, listing, options);
        listing.flush();
        for (const std::string& w : outcome.warnings) write_err("veska: warning: " + w + "\n");
        return 0;
    } catch (const RunStop& s) {
        // The run's files were flushed as the stop unwound the run state.
        listing.flush_quietly();
        progress.clear();
        write_err(s.message() + "\n");
        return 1;
    }
}

}  // namespace veska
