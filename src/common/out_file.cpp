/*
 * Collects output in a buffer and sends it to a descriptor when the buffer fills, on request, or
 * at close. Buffered and oversized writes both end in write_all, which first empties a file opened
 * for replacement and then calls the before-write hook. A create, open or attach call must come
 * first, since it allocates the buffer.
 */
#include "common/out_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/stop.hpp"
#include "common/write_fully.hpp"

namespace veska {

namespace {
std::string write_error(const std::string& name)
{
    // Reads errno, so it must be called directly after the failed operation.
    return "*** cannot write " + name + ": " + std::strerror(errno);
}
}  // namespace

OutFile::~OutFile()
{
    // The result is dropped here; only close() reports a failed last write.
    flush_quietly();
    if (owns_ && fd_ >= 0) ::close(fd_);
    delete[] buf_;
}

void OutFile::create(const std::string& name)
{
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) stop("*** cannot create " + name + ": " + std::strerror(errno));
    fd_ = fd;
    owns_ = true;
    name_ = name;
    if (!buf_) buf_ = new char[buffer_size];
}

void OutFile::open_for_replacement(const std::string& name)
{
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) stop("*** cannot create " + name + ": " + std::strerror(errno));
    fd_ = fd;
    owns_ = true;
    keep_content_ = true;
    name_ = name;
    if (!buf_) buf_ = new char[buffer_size];
}

void OutFile::replace()
{
    if (fd_ >= 0 && !drop_kept_content()) stop(write_error(name_));
}

bool OutFile::drop_kept_content() noexcept
{
    if (!keep_content_) return true;
    keep_content_ = false;
    struct stat st;
    // Truncating leaves the file offset alone, which is still 0 because this runs before the first
    // write.
    return ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || ::ftruncate(fd_, 0) == 0;
}

void OutFile::attach(int fd, std::string name)
{
    fd_ = fd;
    owns_ = false;
    name_ = std::move(name);
    if (!buf_) buf_ = new char[buffer_size];
}

bool OutFile::write_all(const char* data, std::size_t n) noexcept
{
    if (!drop_kept_content()) return false;
    if (before_write_) before_write_(before_write_context_);
    return write_fully(fd_, data, n);
}

void OutFile::flush()
{
    if (fd_ < 0 || used_ == 0) return;
    std::size_t n = used_;
    // Cleared before writing, so a later flush_quietly() does not send the same bytes again after
    // a failure.
    used_ = 0;
    if (!write_all(buf_, n)) stop(write_error(name_));
}

bool OutFile::flush_quietly() noexcept
{
    if (fd_ < 0 || used_ == 0) return true;
    std::size_t n = used_;
    used_ = 0;
    return write_all(buf_, n);
}

void OutFile::close()
{
    if (fd_ < 0) return;
    flush();
    if (owns_ && ::close(fd_) != 0) {
        // Forgets the descriptor before stopping, so that it is not closed twice.
        fd_ = -1;
        stop(write_error(name_));
    }
    fd_ = -1;
}

void OutFile::make_room(std::size_t)
{
    flush();
}

void OutFile::write_through(const char* data, std::size_t n)
{
    if (!write_all(data, n)) stop(write_error(name_));
}

}  // namespace veska
