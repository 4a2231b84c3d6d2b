/*
 * Turns bytes from a descriptor, or a copy of a text in memory, into lines, cuts lines into tokens
 * and converts tokens into the caller's variables. All reading passes through next_line, which
 * hands out views into one shared buffer and refills it behind an unfinished line. read_tokens
 * loops over those lines and gives each token to a callback that runs a parse function. The parse
 * functions only return false on bad text; the reader turns that into a stop naming source and
 * line. One of open, attach or open_text has to come before reading, and each drops the previous
 * input first.
 */
#include "common/free_reader.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <unistd.h>

#include "common/stop.hpp"

namespace veska {

namespace {

constexpr std::size_t block_size = 1 << 18;
// Longest line held in memory: far beyond any row of a geoid grid at its capacity,
// yet a stream without line ends (a device, a binary file) cannot exhaust memory.
constexpr std::size_t max_line_bytes = std::size_t(1) << 26;

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* kind_text(Field::Kind k)
{
    switch (k) {
    case Field::Kind::integer: return "an integer";
    case Field::Kind::real:
    case Field::Kind::single: return "a real";
    case Field::Kind::logical: return "a logical";
    }
    return "a value";
}

}  // namespace

bool parse_integer(std::string_view t, std::int32_t& v)
{
    // from_chars does not accept a leading plus, so it is removed before the conversion.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return false;
    std::size_t k = t[0] == '-' ? 1 : 0;
    if (k == t.size()) return false;
    for (std::size_t j = k; j < t.size(); ++j)
        if (!is_digit(t[j])) return false;
    // The digits are already checked, so range is what can still fail: -2147483648 passes, while
    // 2147483648 returns false and leaves v unchanged.
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

namespace {

// Checks the decimal or exponent form of a real and converts it with from_chars into T,
// correctly rounded from the decimal text.
template <class T>
bool parse_decimal(std::string_view t, T& v)
{
    // Pattern: [sign] (digits [. [digits]] | . digits) [exponent-letter [sign] digits]
    std::size_t k = 0;
    bool negative = false;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) negative = t[k++] == '-';
    std::size_t mantissa_start = k;
    std::size_t digits = 0;
    while (k < t.size() && is_digit(t[k])) ++k, ++digits;
    if (k < t.size() && t[k] == '.') {
        ++k;
        while (k < t.size() && is_digit(t[k])) ++k, ++digits;
    }
    // Refuses ".", a lone sign, and also "inf" and "nan", which from_chars would otherwise accept.
    if (digits == 0) return false;
    std::size_t mantissa_end = k;
    std::size_t exp_start = k;
    if (k < t.size()) {
        char c = t[k];
        if (c != 'e' && c != 'E' && c != 'd' && c != 'D') return false;
        ++k;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        std::size_t exp_digits = 0;
        while (k < t.size() && is_digit(t[k])) ++k, ++exp_digits;
        if (exp_digits == 0 || k != t.size()) return false;
    }
    // Rebuild as text that from_chars takes: no '+', exponent letter e.
    char local[128];
    std::string big;
    char* s = local;
    // The rebuilt text is never longer than the token, so this size is enough; tokens of more than
    // 126 characters go to the heap string instead of the local array.
    std::size_t need = t.size() + 2;
    if (need > sizeof local) {
        big.resize(need);
        s = big.data();
    }
    std::size_t n = 0;
    if (negative) s[n++] = '-';
    std::memcpy(s + n, t.data() + mantissa_start, mantissa_end - mantissa_start);
    n += mantissa_end - mantissa_start;
    // The exponent letter is replaced and the rest copied with its sign, which from_chars does
    // take here: "-1.5D+3" becomes "-1.5e+3".
    if (exp_start < t.size()) {
        s[n++] = 'e';
        std::memcpy(s + n, t.data() + exp_start + 1, t.size() - exp_start - 1);
        n += t.size() - exp_start - 1;
    }
    auto r = std::from_chars(s, s + n, v);
    // from_chars leaves v untouched when the result is out of range, so a value has to be set here
    // and the token still counts as valid: 1d400 gives infinity, -1d400 minus infinity and 1d-400
    // zero.
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow gives an infinite value, underflow zero, as the reading facility does.
        bool tiny = false;
        for (std::size_t j = 0; j < n && s[j] != 'e'; ++j)
            if (is_digit(s[j]) && s[j] != '0') tiny = true;
        const char* e = static_cast<const char*>(std::memchr(s, 'e', n));
        tiny = tiny && e && e[1] == '-';
        T mag = tiny ? T(0) : std::numeric_limits<T>::infinity();
        v = negative ? -mag : mag;
        return true;
    }
    return r.ec == std::errc() && r.ptr == s + n;
}

}  // namespace

