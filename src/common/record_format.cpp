#include "common/record_format.hpp"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace veska {

namespace {

char* stars(char* p, int w)
{
    std::memset(p, '*', static_cast<std::size_t>(w));
    return p + w;
}

// Writes s right-aligned in w columns, or asterisks when it does not fit.
char* right(char* p, const char* s, std::size_t len, int w)
{
    if (len > static_cast<std::size_t>(w)) return stars(p, w);
    std::size_t pad = static_cast<std::size_t>(w) - len;
    std::memset(p, ' ', pad);
    std::memcpy(p + pad, s, len);
    return p + w;
}

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of n backward, ending just before `end`, with at least
// `min_digits` digits (zero-filled); returns the first digit's position.
char* write_digits(char* end, std::uint64_t n, int min_digits)
{
    char* q = end;
    while (n >= 100) {
        const auto pair = static_cast<unsigned>(n % 100) * 2;
        n /= 100;
        q -= 2;
        q[0] = digit_pairs[pair];
        q[1] = digit_pairs[pair + 1];
    }
    if (n >= 10) {
        const auto pair = static_cast<unsigned>(n) * 2;
        q -= 2;
        q[0] = digit_pairs[pair];
        q[1] = digit_pairs[pair + 1];
    } else {
        *--q = static_cast<char>('0' + n);
    }
    while (end - q < min_digits) *--q = '0';
    return q;
}

char* non_finite(char* p, double v, int w)
{
    const char* s = std::isnan(v) ? "NaN" : (v < 0 ? "-Inf" : "Inf");
    return right(p, s, std::strlen(s), w);
}

}  // namespace

char* put_I(char* p, long long v, int w, int m)
{
    char s[48];
    char* const end = s + sizeof s;
    char* q = end;
    unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    q = write_digits(q, mag, m < 40 ? m : 40);
    if (v < 0) *--q = '-';
    const int len = static_cast<int>(end - q);
    if (len > w) return stars(p, w);
    char* o = p;
    for (char* e = p + (w - len); o < e; ++o) *o = ' ';
    for (int k = 0; k < len; ++k) o[k] = q[k];
    return p + w;
}

namespace {

constexpr double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// Rounds |v| * 10^d to an integer in binary when that is exact: the scaled product
// carries at most half an ulp of error, so its rounding equals the rounding of the
// exact value unless the product lies within a few ulps of a half. Returns false then,
// and for magnitudes the scaling cannot hold exactly; the caller falls back to
// std::to_chars, which rounds the exact binary value.
bool scaled_digits(double v, int d, std::uint64_t& digits)
{
    if (d < 0 || d > 10) return false;
    const double scaled = std::fabs(v) * powers_of_ten[d];
    if (!(scaled < 4503599627370496.0)) return false;  // 2^52: below it a half is representable
    const auto whole = static_cast<std::uint64_t>(scaled);
    const double frac = scaled - static_cast<double>(whole);  // exact
    const double margin = 4 * std::numeric_limits<double>::epsilon() * (scaled > 1 ? scaled : 1);
    if (std::fabs(frac - 0.5) <= margin) return false;
    digits = whole + (frac > 0.5 ? 1 : 0);
    return true;
}

int digit_count(std::uint64_t n)
{
    int k = 1;
    for (std::uint64_t t = 10; k < 20 && n >= t; t *= 10) ++k;
    return k;
}

// n / 10^d with a constant divisor for each d, which the compiler turns into a multiply.
std::uint64_t div_pow10(std::uint64_t n, int d)
{
    switch (d) {
    case 0: return n;
    case 1: return n / 10;
    case 2: return n / 100;
    case 3: return n / 1000;
    case 4: return n / 10000;
    case 5: return n / 100000;
    case 6: return n / 1000000;
    case 7: return n / 10000000;
    case 8: return n / 100000000;
    case 9: return n / 1000000000;
    default: return n / 10000000000ULL;
    }
}

// Fixed-point field written in place from the scaled digits when the text fits with
// its leading zero; returns nullptr when it does not (the general path then decides).
char* fixed_in_place(char* p, double v, int w, int d)
{
    std::uint64_t digits;
    if (!scaled_digits(v, d, digits)) return nullptr;
    const auto scale = static_cast<std::uint64_t>(powers_of_ten[d]);
    const std::uint64_t units = div_pow10(digits, d);
    const bool negative = std::signbit(v);
    const int len = (negative ? 1 : 0) + digit_count(units) + (d > 0 ? d + 1 : 1);
    if (len > w) return nullptr;
    char* const end = p + w;
    char* q = end;
    if (d > 0) {
        q = write_digits(q, digits - units * scale, d);  // the decimals, zero-filled
        *--q = '.';
    } else {
        *--q = '.';
    }
    q = write_digits(q, units, 1);
    if (negative) *--q = '-';
    while (q > p) *--q = ' ';
    return end;
}

}  // namespace

