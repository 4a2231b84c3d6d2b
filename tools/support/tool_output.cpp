/*
 * Writes a tool's outputs so that a regular file is replaced by renaming a finished temporary file
 * onto it. ToolOutput::open picks the route: a temporary beside the target, the non-regular file
 * itself, or a spool file copied there at the end. finish closes the descriptor and commit puts
 * the result in place; until then abandon, which the destructor also calls, can drop the
 * temporary. Temporaries are also registered for removal when a signal ends the process.
 * check_outputs works on names alone and belongs before the first open.
 */
#include "tool_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/file_identity.hpp"
#include "common/stop.hpp"
#include "common/write_fully.hpp"
#include "tool_process.hpp"

namespace veska::tools {

namespace {

// Reads errno at the moment of the call, so code that closes a descriptor after a failure saves
// errno first and restores it.
std::string reason() { return std::strerror(errno); }

/// The permission bits a new file gets under the process's file creation mask.
int new_file_mode()
{
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<int>(0666 & ~mask);
}

/// A temporary file `.BASE.tmp-XXXXXX` in `folder`, open for writing; stops on failure.
int make_temporary(const std::string& folder, const std::string& base, const std::string& name, std::string& path)
{
    path = folder + "/." + base + ".tmp-XXXXXX";
    // mkostemp writes the chosen name over the X's in path, which the caller keeps, and creates
    // the file with mode 0600; commit sets the final permissions.
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) stop("cannot create " + name + ": " + reason());
    remember_temporary(path);
    return fd;
}

/// Copies the whole file at `from` into the open descriptor `to`.
bool copy_file_into(const std::string& from, int to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    static constexpr std::size_t block = 1 << 20;
    std::string buffer(block, '\0');
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        if (!write_fully(to, buffer.data(), static_cast<std::size_t>(n))) { ok = false; break; }
    }
    // close may change errno, and the caller reports why the read or write failed.
    const int saved = errno;
    ::close(in);
    errno = saved;
    return ok;
}

bool is_device(const struct stat& st) { return S_ISCHR(st.st_mode); }

}  // namespace

ToolOutput::~ToolOutput() { abandon(); }

// The members' initial values leave the assignment's abandon() nothing to close or remove.
ToolOutput::ToolOutput(ToolOutput&& other) noexcept { *this = std::move(other); }

ToolOutput& ToolOutput::operator=(ToolOutput&& other) noexcept
{
    if (this != &other) {
        abandon();
        name_ = std::move(other.name_);
        final_path_ = std::move(other.final_path_);
        write_path_ = std::move(other.write_path_);
        fd_ = other.fd_;
        temporary_ = other.temporary_;
        spooled_ = other.spooled_;
        mode_ = other.mode_;
        // The source gives up the descriptor and the temporary, so its destructor neither closes
        // nor unlinks what this object now owns.
        other.name_.clear();
        other.fd_ = -1;
        other.temporary_ = false;
    }
    return *this;
}

void ToolOutput::open(const std::string& name, Writing how)
{
    abandon();
    if (name.empty()) stop("an output file name is empty");
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) stop(name + " is a folder, not a file");
        // A device, a FIFO, a terminal or a pipe: nothing there to keep or replace.
        final_path_ = name;
        if (how == Writing::sequential) {
            // Neither created nor truncated, as the file exists already; opening a FIFO waits here
            // until it has a reader.
            fd_ = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) stop("cannot write " + name + ": " + reason());
            write_path_ = name;
        } else {
            const char* tmp = std::getenv("TMPDIR");
            fd_ = make_temporary(tmp && *tmp ? tmp : "/tmp", "veska-spool", name, write_path_);
            temporary_ = true;
            spooled_ = true;
        }
        name_ = name;
        return;
    }
    if (::stat(name.c_str(), &st) == 0) {
        // An existing regular file, perhaps through links: replaced where it lives,
        // keeping its permissions.
        char* real = ::realpath(name.c_str(), nullptr);
        if (!real) stop("cannot write " + name + ": " + reason());
        final_path_ = real;
        std::free(real);
        mode_ = static_cast<int>(st.st_mode & 07777);
    } else {
        final_path_ = creation_path(name);
        mode_ = new_file_mode();
    }
    // Made in the target's own folder because rename cannot move a file across file systems.
    fd_ = make_temporary(folder_of(final_path_), base_of(final_path_), name, write_path_);
    temporary_ = true;
    // Set last: a non-empty name_ is what is_open and commit take as a successful open.
    name_ = name;
}

