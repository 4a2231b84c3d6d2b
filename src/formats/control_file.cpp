/*
 * Turns a flight line's control input into a RunControl and back into text. read_control takes
 * lines strictly in sequence from one reader: five name lines, each fitted to a fixed-width field,
 * then eight groups of typed values that must all be filled. control_text emits the same items in
 * the same order through ValueLine, a small builder that makes one text line per temporary object.
 * Nothing in the text labels a value, so its position alone says which item it is, and the two
 * functions must change together.
 */
#include "formats/control_file.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <span>

#include "common/stop.hpp"

namespace veska {

namespace {

// Lines 1-5: the first 36 characters, padded with blanks.
std::string read_name_field(FreeReader& in, int line_no, const char* name, std::vector<CutName>* cut)
{
    std::string_view line;
    if (!in.read_line(line))
        stop(in.source() + " line " + std::to_string(in.line_number() + 1) + ": expected a file name for " + name +
             ", found end of input");
    if (cut && line.size() > name_field_width) {
        // Length alone does not count as a cut: trailing blanks and a carriage return are ignored,
        // so a 36-character name followed by "\r" (size 37, end 35) is not reported, while a name
        // with a character at index 36 is.
        const std::size_t end = line.find_last_not_of(" \r");
        if (end != std::string_view::npos && end >= name_field_width)
            cut->push_back(CutName{line_no, name, std::string(line.substr(0, end + 1))});
    }
    return name_field(line);
}

void read_values(FreeReader& in, std::initializer_list<Field> fields)
{
    std::span<const Field> all(fields.begin(), fields.size());
    std::size_t got = in.read(all);
    // The count of values read is also the index of the first one lacking: if input ends after
    // hr0, got is 1 and the message names min0.
    if (got < all.size()) in.fail_at_end(all[got]);
}

/// A free-format line of the values as the program's listing writes them.
class ValueLine {
public:
    // The constructor writes the leading blank and the destructor the line end, so a line is
    // complete only once its object is destroyed.
    explicit ValueLine(std::string& out) : out_(out) { out_ += ' '; }
    ValueLine& real(double v)
    {
        // to_chars would spell these in lower case as nan and inf; a NaN loses its sign here.
        if (!std::isfinite(v)) return word(std::isnan(v) ? "NaN" : (v < 0 ? "-Inf" : "Inf"));
        char s[64];
        // Without a precision this gives the shortest text that reads back to the same double, in
        // exponent form where that is shorter: 100000.0 becomes 1e+05.
        const auto r = std::to_chars(s, s + sizeof s, v);
        return word(std::string_view(s, static_cast<std::size_t>(r.ptr - s)));
    }
    ValueLine& integer(std::int32_t v)
    {
        char s[16];
        const auto r = std::to_chars(s, s + sizeof s, v);
        return word(std::string_view(s, static_cast<std::size_t>(r.ptr - s)));
    }
    ValueLine& logical(bool v) { return word(v ? "T" : "F"); }
    ~ValueLine() { out_ += '\n'; }

private:
    ValueLine& word(std::string_view w)
    {
        if (!first_) out_ += ' ';
        first_ = false;
        out_ += w;
        return *this;
    }
    std::string& out_;
    // Keeps the first value from adding a second blank after the constructor's.
    bool first_ = true;
};

}  // namespace

std::string name_field(std::string_view name)
{
    // An empty name is fine here and gives a field of 36 blanks.
    std::string field(name.substr(0, name_field_width));
    field.resize(name_field_width, ' ');
    return field;
}

RunControl read_control(FreeReader& in, std::vector<CutName>* cut)
{
    RunControl rc;
    rc.scanfile = read_name_field(in, 1, "scanfile", cut);
    rc.gpsfile = read_name_field(in, 2, "gpsfile", cut);
    rc.geoidfile = read_name_field(in, 3, "geoidfile", cut);
    rc.outfile = read_name_field(in, 4, "outfile", cut);
    rc.centrefile = read_name_field(in, 5, "centrefile", cut);
    read_values(in, {Field::real(rc.hr0, "hr0"), Field::integer(rc.min0, "min0"), Field::real(rc.sec0, "sec0")});
    read_values(in, {Field::real(rc.dtsec, "dtsec"), Field::logical(rc.lsync, "lsync")});
    read_values(in, {Field::real(rc.t1, "t1"), Field::real(rc.t2, "t2")});
    read_values(in, {Field::real(rc.latmin, "latmin"), Field::real(rc.latmax, "latmax"),
                     Field::real(rc.lonmin, "lonmin"), Field::real(rc.lonmax, "lonmax")});
    read_values(in, {Field::integer(rc.navg, "navg"), Field::integer(rc.nthin, "nthin"),
                     Field::integer(rc.iout_type, "iout_type"), Field::logical(rc.lattit, "lattit"),
                     Field::logical(rc.lrcal, "lrcal"), Field::integer(rc.icalib, "icalib"),
                     Field::logical(rc.lgeoref, "lgeoref")});
    read_values(in, {Field::real(rc.offx, "offx"), Field::real(rc.offy, "offy"), Field::real(rc.offz, "offz")});
    read_values(in,
                {Field::real(rc.dpitch, "dpitch"), Field::real(rc.droll, "droll"), Field::real(rc.dhead, "dhead")});
    read_values(in, {Field::real(rc.poly1, "poly1"), Field::real(rc.poly2, "poly2"), Field::real(rc.poly3, "poly3"),
                     Field::real(rc.poly4, "poly4")});
    return rc;
}

std::string control_text(const RunControl& rc)
{
    std::string out;
    for (const std::string* field : {&rc.scanfile, &rc.gpsfile, &rc.geoidfile, &rc.outfile, &rc.centrefile})
        out += file_name(*field) + '\n';
    // Each temporary dies at its semicolon, which ends the line before the next begins; named
    // objects would hold back their line ends until the function's scope closes.
    ValueLine(out).real(rc.hr0).integer(rc.min0).real(rc.sec0);
    ValueLine(out).real(rc.dtsec).logical(rc.lsync);
    ValueLine(out).real(rc.t1).real(rc.t2);
    ValueLine(out).real(rc.latmin).real(rc.latmax).real(rc.lonmin).real(rc.lonmax);
    ValueLine(out)
        .integer(rc.navg)
        .integer(rc.nthin)
        .integer(rc.iout_type)
        .logical(rc.lattit)
        .logical(rc.lrcal)
        .integer(rc.icalib)
        .logical(rc.lgeoref);
    ValueLine(out).real(rc.offx).real(rc.offy).real(rc.offz);
    ValueLine(out).real(rc.dpitch).real(rc.droll).real(rc.dhead);
    ValueLine(out).real(rc.poly1).real(rc.poly2).real(rc.poly3).real(rc.poly4);
    return out;
}

}  // namespace veska