char* put_F(char* p, double v, int w, int d)
{
    if (!std::isfinite(v)) return non_finite(p, v, w);
    if (char* done = fixed_in_place(p, v, w, d)) return done;
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::fixed, d);
    char* s = buf;
    std::size_t len = static_cast<std::size_t>(r.ptr - s);
    if (d == 0) s[len++] = '.';
    if (len <= static_cast<std::size_t>(w)) return right(p, s, len, w);
    // Without its leading zero a value below 1 in magnitude may still fit.
    if (s[0] == '0' && len - 1 <= static_cast<std::size_t>(w)) return right(p, s + 1, len - 1, w);
    if (s[0] == '-' && s[1] == '0' && len - 1 <= static_cast<std::size_t>(w)) {
        s[1] = '-';
        return right(p, s + 1, len - 1, w);
    }
    return stars(p, w);
}

char* put_G(char* p, double v, int w, int d)
{
    if (!std::isfinite(v)) return non_finite(p, v, w);
    if (v == 0.0) {
        p = put_F(p, 0.0, w - 4, d - 1);
        return put_X(p, 4);
    }
    // Round to d significant digits to learn the decimal exponent of the rounded value.
    char sci[64];
    auto r = std::to_chars(sci, sci + sizeof sci - 1, v, std::chars_format::scientific, d - 1);
    *r.ptr = '\0';
    const char* e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<std::size_t>(r.ptr - sci)));
    int exp10 = std::atoi(e + 1);
    if (exp10 >= -1 && exp10 <= d - 1) {
        int k = exp10 + 1;  // digits before the point
        p = put_F(p, v, w - 4, d - k);
        return put_X(p, 4);
    }
    // Exponent form 0.dddE+ee from the digits of the scientific form.
    char s[64];
    int len = 0;
    const char* q = sci;
    if (*q == '-') s[len++] = *q++;
    s[len++] = '0';
    s[len++] = '.';
    for (; q < e; ++q)
        if (*q != '.') s[len++] = *q;
    int ex = exp10 + 1;
    s[len++] = 'E';
    s[len++] = ex < 0 ? '-' : '+';
    int mag = std::abs(ex);
    if (mag >= 100) s[len++] = static_cast<char>('0' + mag / 100);
    s[len++] = static_cast<char>('0' + (mag / 10) % 10);
    s[len++] = static_cast<char>('0' + mag % 10);
    if (len <= w) return right(p, s, static_cast<std::size_t>(len), w);
    if (s[0] == '-' && len - 1 <= w) {  // drop the leading zero of a negative mantissa
        s[1] = '-';
        return right(p, s + 1, static_cast<std::size_t>(len - 1), w);
    }
    return stars(p, w);
}

char* put_B(char* p, long long v, int w, int m)
{
    if (v < 0) return stars(p, w);
    char s[80];
    int len = 0;
    for (int bit = 63; bit >= 0; --bit) {
        bool set = (static_cast<unsigned long long>(v) >> bit) & 1U;
        if (set || len > 0 || bit < m) s[len++] = set ? '1' : '0';
    }
    if (len == 0) s[len++] = '0';
    return right(p, s, static_cast<std::size_t>(len), w);
}

char* put_A(char* p, std::string_view s, int w)
{
    std::size_t uw = static_cast<std::size_t>(w);
    if (s.size() >= uw) {
        std::memcpy(p, s.data(), uw);
        return p + w;
    }
    return right(p, s.data(), s.size(), w);
}

char* put_X(char* p, int n)
{
    std::memset(p, ' ', static_cast<std::size_t>(n));
    return p + n;
}

char* put_text(char* p, std::string_view s)
{
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

void Line::room(std::size_t n)
{
    // Lines of this program are short; a field that would overrun is cut off.
    if (static_cast<std::size_t>(buf_ + capacity - 2 - p_) < n) {
        out_.write(buf_, static_cast<std::size_t>(p_ - buf_));
        p_ = buf_;
    }
}

Line& Line::slash()
{
    room(1);
    *p_++ = '\n';
    return *this;
}

void Line::end()
{
    *p_++ = '\n';
    out_.write(buf_, static_cast<std::size_t>(p_ - buf_));
    p_ = buf_;
    out_.line_done();
}

void FreeLine::separate()
{
    if (!first_) *p_++ = ' ';
    first_ = false;
}

FreeLine& FreeLine::item(std::string_view s)
{
    std::size_t left = static_cast<std::size_t>(buf_ + Line::capacity - 2 - p_);
    if (s.size() + 1 > left) s = s.substr(0, left > 0 ? left - 1 : 0);
    separate();
    p_ = put_text(p_, s);
    return *this;
}

FreeLine& FreeLine::item(long long v)
{
    char s[32];
    auto r = std::to_chars(s, s + sizeof s, v);
    return item(std::string_view(s, static_cast<std::size_t>(r.ptr - s)));
}

FreeLine& FreeLine::item(double v)
{
    char s[64];
    if (!std::isfinite(v)) return item(std::isnan(v) ? "NaN" : (v < 0 ? "-Inf" : "Inf"));
    auto r = std::to_chars(s, s + sizeof s, v);
    return item(std::string_view(s, static_cast<std::size_t>(r.ptr - s)));
}

void FreeLine::end()
{
    *p_++ = '\n';
    out_.write(buf_, static_cast<std::size_t>(p_ - buf_));
    out_.line_done();
}

}  // namespace veska
