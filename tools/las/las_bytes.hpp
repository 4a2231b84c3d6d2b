#pragma once
// The byte-level pieces both LAS writers share: little-endian doubles, fixed-width
// text fields, and the final header written over the provisional one.
#include <cstddef>
#include <cstdint>
#include <string>

namespace veska::las {

/// Puts a double as 8 little-endian bytes; returns the byte after it.
std::uint8_t* put_f64(std::uint8_t* p, double v);

/// Puts `text` into a field of `width` bytes, padded with NULs (cut when longer).
std::uint8_t* put_chars(std::uint8_t* p, const char* text, std::size_t width);

/// The header's bounds, max X, min X, max Y, min Y, max Z, min Z, as every reader
/// computes a coordinate: stored integer * scale + offset; all 0 without points.
/// `lo` and `hi` are the stored integers' extremes of X, Y and Z.
std::uint8_t* put_bounds(std::uint8_t* p, bool any, const std::int32_t lo[3], const std::int32_t hi[3],
                         const double scale[3], const double offset[3]);

/// Writes `n` bytes at the start of the file `fd` (the final header); stops the run,
/// naming the file `name`, on failure.
void write_at_start(int fd, const std::uint8_t* bytes, std::size_t n, const std::string& name);

/// Writes `n` bytes at the descriptor's place; stops the run, naming `name`, on failure.
void write_records(int fd, const std::uint8_t* bytes, std::size_t n, const std::string& name);

}  // namespace veska::las
