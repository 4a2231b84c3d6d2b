// The companion tools' output rule: an output is checked by identity against the inputs,
// the other outputs and standard output before anything is written; a regular file is
// written under a temporary name and renamed into place whole; a device or FIFO is
// written in place; nothing is removed but the tool's own temporary files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "common/stop.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"
#include "tool_output.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;
using tools::ToolOutput;
using tools::Writing;

// The path is joined at compile time from VESKA_TOOLS_DIR, so the build must define that macro as
// a string literal.
const std::string write_tool = VESKA_TOOLS_DIR "/support/veska-write";

/// The names in a folder, sorted: nothing may be left there but what a case expects.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted to compare equal to
    // lists written in alphabetical order.
    std::sort(names.begin(), names.end());
    return names;
}

/// The message of the stop `fn` makes, or empty when it returns normally.
std::string stop_of(const std::function<void()>& fn)
{
    // Only RunStop is turned into a message. Any other exception leaves the helper and fails the
    // test that called it.
    try {
        fn();
    } catch (const RunStop& s) {
        return s.message();
    }
    // A normal return gives the empty string, which is why a case that must be accepted expects ""
    // as its message.
    return {};
}

// Runs the same output twice over an existing file: once destroyed without commit(), once
// committed. The folder listing after each run shows whether a temporary file was left behind.
TEST(ToolOutput, ReplacesARegularFileWholeOnlyWhenCommitted)
{
    TempDir d;
    write_file(d.file("out.txt"), "earlier\n");
    ::chmod(d.file("out.txt").c_str(), 0640);
    {
        // The inner block matters: its closing brace runs the destructor with no commit() before
        // it, and the checks after it see the result.
        ToolOutput out;
        out.open(d.file("out.txt"), Writing::sequential);
        out.write("half", 4);
        // Abandoned: the earlier file stands and the temporary file is gone.
    }
    EXPECT_EQ(read_file(d.file("out.txt")), "earlier\n");
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"out.txt"});

    ToolOutput out;
    out.open(d.file("out.txt"), Writing::sequential);
    out.write("new\n", 4);
    EXPECT_EQ(read_file(d.file("out.txt")), "earlier\n");  // nothing shows before the commit
    out.commit();
    EXPECT_EQ(read_file(d.file("out.txt")), "new\n");
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"out.txt"});
    struct stat st;
    ASSERT_EQ(::stat(d.file("out.txt").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permission, set-id and sticky
    // bits to compare with the 0640 set above.
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the replaced file's permissions kept
}

TEST(ToolOutput, LinksLeadToWhereTheFileIsWritten)
{
    TempDir d;
    fs::create_directory(d.path() / "data");
    write_file(d.file("data/target.txt"), "earlier\n");
    fs::create_symlink("data/target.txt", d.path() / "link.txt");
    // The target is relative to the link's own folder. The data folder exists but new.txt does
    // not, so this output has to be created through the link.
    fs::create_symlink("data/new.txt", d.path() / "dangling.txt");
    for (const char* name : {"link.txt", "dangling.txt"}) {
        ToolOutput out;
        out.open(d.file(name), Writing::seekable);
        write_file(out.write_path(), std::string("through ") + name);
        out.commit();
        // is_symlink looks at the name itself without following it, so a rename that landed on the
        // link instead of its target would fail here.
        EXPECT_TRUE(fs::is_symlink(d.path() / name)) << name;
    }
    EXPECT_EQ(read_file(d.file("data/target.txt")), "through link.txt");
    EXPECT_EQ(read_file(d.file("data/new.txt")), "through dangling.txt");
}

TEST(ToolOutput, DevicesAndFifosAreWrittenInPlaceAndStayWhatTheyAre)
{
    TempDir d;
    const std::string fifo = d.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (Writing how : {Writing::sequential, Writing::seekable}) {
        std::string received;
        // Opening a FIFO for writing normally waits until a reader has it open, so the reader runs
        // on its own thread and starts before open(). Each pass needs a new reader, since the
        // previous one ends at end of file.
        std::thread reader([&] { received = read_file(fifo); });
        ToolOutput out;
        out.open(fifo, how);
        // Sequential output goes through write(). Seekable output is written by name to
        // write_path(), and its content must have reached the FIFO by the end of commit().
        if (how == Writing::sequential)
            out.write("streamed\n", 9);
        else
            write_file(out.write_path(), "spooled\n");
        out.commit();
        // The reader sees end of file only once the writing end is closed, so the join comes after
        // commit(). It also makes it safe to look at received, which the other thread fills.
        reader.join();
        EXPECT_EQ(received, how == Writing::sequential ? "streamed\n" : "spooled\n");
        struct stat st;
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    // A failed run leaves a device as it was, never removed.
    {
        ToolOutput out;
        // No commit() follows, so this is the abandoned case for a device. The stat below checks
        // that /dev/null is still a character device.
        out.open("/dev/null", Writing::seekable);
        write_file(out.write_path(), "spooled\n");
    }
    struct stat st;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"pipe"});
}

