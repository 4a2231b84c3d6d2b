#pragma once
// Fixed-column fields whose width and decimals are fixed in the record layout: the
// surface point, centre and correction test records written for every measurement.
// Each gives exactly the text of put_F / put_I with the same width. The field is
// built in registers, with shifts known at compile time and no data-dependent loop;
// a value outside the fast range, or one whose text does not fit with its leading
// zero, is left to the general functions. For the writers' own files only: it brings
// in vector intrinsics.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/decimal_digits.hpp"
#include "common/field_memo.hpp"
#include "common/record_format.hpp"

namespace veska {

namespace fixed_detail {

using namespace decimal;

static_assert(std::endian::native == std::endian::little, "fields are assembled as little-endian words");

constexpr std::uint64_t blank_word = 0x2020202020202020ULL;

/// Right-aligned four-column texts of the numbers below small_count, for the short
/// integer fields written with every point.
constexpr std::uint32_t small_count = 1024;
struct SmallTexts {
    std::uint32_t text[small_count];
    constexpr SmallTexts() : text{}
    {
        for (std::uint32_t n = 0; n < small_count; ++n) {
            std::uint32_t t = 0x20202020U;
            std::uint32_t m = n;
            for (int column = 3; column >= 0; --column) {
                t = (t & ~(0xFFU << (8 * column))) | ((0x30U + m % 10) << (8 * column));
                m /= 10;
                if (m == 0) break;
            }
            text[n] = t;
        }
    }
};
inline constexpr SmallTexts small_texts{};

/// n below 10^8 right-aligned in eight characters, blanks before its digits and a
/// minus sign before them when negative. `len` receives the characters used (nine
/// for a negative eight-digit number, which then has no sign).
inline std::uint64_t integer_word(std::uint32_t n, bool negative, int& len)
{
    const int digits = decimal_digits(n);
    const int blanks = 8 - digits;
    const std::uint64_t front = (std::uint64_t{1} << (8 * blanks)) - 1;
    std::uint64_t t = (eight_digits(n) & ~front) | (blank_word & front);
    if (negative && blanks > 0) t += std::uint64_t{'-' - ' '} << (8 * (blanks - 1));
    len = digits + (negative ? 1 : 0);
    return t;
}

/// Writes the first W characters of t at p.
template <int W>
inline char* store_text(char* p, FieldText t)
{
    static_assert(W >= 1 && W <= 16);
    if constexpr (W >= 8) {
        const auto first = static_cast<std::uint64_t>(t);
        const auto last = static_cast<std::uint64_t>(t >> (8 * (W - 8)));
        std::memcpy(p, &first, 8);
        std::memcpy(p + W - 8, &last, 8);
    } else if constexpr (W >= 4) {
        const auto first = static_cast<std::uint32_t>(t);
        const auto last = static_cast<std::uint32_t>(t >> (8 * (W - 4)));
        std::memcpy(p, &first, 4);
        std::memcpy(p + W - 4, &last, 4);
    } else if constexpr (W >= 2) {
        const auto first = static_cast<std::uint16_t>(t);
        const auto last = static_cast<std::uint16_t>(t >> (8 * (W - 2)));
        std::memcpy(p, &first, 2);
        std::memcpy(p + W - 2, &last, 2);
    } else {
        *p = static_cast<char>(t);
    }
    return p + W;
}

/// The text of an Fw.d field (w = W, d = D) of fewer than 10^min(w - 1, 8) rounded
/// units `digits`, whose digit_values are `values`: its digits with the point before
/// the last D, blanks before the first significant one (at least one digit before the
/// point) and the sign before them. False when a negative value leaves no column for
/// its sign.
template <int W, int D>
inline bool short_field(std::uint64_t values, std::uint64_t digits, bool negative, FieldText& t)
{
    constexpr int I = W - D - 1;  // columns before the point
    // Up to eight digits: the last I + D of sixteen zero-filled ones, the point put
    // before the last D.
    const FieldText all = static_cast<FieldText>(values + zero_chars) << 64 | zero_chars;
    const FieldText tail = all >> (8 * (16 - I - D));
    constexpr FieldText whole_mask = (static_cast<FieldText>(1) << (8 * I)) - 1;
    t = (tail & whole_mask) | (static_cast<FieldText>('.') << (8 * I)) | ((tail & ~whole_mask) << 8);
    // Digits before the point, at least one; blanks before them and the sign.
    int whole_digits = 1;
    for (int k = 1; k < I; ++k) whole_digits += digits >= powers_of_ten[D + k] ? 1 : 0;
    const int blanks = I - whole_digits;
    if (blanks < (negative ? 1 : 0)) return false;
    const std::uint64_t front = (std::uint64_t{1} << (8 * blanks)) - 1;
    t = (t & ~static_cast<FieldText>(front)) | (blank_word & front);
    if (negative) t += static_cast<FieldText>('-' - ' ') << (8 * (blanks - 1));
    return true;
}

}  // namespace fixed_detail

/// Iw with w = W at most 8: the text of put_I(p, v, W).
template <int W>
inline char* put_I(char* p, long long v)
{
    static_assert(W >= 1 && W <= 8);
    using namespace fixed_detail;
    const unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    if constexpr (W <= 4) {
        // Amplitudes and measurement numbers: right-aligned texts from a table.
        constexpr std::uint64_t widest = powers_of_ten[W] < small_count ? powers_of_ten[W] : small_count;
        if (v >= 0 && mag < widest) return store_text<W>(p, small_texts.text[mag] >> (8 * (4 - W)));
    }
    if (mag < 100000000) {
        int len;
        const std::uint64_t word = integer_word(static_cast<std::uint32_t>(mag), v < 0, len);
        if (len <= W) return store_text<W>(p, word >> (8 * (8 - W)));
    }
    return put_I(p, v, W);
}

/// Fw.d with w = W and d = D: the text of put_F(p, v, W, D), for fields of 8 to 16
/// columns with 1 to 8 decimals and at most 8 columns before the point. With a memo,
/// a field that shows the same rounded value as the memo's is stored from it.
template <int W, int D>
inline char* put_F(char* p, double v, FieldMemo* memo = nullptr)
{
    constexpr int I = W - D - 1;  // columns before the point
    static_assert(W >= 8 && W <= 16 && D >= 1 && D <= 8 && I >= 1 && I <= 8);
    using namespace fixed_detail;
    constexpr std::uint64_t scale = powers_of_ten[D];

    // |v| * 10^D rounded in binary (near a half, and for large or non-finite values,
    // the general path).
    const double scaled = std::fabs(v) * static_cast<double>(scale);
    if (!(scaled < 1e15)) return put_F(p, v, W, D);
    std::uint64_t digits;
    if (!round_scaled(scaled, digits)) return put_F(p, v, W, D);
    const bool negative = std::signbit(v);
    if (memo && memo->digits == digits && memo->negative == negative) return store_text<W>(p, memo->text);

    FieldText t;
    constexpr std::uint64_t fits = I + D < 8 ? powers_of_ten[I + D] : 100000000;
    if (digits < fits) {
        if (!fixed_detail::short_field<W, D>(digit_values(static_cast<std::uint32_t>(digits)), digits, negative, t))
            return put_F(p, v, W, D);
    } else {
        // More digits: the whole part and the decimals apart.
        const std::uint64_t units = digits / scale;
        if (digits < 100000000 || units >= 100000000) return put_F(p, v, W, D);
        int len;
        const std::uint64_t whole_part = integer_word(static_cast<std::uint32_t>(units), negative, len);
        if (len > I) return put_F(p, v, W, D);
        const std::uint64_t decimals = eight_digits(static_cast<std::uint32_t>(digits - units * scale));
        // The last I characters of the whole part, the point, the last D decimals.
        t = static_cast<FieldText>(whole_part >> (8 * (8 - I))) | (static_cast<FieldText>('.') << (8 * I)) |
            (static_cast<FieldText>(decimals >> (8 * (8 - D))) << (8 * (I + 1)));
    }
    if (memo) *memo = FieldMemo{digits, negative, t};
    return store_text<W>(p, t);
}

/// put_F<W1, D1>(p, v1) followed by put_F<W2, D2> of v2: the same text, the two
/// values rounded and turned into digits side by side in vector registers when both
/// are short fields (the fields of a record that change from point to point).
template <int W1, int D1, int W2, int D2>
inline char* put_F_pair(char* p, double v1, double v2)
{
#ifdef VESKA_FIELD_PAIRS
    using namespace fixed_detail;
    static_assert(W1 >= 8 && W1 <= 16 && W2 >= 8 && W2 <= 16 && D1 >= 1 && D1 <= 8 && D2 >= 1 && D2 <= 8);
    // As put_F, lane by lane: |v| * 10^D, its truncation and exact remainder, a
    // margin of a few ulps around the half, and the rounded units.
    const __m128d v = _mm_set_pd(v2, v1);
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d scaled = _mm_mul_pd(_mm_andnot_pd(sign, v), _mm_set_pd(static_cast<double>(powers_of_ten[D2]),
                                                                         static_cast<double>(powers_of_ten[D1])));
    // Below 10^8 the units fit the 32-bit conversion; NaN fails the test.
    if (_mm_movemask_pd(_mm_cmplt_pd(scaled, _mm_set1_pd(1e8))) == 3) {
        const __m128i whole = _mm_cvttpd_epi32(scaled);
        const __m128d frac = _mm_sub_pd(scaled, _mm_cvtepi32_pd(whole));
        const __m128d margin = rounding_margin_pair(scaled);
        const __m128d from_half = _mm_andnot_pd(sign, _mm_sub_pd(frac, _mm_set1_pd(0.5)));
        if (_mm_movemask_pd(_mm_cmpgt_pd(from_half, margin)) == 3) {
            // All ones (-1) in the lanes that round up.
            const __m128i up = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpgt_pd(frac, _mm_set1_pd(0.5))),
                                                 _MM_SHUFFLE(3, 3, 2, 0));
            const __m128i units = _mm_sub_epi32(whole, up);  // two words in the low half
            const auto digits1 = static_cast<std::uint64_t>(_mm_cvtsi128_si32(units));
            const auto digits2 = static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(units, 4)));
            constexpr std::uint64_t fits1 = W1 - 1 < 8 ? powers_of_ten[W1 - 1] : 100000000;
            constexpr std::uint64_t fits2 = W2 - 1 < 8 ? powers_of_ten[W2 - 1] : 100000000;
            if (digits1 < fits1 && digits2 < fits2) {
                const __m128i values = digit_values_pair(_mm_unpacklo_epi32(units, _mm_setzero_si128()));
                const int negative = _mm_movemask_pd(v);
                FieldText t1, t2;
                if (short_field<W1, D1>(static_cast<std::uint64_t>(_mm_cvtsi128_si64(values)), digits1,
                                        (negative & 1) != 0, t1) &&
                    short_field<W2, D2>(static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values))),
                                        digits2, (negative & 2) != 0, t2)) {
                    p = store_text<W1>(p, t1);
                    return store_text<W2>(p, t2);
                }
            }
        }
    }
#endif
    p = put_F<W1, D1>(p, v1);
    return put_F<W2, D2>(p, v2);
}

}  // namespace veska
