#include "control_writer.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "common/free_reader.hpp"
#include "common/out_file.hpp"
#include "common/record_format.hpp"
#include "common/stop.hpp"

namespace veska::boresight {

namespace fs = std::filesystem;

namespace {

/// True when the first three values of a control line read as `a`.
bool holds_angles(std::string_view line, const Angles& a)
{
    for (double want : a) {
        // A run of blanks, tabs and commas counts as one separator, so "0.1, 0.2  0.3" yields
        // three values.
        const std::size_t b = line.find_first_not_of(" \t,");
        if (b == std::string_view::npos) return false;
        line.remove_prefix(b);
        const std::size_t e = std::min(line.find_first_of(" \t,"), line.size());
        double v = 0;
        // The comparison is exact: the text must parse to the very doubles held in `a`.
        if (!parse_real(line.substr(0, e), v) || v != want) return false;
        line.remove_prefix(e);
    }
    return true;
}

/// An angle to a millionth of a degree, without a negative zero.
double to_micro_degrees(double v) { return std::round(v * 1e6) / 1e6 + 0.0; }

}  // namespace

void write_control(const FlightLine& line, const Angles& angles, const fs::path& dir)
{
    const fs::path from = line.control;
    const fs::path target = dir / from.filename();

    std::vector<std::string> text;
    {
        FreeReader in;
        in.open(line.control);
        std::string_view l;
        while (in.read_line(l)) text.emplace_back(l);
    }
    if (text.size() < 12 || !holds_angles(text[11], line.given))
        stop(line.control + ": line 12 does not hold the misalignments alone; write it by hand");

    // Input names as seen from the new folder.
    const fs::path folder = from.parent_path();
    // lexically_relative works on the text of two paths, so both are made absolute and normal
    // first.
    const fs::path base = fs::absolute(dir).lexically_normal();
    for (std::size_t k = 0; k < 3; ++k) {
        std::string field = text[k].substr(0, name_field_width);
        field.resize(name_field_width, ' ');
        if (is_no_file_mark(field)) continue;
        const fs::path name = file_name(field);
        if (name.is_absolute()) continue;
        // With the control input in /data/a, the name scan.bin and `dir` /data/b, this gives
        // ../a/scan.bin.
        const std::string seen = fs::absolute(folder / name).lexically_normal().lexically_relative(base).string();
        if (seen.empty() || seen.size() > name_field_width)
            stop(line.control + ": the file name " + name.string() + " seen from " + dir.string() +
                 " does not fit the 36 characters of a control line");
        text[k] = seen;
    }

    std::error_code ec;
    fs::create_directories(dir, ec);
    OutFile out;
    out.create(target.string());
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (k == 11) {
            FreeLine(out)
                .item(to_micro_degrees(angles[0]))
                .item(to_micro_degrees(angles[1]))
                .item(to_micro_degrees(angles[2]))
                .end();
            continue;
        }
        out.write(text[k]);
        out.write("\n");
    }
    out.close();
}

void check_write_targets(const std::vector<std::string>& controls, const fs::path& dir)
{
    for (std::size_t k = 0; k < controls.size(); ++k) {
        const fs::path name = fs::path(controls[k]).filename();
        // With an error code, equivalent returns false for a target that does not exist yet
        // instead of throwing.
        std::error_code ec;
        for (const std::string& other : controls)
            if (fs::equivalent(other, dir / name, ec))
                stop("--write would replace the control input " + other + "; choose another folder");
        // Only the last path component counts: a/line.ctl and b/line.ctl would both land on
        // line.ctl in `dir`.
        for (std::size_t j = 0; j < k; ++j)
            if (fs::path(controls[j]).filename() == name)
                stop("--write would write " + controls[j] + " and " + controls[k] + " to one file " +
                     (dir / name).string());
    }
}

}  // namespace veska::boresight