void ToolOutput::write(const char* data, std::size_t n)
{
    if (!write_fully(fd_, data, n)) stop("cannot write " + name_ + ": " + reason());
}

void ToolOutput::finish()
{
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before the close, so that after a failed close the destructor does not close the
    // same number again.
    fd_ = -1;
    if (::close(fd) != 0) stop("cannot write " + name_ + ": " + reason());
}

void ToolOutput::commit()
{
    if (name_.empty()) return;
    finish();
    if (spooled_) {
        int out = ::open(final_path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (out < 0) stop("cannot write " + name_ + ": " + reason());
        bool ok = copy_file_into(write_path_, out);
        const int saved = errno;
        // A failed close is reported only when the copy succeeded; otherwise the copy's own error
        // is the one restored.
        if (::close(out) != 0 && ok) ok = false;
        else errno = saved;
        if (!ok) stop("cannot write " + name_ + ": " + reason());
        abandon();
        return;
    }
    if (temporary_) {
        // Permissions are set before the rename, so the final name does not appear with the
        // temporary's mode.
        if (::chmod(write_path_.c_str(), static_cast<mode_t>(mode_)) != 0 ||
            ::rename(write_path_.c_str(), final_path_.c_str()) != 0)
            stop("cannot write " + name_ + ": " + reason());
        // Forgotten only after the rename: a signal in between finds no file at the temporary path
        // and removes nothing.
        forget_temporary(write_path_);
        temporary_ = false;
    }
    name_.clear();
}

void ToolOutput::abandon() noexcept
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (temporary_) {
        ::unlink(write_path_.c_str());
        forget_temporary(write_path_);
    }
    temporary_ = false;
    spooled_ = false;
    name_.clear();
}

void commit_together(const std::vector<ToolOutput*>& outputs)
{
    for (ToolOutput* out : outputs) out->finish();
    // commit calls finish again, which does nothing now that the descriptors are closed.
    for (ToolOutput* out : outputs) out->commit();
}

bool is_standard_output(const std::string& name)
{
    struct stat out, st;
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(name.c_str(), &st) == 0 && out.st_dev == st.st_dev &&
           out.st_ino == st.st_ino;
}

void check_outputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs)
{
    struct Known {
        std::string name;
        FileId id;
    };
    std::vector<Known> known_inputs;
    for (const std::string& in : inputs) {
        struct stat st;
        // An input that cannot be examined is passed over here, not reported. Only character
        // devices are exempt, so a FIFO used as both input and output is still refused.
        if (::stat(in.c_str(), &st) != 0 || is_device(st)) continue;
        known_inputs.push_back({in, {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}});
    }
    std::optional<FileId> listing;
    struct stat out_st;
    if (::fstat(STDOUT_FILENO, &out_st) == 0 && S_ISREG(out_st.st_mode))
        listing = FileId{static_cast<std::uint64_t>(out_st.st_dev), static_cast<std::uint64_t>(out_st.st_ino)};
    // Catches a run such as "tool data.txt > data.txt", where the shell has already opened the
    // input as standard output.
    if (listing)
        for (const Known& in : known_inputs)
            if (in.id == *listing) stop("standard output would overwrite the input file " + in.name);

    std::vector<std::string> keys;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const std::string& out = outputs[k];
        struct stat st;
        if (::stat(out.c_str(), &st) == 0 && !is_device(st)) {
            const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
            for (const Known& in : known_inputs)
                if (in.id == id) stop("the output " + out + " would overwrite the input file " + in.name);
            if (listing && id == *listing) stop("the output " + out + " is the file standard output goes to");
        }
        // Pushed for every output, even when the key is empty, so that keys[j] and outputs[j] stay
        // in step; empty keys match nothing.
        keys.push_back(output_key(out));
        for (std::size_t j = 0; j < k; ++j)
            if (!keys[k].empty() && keys[k] == keys[j])
                stop("two outputs name the same file: " + outputs[j] + " and " + out);
    }
}

}  // namespace veska::tools
