#pragma once
// How every companion tool writes its outputs, so that no run, failed or refused, loses
// what was there before:
// - every output is checked against every input, against the tool's other outputs and
//   against a standard output redirected to a file, by identity (device and inode, through
//   any links), before anything is written;
// - a regular file (or a name not yet taken) is written to a temporary name in the folder
//   it will live in, and renamed into place only when the tool has written it whole; a
//   failure leaves the earlier file as it was;
// - an output that is not a regular file (a device such as /dev/null, a FIFO, a terminal,
//   a pipe behind /dev/stdout) is written in place when the tool writes it front to back,
//   or spooled through a temporary file and copied there when the tool needs a seekable
//   file; a tool that can do neither refuses it;
// - nothing is removed but the temporary files the tool itself created in this run.
#include <string>
#include <vector>

namespace veska::tools {

/// How a tool produces an output.
enum class Writing {
    /// Bytes written front to back through fd(): any output can take them in place.
    sequential,
    /// A file made by a library through write_path() (GDAL), or rewritten in place (a LAS
    /// header filled in at the end): a non-regular output receives a copy of the finished file.
    seekable,
};

/// One output of a tool, from open() to commit(); abandoned (its temporary file removed)
/// when destroyed before commit().
class ToolOutput {
public:
    ToolOutput() = default;
    ~ToolOutput();
    ToolOutput(const ToolOutput&) = delete;
    ToolOutput& operator=(const ToolOutput&) = delete;
    ToolOutput(ToolOutput&& other) noexcept;
    ToolOutput& operator=(ToolOutput&& other) noexcept;

    /// Prepares the output `name`: a temporary file beside its final place, or the
    /// non-regular file itself. Stops the run (RunStop) with a one-line message when the
    /// name is a folder or cannot be written.
    void open(const std::string& name, Writing how);

    /// The descriptor to write to (sequential outputs).
    int fd() const { return fd_; }
    /// The path a library writes to (seekable outputs): the temporary file.
    const std::string& write_path() const { return write_path_; }
    /// The name the user gave.
    const std::string& name() const { return name_; }
    bool is_open() const { return !name_.empty(); }

    /// Writes all of data through fd(); stops the run naming the output on failure.
    void write(const char* data, std::size_t n);

    /// Closes the written output, checking the close, without putting it in place: a tool
    /// with several outputs finishes them all before the first commit(). Nothing to do
    /// when already closed.
    void finish();

    /// Puts the finished output in place: closes it, checking the close, and renames the
    /// temporary file onto the final name (or copies a spooled file into the non-regular
    /// output). Stops the run on failure, the earlier file kept.
    void commit();
    /// Removes the temporary file, if any; the final name is untouched.
    void abandon() noexcept;

private:
    std::string name_;        ///< as given
    std::string final_path_;  ///< the name with its links followed: where the file ends up
    std::string write_path_;  ///< the temporary file, or final_path_ when written in place
    int fd_ = -1;
    bool temporary_ = false;  ///< write_path_ is a temporary file of this run
    bool spooled_ = false;    ///< copied into the non-regular final_path_ at commit
    int mode_ = 0;            ///< permission bits the committed file gets
};

/// Puts several written outputs in place as one: every one is closed (and its close
/// checked) before the first replaces what its name held, so that a failure of any
/// leaves all the earlier files as they were. Outputs never opened are passed over.
void commit_together(const std::vector<ToolOutput*>& outputs);

/// Whether `name` is the file or pipe standard output goes to (/dev/stdout): a tool's
/// summary line then goes to standard error, after the output, not into it.
bool is_standard_output(const std::string& name);

/// Stops the run (RunStop) when an output is one of the inputs, another output, or the
/// regular file standard output is redirected to (or when standard output is an input),
/// naming both. Character devices (/dev/null) may be shared freely. Names that do not
/// exist yet are compared by the path they would be created at.
void check_outputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

}  // namespace veska::tools
