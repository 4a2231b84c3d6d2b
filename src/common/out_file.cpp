#include "common/out_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "common/stop.hpp"

namespace veska {

namespace {
std::string write_error(const std::string& name)
{
    return "*** cannot write " + name + ": " + std::strerror(errno);
}
}  // namespace

OutFile::~OutFile()
{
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

void OutFile::attach(int fd, std::string name)
{
    fd_ = fd;
    owns_ = false;
    name_ = std::move(name);
    if (!buf_) buf_ = new char[buffer_size];
}

bool OutFile::write_all(const char* data, std::size_t n) noexcept
{
    while (n > 0) {
        ssize_t w = ::write(fd_, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void OutFile::flush()
{
    if (fd_ < 0 || used_ == 0) return;
    std::size_t n = used_;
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
