#pragma once
// Sequential output through a large buffer: the listing, the point, centre and
// diagnostic files. Nothing is flushed per line (but for a listing on a terminal);
// a failed write or flush stops the run with a message naming the file.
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
    /// Creates the named file, or opens it when it exists with its content kept until
    /// replace() or the first write; stops the run when it cannot be opened for writing.
    void open_for_replacement(const std::string& name);
    /// Empties a file opened for replacement (a regular file; a device or pipe has no
    /// content to replace). Nothing to do for any other file.
    void replace();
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

    /// Writes each listing line out as it ends (a listing on a terminal).
    void set_line_flush(bool on) { line_flush_ = on; }
    /// Called by the line writers at the end of every line.
    void line_done()
    {
        if (line_flush_) flush();
    }
    /// A function called before any bytes go out to the descriptor (to clear a
    /// progress line on the terminal the listing shares).
    void set_before_write(void (*fn)(void*), void* context)
    {
        before_write_ = fn;
        before_write_context_ = context;
    }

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
    bool drop_kept_content() noexcept;

    int fd_ = -1;
    bool owns_ = false;
    bool keep_content_ = false;  ///< opened for replacement, content not yet replaced
    bool line_flush_ = false;
    void (*before_write_)(void*) = nullptr;
    void* before_write_context_ = nullptr;
    std::string name_;
    char* buf_ = nullptr;
    std::size_t used_ = 0;
};

}  // namespace veska