bool parse_real(std::string_view t, double& v) { return parse_decimal(t, v); }

bool parse_single(std::string_view t, float& v) { return parse_decimal(t, v); }

bool parse_logical(std::string_view t, bool& v)
{
    std::size_t k = 0;
    // Skipping the dot lets ".TRUE." and "T" take the same path; a lone "." has no letter left and
    // fails.
    if (k < t.size() && t[k] == '.') ++k;
    if (k >= t.size()) return false;
    char c = t[k];
    if (c == 'T' || c == 't') v = true;
    else if (c == 'F' || c == 'f') v = false;
    else return false;
    return true;
}

FreeReader::~FreeReader() { close(); }

void FreeReader::close()
{
    // An attached descriptor belongs to the caller and stays open. The members are reset
    // afterwards, so a second close, such as the destructor's, does nothing.
    if (owns_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    owns_ = false;
    memory_ = false;
    delete[] buf_;
    buf_ = nullptr;
}

void FreeReader::open(const std::string& name)
{
    close();
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) stop("*** cannot open " + name + ": " + std::strerror(errno));
    fd_ = fd;
    owns_ = true;
    source_ = name;
    capacity_ = block_size;
    buf_ = new char[capacity_];
    pos_ = end_ = 0;
    line_no_ = 0;
    eof_ = false;
}

void FreeReader::attach(int fd, std::string source)
{
    close();
    fd_ = fd;
    owns_ = false;
    source_ = std::move(source);
    capacity_ = block_size;
    buf_ = new char[capacity_];
    pos_ = end_ = 0;
    line_no_ = 0;
    eof_ = false;
}

void FreeReader::open_text(std::string_view text, std::string source)
{
    close();
    memory_ = true;
    source_ = std::move(source);
    capacity_ = text.size() + 1;
    buf_ = new char[capacity_];
    std::memcpy(buf_, text.data(), text.size());
    pos_ = 0;
    end_ = text.size();
    line_no_ = 0;
    // The whole text is in the buffer already, so marking the end now keeps next_line from ever
    // calling read without a descriptor.
    eof_ = true;
}

