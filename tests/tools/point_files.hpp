#pragma once
// Point files as the tests read and write them, independently of the tools: text
// records cut by their columns, binary records put together byte by byte.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace veska::test {

/// A point as the point file states it, in its exact units.
struct SourcePoint {
    double thr;  // hours as the file gives them
    std::int64_t lat_e7, lon_e7, h_mm;
    int ampl, index;
};

/// A decimal field as an integer count of 10^-decimals units (the expected values).
inline std::int64_t units_of(const std::string& field, int decimals)
{
    return std::llround(std::stod(field) * std::pow(10.0, decimals));
}

/// The points of a text point file, read by their columns.
inline std::vector<SourcePoint> read_text_points(const std::string& text)
{
    std::vector<SourcePoint> pts;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        pts.push_back({std::stod(line.substr(0, 9)), units_of(line.substr(9, 10), 7), units_of(line.substr(19, 11), 7),
                       units_of(line.substr(30, 8), 3), std::stoi(line.substr(39, 3)), std::stoi(line.substr(42, 4))});
    }
    return pts;
}

/// One text point record (thr F9.6, lat F10.6, lon F11.6, h F8.2, 1X, ampl I3, i I4), with its line end.
inline std::string text_record(double thr, double lat, double lon, double h, int ampl, int index)
{
    char line[80];
    std::snprintf(line, sizeof line, "%9.6f%10.6f%11.6f%8.2f %3d%4d\n", thr, lat, lon, h, ampl, index);
    return line;
}

/// A 32-bit integer as four little-endian bytes.
inline std::string le32(std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    const char b[4] = {static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                       static_cast<char>((u >> 16) & 0xff), static_cast<char>(u >> 24)};
    return std::string(b, 4);
}

inline std::int32_t le32_at(const std::string& bytes, std::size_t at)
{
    std::uint32_t u = 0;
    for (int k = 3; k >= 0; --k) u = (u << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    std::int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

/// One 18-byte binary point record.
inline std::string binary_record(std::int32_t thr_e7, std::int32_t lat_e7, std::int32_t lon_e7, std::int32_t h_mm,
                                 std::uint8_t ampl, std::uint8_t index)
{
    return le32(thr_e7) + le32(lat_e7) + le32(lon_e7) + le32(h_mm) + std::string(1, static_cast<char>(ampl)) +
           std::string(1, static_cast<char>(index));
}

/// The points of a binary point file, record by record.
inline std::vector<SourcePoint> read_binary_points(const std::string& bytes)
{
    std::vector<SourcePoint> pts;
    for (std::size_t at = 0; at + 18 <= bytes.size(); at += 18)
        pts.push_back({le32_at(bytes, at) / 1e7, le32_at(bytes, at + 4), le32_at(bytes, at + 8), le32_at(bytes, at + 12),
                       static_cast<unsigned char>(bytes[at + 16]), static_cast<unsigned char>(bytes[at + 17])});
    return pts;
}

}  // namespace veska::test
