#pragma once
// Fixed-column text fields of the record layout notation (Iw, Iw.m, Fw.d, Gw.d,
// Bw.m, Aw, nX, quoted texts) and free-format lines. Each put_* writes exactly its
// field width at p and returns the position after it; a value too wide for its
// field fills the field with asterisks.
#include <cstdint>
#include <string_view>

#include "common/out_file.hpp"

namespace veska {

/// Iw / Iw.m: integer right-aligned in w columns with at least m digits.
char* put_I(char* p, long long v, int w, int m = 0);
/// Fw.d: fixed point with d decimals, rounded from the exact binary value (ties to even).
/// A magnitude below 1 keeps its leading 0 when the field has room for it.
char* put_F(char* p, double v, int w, int d);
/// Gw.d: d significant digits; fixed form F(w-4).(d-k) plus 4 blanks for
/// 0.1 <= |x| < 10^d, otherwise 0.dddE+ee right-aligned in w.
char* put_G(char* p, double v, int w, int d);
/// Bw.m: binary digits, at least m, zero-filled; asterisks for a negative value.
char* put_B(char* p, long long v, int w, int m);
/// Aw: text right-aligned in w columns, or its first w characters when longer.
char* put_A(char* p, std::string_view s, int w);
/// nX: n blanks.
char* put_X(char* p, int n);
/// A quoted text as it stands.
char* put_text(char* p, std::string_view s);

/// Builds one or more fixed-column lines and writes them to an output file.
/// Usage: Line(out).text(" a:").I(5, 4).end();
class Line {
public:
    static constexpr int capacity = 1024;
    explicit Line(OutFile& out) : out_(out), p_(buf_) {}
    Line(const Line&) = delete;

    Line& text(std::string_view s) { return room(s.size()), p_ = put_text(p_, s), *this; }
    Line& I(long long v, int w, int m = 0) { return room(w), p_ = put_I(p_, v, w, m), *this; }
    Line& F(double v, int w, int d) { return room(w), p_ = put_F(p_, v, w, d), *this; }
    Line& G(double v, int w, int d) { return room(w), p_ = put_G(p_, v, w, d), *this; }
    Line& B(long long v, int w, int m) { return room(w), p_ = put_B(p_, v, w, m), *this; }
    Line& A(std::string_view s, int w) { return room(w), p_ = put_A(p_, s, w), *this; }
    Line& X(int n) { return room(n), p_ = put_X(p_, n), *this; }
    /// `/`: ends the current line and starts the next one.
    Line& slash();
    /// Ends the last line and hands all lines to the output.
    void end();

private:
    void room(std::size_t n);
    OutFile& out_;
    char buf_[capacity];
    char* p_;
};

/// A free-format line: one leading blank, items separated by one blank, integers
/// plain, reals in shortest round-trip form, texts as they stand.
class FreeLine {
public:
    explicit FreeLine(OutFile& out) : out_(out), p_(buf_) { *p_++ = ' '; }
    FreeLine(const FreeLine&) = delete;

    FreeLine& item(std::string_view s);
    FreeLine& item(const char* s) { return item(std::string_view(s)); }
    FreeLine& item(long long v);
    FreeLine& item(int v) { return item(static_cast<long long>(v)); }
    FreeLine& item(double v);
    void end();

private:
    void separate();
    OutFile& out_;
    char buf_[Line::capacity];
    char* p_;
    bool first_ = true;
};

}  // namespace veska
