#pragma once
// Sequential output through a large buffer: the listing, the point, centre and
// diagnostic files. Nothing is flushed per line; a failed write or flush stops
// the run with a message naming the file.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace veska {

class OutFile {
public:
    /// Small enough to stay in the processor's cache between writes.
    static constexpr std::size_t buffer_size = 1 << 17;

    OutFile() = default;
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    /// Creates or replaces the named file; stops the run when it cannot be created.
    void create(const std::string& name);
    /// Attaches to an already open descriptor (standard output); it is not closed.
    void attach(int fd, std::string name);
    bool is_open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

    /// Appends bytes to the buffer.
    void write(const char* data, std::size_t n)
    {
        if (n > buffer_size - used_) make_room(n);
        if (n > buffer_size) { write_through(data, n); return; }
        std::memcpy(buf_ + used_, data, n);
        used_ += n;
    }
    void write(std::string_view s) { write(s.data(), s.size()); }

    /// Space for at most n bytes; call commit with the number actually used.
    char* reserve(std::size_t n)
    {
        if (n > buffer_size - used_) make_room(n);
        return buf_ + used_;
    }
    void commit(std::size_t n) { used_ += n; }

    /// Writes the buffer out; stops the run on failure.
    void flush();
    /// Flushes and closes; stops the run on failure.
    void close();
    /// Flush for the stop path: writes what it can and reports whether it succeeded.
    bool flush_quietly() noexcept;

private:
    void make_room(std::size_t n);
    void write_through(const char* data, std::size_t n);
    bool write_all(const char* data, std::size_t n) noexcept;

    int fd_ = -1;
    bool owns_ = false;
    std::string name_;
    char* buf_ = nullptr;
    std::size_t used_ = 0;
};

}  // namespace veska
