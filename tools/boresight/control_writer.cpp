#include "control_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/free_reader.hpp"
#include "common/stop.hpp"
#include "tool_output.hpp"

namespace veska::boresight {

namespace fs = std::filesystem;

namespace {

/// True when the first three values of a control line read as `a`.
bool holds_angles(std::string_view line, const Angles& a)
{
    for (double want : a) {
        const std::size_t b = line.find_first_not_of(" \t,");
        if (b == std::string_view::npos) return false;
        line.remove_prefix(b);
        const std::size_t e = std::min(line.find_first_of(" \t,"), line.size());
        double v = 0;
        if (!parse_real(line.substr(0, e), v) || v != want) return false;
        line.remove_prefix(e);
    }
    return true;
}

/// An angle to a millionth of a degree, without a negative zero.
double to_micro_degrees(double v) { return std::round(v * 1e6) / 1e6 + 0.0; }

/// Line 12 as a free-format line of the program writes it: a leading blank, the three
/// angles in their shortest round-trip form separated by blanks.
std::string misalignment_line(const Angles& angles)
{
    std::string line;
    for (double a : angles) {
        char s[64];
        const auto r = std::to_chars(s, s + sizeof s, to_micro_degrees(a));
        line += ' ';
        line.append(s, static_cast<std::size_t>(r.ptr - s));
    }
    return line;
}

/// Folders made by write_controls, innermost last; removed again (when still empty)
/// unless the control inputs were all put in place.
struct MadeFolders {
    std::vector<std::string> paths;
    bool kept = false;
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    ~MadeFolders()
    {
        if (kept) return;
        for (auto p = paths.rbegin(); p != paths.rend(); ++p) ::rmdir(p->c_str());
    }
};

/// Creates `dir` and the folders above it that do not exist, noting each in `made`.
void make_folders(const fs::path& dir, MadeFolders& made)
{
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
        if (::mkdir(p->c_str(), 0777) != 0) stop("cannot create the folder " + p->string() + ": " + std::strerror(errno));
        made.paths.push_back(p->string());
    }
}

}  // namespace

std::string control_target(const std::string& control, const fs::path& dir)
{
    return (dir / fs::path(control).filename()).string();
}

ControlText control_text(const FlightLine& line, const Angles& angles, const fs::path& dir)
{
    const fs::path from = line.control;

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
    const fs::path base = fs::absolute(dir).lexically_normal();
    for (std::size_t k = 0; k < 3; ++k) {
        std::string field = text[k].substr(0, name_field_width);
        field.resize(name_field_width, ' ');
        if (is_no_file_mark(field)) continue;
        const fs::path name = file_name(field);
        if (name.is_absolute()) continue;
        const std::string seen = fs::absolute(folder / name).lexically_normal().lexically_relative(base).string();
        if (seen.empty() || seen.size() > name_field_width)
            stop(line.control + ": the file name " + name.string() + " seen from " + dir.string() +
                 " does not fit the 36 characters of a control line");
        text[k] = seen;
    }
    text[11] = misalignment_line(angles);

    ControlText out;
    out.path = control_target(line.control, dir);
    for (const std::string& l : text) out.text += l + "\n";
    return out;
}

void check_write_folder(const fs::path& dir)
{
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return;  // made when the control inputs are written
    if (!S_ISDIR(st.st_mode)) stop("--write " + dir.string() + ": not a folder");
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        stop("--write " + dir.string() + ": cannot write in the folder: " + std::strerror(errno));
}

void write_controls(const std::vector<ControlText>& controls, const fs::path& dir)
{
    check_write_folder(dir);
    MadeFolders made;  // declared first: removed after the temporary files below
    make_folders(dir, made);
    std::vector<tools::ToolOutput> outputs(controls.size());
    for (std::size_t k = 0; k < controls.size(); ++k) {
        outputs[k].open(controls[k].path, tools::Writing::sequential);
        outputs[k].write(controls[k].text.data(), controls[k].text.size());
    }
    std::vector<tools::ToolOutput*> written;
    for (tools::ToolOutput& out : outputs) written.push_back(&out);
    tools::commit_together(written);
    made.kept = true;
}

}  // namespace veska::boresight