// The returned view points into buf_, so it holds only until the next call, which may move or
// reallocate the buffer, or until the reader is closed or reopened. Callers must use or copy the
// text before then.
bool FreeReader::next_line(std::string_view& line)
{
    for (;;) {
        const char* start = buf_ + pos_;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
        if (nl) {
            std::size_t len = static_cast<std::size_t>(nl - start);
            pos_ += len + 1;
            if (len > 0 && start[len - 1] == '\r') --len;
            line = std::string_view(start, len);
            ++line_no_;
            return true;
        }
        if (eof_ || (!memory_ && fd_ < 0)) {
            // Input that ends in a line end yields no extra empty line: "a\n" is one line, "a\nb"
            // is two.
            if (pos_ == end_) return false;
            // Last line without a line end.
            std::size_t len = end_ - pos_;
            pos_ = end_;
            if (len > 0 && start[len - 1] == '\r') --len;
            line = std::string_view(start, len);
            ++line_no_;
            return true;
        }
        // Keep the partial line, grow the buffer when a line outgrows it, read on.
        std::size_t left = end_ - pos_;
        // Keeps at least half a block free for the read below, so a result of 0 means end of input
        // and not a full buffer. With 262144 bytes of capacity and 200000 left over, 200000 +
        // 131072 is too much and the capacity doubles to 524288.
        if (left + block_size / 2 > capacity_) {
            if (left >= max_line_bytes)
                stop(source_ + " line " + std::to_string(line_no_ + 1) + ": line longer than " +
                     std::to_string(max_line_bytes) + " bytes");
            std::size_t cap = capacity_ * 2;
            char* grown = new char[cap];
            std::memcpy(grown, buf_ + pos_, left);
            delete[] buf_;
            buf_ = grown;
            capacity_ = cap;
        } else {
            // The regions may overlap, which memmove allows and memcpy does not.
            std::memmove(buf_, buf_ + pos_, left);
        }
        pos_ = 0;
        end_ = left;
        ssize_t got;
        do {
            got = ::read(fd_, buf_ + end_, capacity_ - end_);
        } while (got < 0 && errno == EINTR);
        if (got < 0) stop("*** cannot read " + source_ + ": " + std::strerror(errno));
        // The loop runs once more after this, to deliver a last line that has no line end.
        if (got == 0) eof_ = true;
        end_ += static_cast<std::size_t>(got);
    }
}

bool FreeReader::read_line(std::string_view& line) { return next_line(line); }

template <class Store>
std::size_t FreeReader::read_tokens(std::size_t n, Store store)
{
    std::size_t filled = 0;
    // With n of 0 no line is consumed. Blank lines are passed over, and the line is local, so its
    // unused rest is lost on return: three values from "1 2" and "3 4" are 1, 2 and 3, and the
    // next read starts after the 4.
    while (filled < n) {
        std::string_view line;
        if (!next_line(line)) return filled;
        std::size_t k = 0;
        while (filled < n) {
            while (k < line.size() && is_separator(line[k])) ++k;
            if (k >= line.size()) break;
            std::size_t b = k;
            while (k < line.size() && !is_separator(line[k])) ++k;
            store(filled, line.substr(b, k - b));
            ++filled;
        }
    }
    return filled;
}

std::size_t FreeReader::read(std::span<const Field> fields)
{
    // The casts trust kind to match the type behind target, which the Field factory functions
    // guarantee. Fields before a bad token have already been written when the run stops.
    return read_tokens(fields.size(), [&](std::size_t k, std::string_view token) {
        const Field& f = fields[k];
        bool ok = false;
        switch (f.kind) {
        case Field::Kind::integer: ok = parse_integer(token, *static_cast<std::int32_t*>(f.target)); break;
        case Field::Kind::real: ok = parse_real(token, *static_cast<double*>(f.target)); break;
        case Field::Kind::single: ok = parse_single(token, *static_cast<float*>(f.target)); break;
        case Field::Kind::logical: ok = parse_logical(token, *static_cast<bool*>(f.target)); break;
        }
        if (!ok) fail_token(f, token);
    });
}

std::size_t FreeReader::read_singles(float* values, std::size_t n, const char* name)
{
    return read_tokens(n, [&](std::size_t k, std::string_view token) {
        // A Field is built only for the error message, so large grids need no array of
        // descriptions.
        if (!parse_single(token, values[k])) fail_token(Field::single(values[k], name), token);
    });
}

void FreeReader::fail_token(const Field& f, std::string_view token) const
{
    stop(source_ + " line " + std::to_string(line_no_) + ": expected " + kind_text(f.kind) + " for " + f.name +
         ", found '" + std::string(token) + "'");
}

void FreeReader::fail_at_end(const Field& f) const
{
    stop(source_ + " line " + std::to_string(line_no_ + 1) + ": expected " + kind_text(f.kind) + " for " + f.name +
         ", found end of input");
}

}  // namespace veska
