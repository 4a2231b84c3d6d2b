#pragma once
// Little-endian byte streams: a block reader for the scanner file and the field
// decoders and encoders used on its bytes and on the binary point file.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace veska {

/// Reads a file front to back through a large buffer.
class ByteReader {
public:
    static constexpr std::size_t block_size = 1 << 20;
    /// The most one read asks of the file: small enough that the bytes are still in
    /// the processor's cache when they are decoded.
    static constexpr std::size_t read_piece = 1 << 16;

    ByteReader() = default;
    ~ByteReader();
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    /// Opens the named file for reading; stops the run when it cannot be opened.
    void open(const std::string& name);
    /// Reads from memory instead of a file (tests and fuzzing); the bytes are copied.
    void open_memory(const void* data, std::size_t n, std::string name = "memory");
    bool is_open() const { return fd_ >= 0 || memory_; }
    const std::string& name() const { return name_; }

    /// Makes up to n bytes (n <= block_size) contiguous at data(); returns how many are
    /// available, fewer than n only at the end of the file.
    std::size_t fill(std::size_t n)
    {
        if (end_ - pos_ >= n) return n;
        return refill(n);
    }
    const std::uint8_t* data() const { return buf_ + pos_; }
    /// Consumes n bytes of those made available by fill.
    void skip(std::size_t n) { pos_ += n; }
    /// Copies up to n bytes to dst; returns how many were copied.
    std::size_t read(void* dst, std::size_t n);
    /// Bytes consumed since the start of the file.
    std::uint64_t offset() const { return consumed_ + pos_; }
    /// Moves to byte `at` of the file, where the next fill or read starts; stops the
    /// run when the file cannot be positioned.
    void seek(std::uint64_t at);
    void close();

private:
    std::size_t refill(std::size_t n);
    int fd_ = -1;
    bool memory_ = false;
    bool eof_ = false;
    std::string name_;
    std::uint8_t* buf_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
};

// Decoders of little-endian fields at p; on a little-endian machine a field is one move.
inline std::uint8_t le_u8(const std::uint8_t* p) { return p[0]; }
inline std::int8_t le_i8(const std::uint8_t* p) { return static_cast<std::int8_t>(p[0]); }
inline std::uint16_t le_u16(const std::uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int16_t le_i16(const std::uint8_t* p) { return static_cast<std::int16_t>(le_u16(p)); }
inline std::uint32_t le_u24(const std::uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little)
        return le_u16(p) | (static_cast<std::uint32_t>(p[2]) << 16);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16);
}
inline std::uint32_t le_u32(const std::uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return le_u24(p) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t le_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(le_u32(p)); }
inline float le_f32(const std::uint8_t* p)
{
    std::uint32_t u = le_u32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Encoders of little-endian fields at p; each returns the position after the field.
inline std::uint8_t* put_le_u8(std::uint8_t* p, std::uint8_t v)
{
    *p = v;
    return p + 1;
}
inline std::uint8_t* put_le_u16(std::uint8_t* p, std::uint16_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 2);
        return p + 2;
    }
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    return p + 2;
}
inline std::uint8_t* put_le_u24(std::uint8_t* p, std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        put_le_u16(p, static_cast<std::uint16_t>(v));
        p[2] = static_cast<std::uint8_t>(v >> 16);
        return p + 3;
    }
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    return p + 3;
}
inline std::uint8_t* put_le_u32(std::uint8_t* p, std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
        return p + 4;
    }
    put_le_u24(p, v);
    p[3] = static_cast<std::uint8_t>(v >> 24);
    return p + 4;
}
inline std::uint8_t* put_le_f32(std::uint8_t* p, float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return put_le_u32(p, u);
}

}  // namespace veska
