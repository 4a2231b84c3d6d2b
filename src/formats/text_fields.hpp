#pragma once
// The fixed columns of VESKA's text records (point lines, centre lines) and the
// reading of one field cut out of a line by its columns. Neighbouring fields may
// touch, a negative latitude filling its columns up to the one before, so a line is
// read by its columns and never split at blanks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veska::formats {

/// One field of a text record: its first character (from 0), its width, the
/// decimals it is written with (0 for an integer field) and its name in messages.
struct TextColumn {
    std::size_t start;
    std::size_t width;
    int decimals;
    const char* name;

    constexpr std::size_t end() const { return start + width; }
};

/// The characters of the field in a line at least as long as the field's end.
inline std::string_view column_text(std::string_view line, const TextColumn& c) { return line.substr(c.start, c.width); }

/// Parses a fixed-point decimal field (blanks around it allowed) into an integer
/// of units 10^-decimals. False when the field is not such a number or has more
/// fractional digits than `decimals`.
bool parse_scaled(std::string_view field, int decimals, std::int64_t& value);

/// Parses an integer field, blanks around it allowed. False when it is not an
/// integer of 32 bits.
bool parse_column_int(std::string_view field, std::int32_t& value);

/// What is wrong with a field that holds no number: "expected a number for lat in
/// columns 10-19, found '...'", columns counted from 1.
std::string bad_column(const TextColumn& c, std::string_view line);

}  // namespace veska::formats