TEST(ToolOutput, RefusalsSayWhatIsWrongAndTouchNothing)
{
    TempDir d;
    write_file(d.file("points.txt"), "points\n");
    fs::create_symlink("points.txt", d.path() / "soft.txt");
    // A hard link is a second name for the same inode with no link to resolve, so comparing
    // resolved paths would not catch it.
    fs::create_hard_link(d.path() / "points.txt", d.path() / "hard.txt");
    fs::create_directory(d.path() / "folder");
    const std::string points = d.file("points.txt");
    struct Case {
        const char* what;
        std::vector<std::string> outputs;
        std::string message;
    };
    // In the case with two outputs a.tif does not exist, so there is no inode to compare:
    // folder/../a.tif must be recognised as a.tif by its location. Naming /dev/null twice is
    // accepted, hence the empty message.
    const Case cases[] = {
        {"the input itself", {points}, "the output " + points + " would overwrite the input file " + points},
        {"a symbolic link to the input", {d.file("soft.txt")},
         "the output " + d.file("soft.txt") + " would overwrite the input file " + points},
        {"a hard link to the input", {d.file("hard.txt")},
         "the output " + d.file("hard.txt") + " would overwrite the input file " + points},
        {"two outputs, one not yet made", {d.file("a.tif"), d.path().string() + "/folder/../a.tif"},
         "two outputs name the same file: " + d.file("a.tif") + " and " + d.path().string() + "/folder/../a.tif"},
        {"outputs on a device", {"/dev/null", "/dev/null"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stop_of([&] { tools::check_outputs({points}, c.outputs); }), c.message);
    }
    // The ToolOutput is a temporary inside the lambda, so it is gone before the folder is listed
    // below.
    EXPECT_EQ(stop_of([&] { ToolOutput().open(d.file("folder"), Writing::sequential); }),
              d.file("folder") + " is a folder, not a file");
    EXPECT_EQ(stop_of([&] { ToolOutput().open(d.file("missing/out.txt"), Writing::sequential); }),
              "cannot create " + d.file("missing/out.txt") + ": No such file or directory");
    EXPECT_EQ(read_file(points), "points\n");
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"folder", "hard.txt", "points.txt", "soft.txt"}));
}

// veska-write, the rule for the shell tools: the command's output replaces the file only
// when the command succeeded and every byte was written.
TEST(VeskaWrite, OutputReplacedOnlyWhenTheCommandSucceededAndEveryByteWasWritten)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        rlim_t file_size_limit;
        int status;
        std::string errors;
        std::string after;  ///< out.txt afterwards
    };
    // A command that ran and failed passes on its own status, here 3, with no message from the
    // tool. Refusals and write errors give 1, and a command that cannot be started gives 127. In
    // the size limit case 100000 bytes meet a limit of 20000, and the name given with --tool heads
    // the message.
    const Case cases[] = {
        {"success", {"out.txt", "--", "echo", "new"}, RLIM_INFINITY, 0, "", "new\n"},
        {"the command fails", {"out.txt", "--", "sh", "-c", "echo half; exit 3"}, RLIM_INFINITY, 3, "",
         "earlier\n"},
        {"past the file size limit", {"--tool", "veska-quicklook", "out.txt", "--", "head", "-c", "100000",
                                      "/dev/zero"},
         20000, 1, "veska-quicklook: cannot write out.txt: File too large\n", "earlier\n"},
        {"onto its input", {"--input", "in.txt", "link.txt", "--", "echo", "x"}, RLIM_INFINITY, 1,
         "veska-write: the output link.txt would overwrite the input file in.txt\n", "earlier\n"},
        {"a command that cannot start", {"out.txt", "--", "no-such-command-here"}, RLIM_INFINITY, 127,
         "veska-write: cannot start no-such-command-here: No such file or directory\n", "earlier\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder, so an out.txt replaced by one case cannot affect the
        // next.
        TempDir d;
        write_file(d.file("out.txt"), "earlier\n");
        write_file(d.file("in.txt"), "input\n");
        fs::create_symlink("in.txt", d.path() / "link.txt");
        RunSetup setup;
        setup.args = c.args;
        setup.file_size_limit = c.file_size_limit;
        // The arguments name files without a folder, so the tool has to run inside the temporary
        // one for them to be found.
        const RunResult r = run_program(write_tool, d.path().string(), setup);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(read_file(d.file("out.txt")), c.after);
        EXPECT_EQ(read_file(d.file("in.txt")), "input\n");
        // The same three names are expected after success and failure alike, so a leftover
        // temporary file fails any case.
        EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"in.txt", "link.txt", "out.txt"}));
    }
}

}  // namespace
}  // namespace veska::test
