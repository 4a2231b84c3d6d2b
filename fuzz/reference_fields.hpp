#pragma once
// The decided meaning of the Fw.d and Iw.m fields, written plainly from the standard
// library's conversions: the reference the fast field writers are checked against
// by the record_fields fuzz target and by the unit tests.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

namespace veska::fuzz {

/// Fw.d: the value rounded from its exact binary value with std::to_chars (ties to
/// even), right-aligned; a value below 1 in magnitude loses its leading 0 when only
/// that fits; asterisks otherwise. NaN, Inf and -Inf as texts.
inline std::string reference_F(double v, int w, int d)
{
    std::string s;
    if (!std::isfinite(v)) {
        s = std::isnan(v) ? "NaN" : (v < 0 ? "-Inf" : "Inf");
    } else {
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
        s.assign(buf, r.ptr);
        if (d == 0) s += '.';
        if (static_cast<int>(s.size()) > w && s.size() >= 2) {
            if (s[0] == '0') s.erase(0, 1);
            else if (s[0] == '-' && s[1] == '0') s.erase(1, 1);
        }
    }
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

/// Iw.m: the integer with at least m digits and its sign, right-aligned; asterisks
/// when it does not fit.
inline std::string reference_I(long long v, int w, int m)
{
    const unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    std::string digits = std::to_string(mag);
    if (static_cast<int>(digits.size()) < m) digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
    if (v < 0) digits.insert(0, 1, '-');
    if (static_cast<int>(digits.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - digits.size(), ' ') + digits;
}

}  // namespace veska::fuzz
