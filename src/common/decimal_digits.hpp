#pragma once
// Decimal digits of the fixed-column fields: the powers of ten, the rounding of a
// value scaled by a power of ten, and the split of a number below 10^8 into its
// digits by multiplications. The general field writers (record_format.cpp) and the
// record fields of fixed layout (fixed_fields.hpp) share them; the forms for two
// values side by side in vector registers stand beside the scalar ones. For the
// writers' own files only: the headers of other subsystems do not include it.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#if defined(__SSE2__) && defined(__x86_64__)
#define VESKA_FIELD_PAIRS 1
#include <emmintrin.h>
#endif

namespace veska::decimal {

/// 10^k for k from 0 to 15; each is also exact as a double.
struct PowersOfTen {
    std::uint64_t value[16];
    constexpr PowersOfTen() : value{}
    {
        std::uint64_t p = 1;
        for (auto& v : value) {
            v = p;
            p *= 10;
        }
    }
    constexpr std::uint64_t operator[](int k) const { return value[k]; }
};
inline constexpr PowersOfTen powers_of_ten{};

/// The product |v| * 10^d in binary carries at most half an ulp of error, so it
/// rounds to the same integer as the exact value unless it lies within a few ulps
/// of a half: 4 ulps of the product (of 1 below 1) are kept clear on either side.
constexpr double margin_per_unit = 4 * std::numeric_limits<double>::epsilon();
inline double rounding_margin(double scaled) { return margin_per_unit * (scaled > 1 ? scaled : 1); }

/// `scaled` = |v| * 10^d, below 2^52, rounded to the nearest integer in `units`, when
/// that is the rounding of the exact value; false within the rounding margin of a
/// half (the caller then rounds the exact binary value the long way).
inline bool round_scaled(double scaled, std::uint64_t& units)
{
    const auto whole = static_cast<std::int64_t>(scaled);
    const double frac = scaled - static_cast<double>(whole);  // exact below 2^52
    if (!(std::fabs(frac - 0.5) > rounding_margin(scaled))) return false;
    units = static_cast<std::uint64_t>(whole + (frac > 0.5 ? 1 : 0));
    return true;
}

/// Decimal digits of n: 1 for 0 to 9, 2 for 10 to 99, and so on.
inline int decimal_digits(std::uint32_t n)
{
    // floor(log10) of the highest power of two in n (1233 / 4096 is log10(2) to
    // five decimals), then one more when n reaches the next power of ten.
    const std::uint32_t x = n | 1;
    const int t = (static_cast<int>(std::bit_width(x)) * 1233) >> 12;
    return t + 1 - (x < powers_of_ten[t] ? 1 : 0);
}

// The digit split divides by 10^4, 100 and 10 with a multiplication by m and a right
// shift by s, where m is 2^s / d rounded up. For a dividend n, n * m / 2^s exceeds
// n / d by n * e / 2^s, e being m less 2^s / d; while that is below 1 / d it cannot
// reach the next integer, so the quotient is exact for every n below 2^s / (d * e).

/// The eight decimal digits of n below 10^8, zero-filled, most significant first, as
/// one word of digit values 0 to 9 (eight_digits: of ASCII): 4-digit halves in 32-bit
/// lanes, 2-digit quarters in 16-bit lanes, single digits in bytes. No lane's product
/// reaches the next lane.
inline std::uint64_t digit_values(std::uint32_t n)
{
    std::uint64_t v = (n / 10000) | (static_cast<std::uint64_t>(n % 10000) << 32);
    // / 100 as * 10486 >> 20: 2^20 / 100 = 10485.76, e = 0.24, exact below 43690;
    // the halves are below 10^4 and their products below 2^27.
    std::uint64_t q = ((v * 10486) >> 20) & 0x0000007F0000007FULL;
    v = q | ((v - q * 100) << 16);
    // / 10 as * 103 >> 10: 2^10 / 10 = 102.4, e = 0.6, exact below 170; the quarters
    // are below 100 and their products below 2^14.
    q = ((v * 103) >> 10) & 0x000F000F000F000FULL;
    return q | ((v - q * 10) << 8);
}
constexpr std::uint64_t zero_chars = 0x3030303030303030ULL;
inline std::uint64_t eight_digits(std::uint32_t n) { return digit_values(n) + zero_chars; }

#ifdef VESKA_FIELD_PAIRS
/// rounding_margin of both lanes.
inline __m128d rounding_margin_pair(__m128d scaled)
{
    return _mm_mul_pd(_mm_set1_pd(margin_per_unit), _mm_max_pd(scaled, _mm_set1_pd(1.0)));
}

/// digit_values of the two numbers below 10^8 in the low 32 bits of each 64-bit
/// lane, one per lane.
inline __m128i digit_values_pair(__m128i n)
{
    // / 10^4 as * 0xD1B71759 >> 45 on the 64-bit product: 2^45 / 10^4 =
    // 3518437208.88, e = 0.12, exact below 3.0e10, beyond any 32-bit n.
    const __m128i q4 = _mm_srli_epi64(_mm_mul_epu32(n, _mm_set1_epi32(static_cast<int>(0xD1B71759U))), 45);
    const __m128i r4 = _mm_sub_epi32(n, _mm_mul_epu32(q4, _mm_set1_epi32(10000)));
    const __m128i v4 = _mm_or_si128(q4, _mm_slli_epi64(r4, 32));  // 4-digit halves in 32-bit lanes
    // / 100 as the high half of * 5243, >> 3, in 16-bit lanes (* 5243 >> 19):
    // 2^19 / 100 = 5242.88, e = 0.12, exact below 43690; the halves are below 10^4.
    const __m128i q2 = _mm_srli_epi16(_mm_mulhi_epu16(v4, _mm_set1_epi16(5243)), 3);
    const __m128i r2 = _mm_sub_epi16(v4, _mm_mullo_epi16(q2, _mm_set1_epi16(100)));
    const __m128i v2 = _mm_or_si128(q2, _mm_slli_epi32(r2, 16));  // 2-digit quarters in 16-bit lanes
    // / 10 as the high half of * 6554 (* 6554 >> 16): 2^16 / 10 = 6553.6, e = 0.4,
    // exact below 16384; the quarters are below 100.
    const __m128i q1 = _mm_mulhi_epu16(v2, _mm_set1_epi16(6554));
    const __m128i r1 = _mm_sub_epi16(v2, _mm_mullo_epi16(q1, _mm_set1_epi16(10)));
    return _mm_or_si128(q1, _mm_slli_epi16(r1, 8));  // single digits in bytes
}
#endif

}  // namespace veska::decimal
