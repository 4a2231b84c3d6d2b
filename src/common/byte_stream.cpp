/*
 * Keeps a window of the input in one buffer: pos_ to end_ are the bytes not yet consumed, and
 * consumed_ is the file offset of the buffer's first byte, so the reading position is consumed_ +
 * pos_. fill turns to refill when the window is too short, and read and seek work on the same
 * window. A memory source is such a buffer filled once, with eof_ set from the start so that
 * refill never reads.
 */
#include "common/byte_stream.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "common/stop.hpp"

namespace veska {

ByteReader::~ByteReader() { close(); }

void ByteReader::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    delete[] buf_;
    buf_ = nullptr;
    memory_ = false;
}

void ByteReader::open(const std::string& name)
{
    close();
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) stop("*** cannot open " + name + ": " + std::strerror(errno));
    fd_ = fd;
    name_ = name;
    capacity_ = 2 * block_size;
    buf_ = new std::uint8_t[capacity_];
    pos_ = end_ = 0;
    consumed_ = 0;
    eof_ = false;
}

void ByteReader::open_memory(const void* data, std::size_t n, std::string name)
{
    close();
    memory_ = true;
    name_ = std::move(name);
    capacity_ = n > 0 ? n : 1;
    buf_ = new std::uint8_t[capacity_];
    if (n > 0) std::memcpy(buf_, data, n);
    pos_ = 0;
    end_ = n;
    consumed_ = 0;
    eof_ = true;
}

std::size_t ByteReader::refill(std::size_t n)
{
    if (eof_ || fd_ < 0) return end_ - pos_;
    // Move what is left to the front, then read whole blocks behind it.
    std::size_t left = end_ - pos_;
    if (pos_ > 0) {
        std::memmove(buf_, buf_ + pos_, left);
        // Grows by what pos_ loses, so offset() stays the same across the move.
        consumed_ += pos_;
        pos_ = 0;
        end_ = left;
    }
    while (end_ < n && !eof_) {
        // Not zero, as end_ < n <= block_size, half the capacity; a read of 0 bytes therefore
        // means the end of the file.
        const std::size_t room = capacity_ - end_;
        ssize_t got = ::read(fd_, buf_ + end_, room < read_piece ? room : read_piece);
        if (got < 0) {
            if (errno == EINTR) continue;
            stop("*** cannot read " + name_ + ": " + std::strerror(errno));
        }
        if (got == 0) eof_ = true;
        end_ += static_cast<std::size_t>(got);
    }
    return end_ - pos_ < n ? end_ - pos_ : n;
}

void ByteReader::seek(std::uint64_t at)
{
    // Within the bytes already read: no need to ask the file again.
    if (at >= consumed_ && at - consumed_ <= end_) {
        // Skipped bytes stay in the buffer until a refill moves them out, so short steps back work
        // too: with consumed_ 1000 and end_ 500, positions 1000 to 1500 need no lseek.
        pos_ = static_cast<std::size_t>(at - consumed_);
        return;
    }
    if (memory_) {
        pos_ = end_;
        return;
    }
    if (::lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0)
        stop("*** cannot position " + name_ + ": " + std::strerror(errno));
    consumed_ = at;
    pos_ = end_ = 0;
    eof_ = false;
}

std::size_t ByteReader::read(void* dst, std::size_t n)
{
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(dst);
    while (done < n) {
        // Cut to block_size, the most that fill accepts.
        std::size_t want = n - done < block_size ? n - done : block_size;
        std::size_t got = fill(want);
        if (got == 0) break;
        std::memcpy(out + done, data(), got);
        skip(got);
        done += got;
    }
    return done;
}

}  // namespace veska
