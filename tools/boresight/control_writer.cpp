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

#include "formats/control_file.hpp"
#include "common/stop.hpp"
#include "tool_output.hpp"

namespace veska::boresight {

namespace fs = std::filesystem;

namespace {

/// An angle to a millionth of a degree, without a negative zero.
double to_micro_degrees(double v) { return std::round(v * 1e6) / 1e6 + 0.0; }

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

ControlText control_text(const CalibrationLine& line, const Angles& angles, const fs::path& dir)
{
    RunControl rc = line.run->rc;
    // Input names as seen from the new folder (they were read as seen from the working
    // folder, the control input's folder taken in).
    const fs::path base = fs::absolute(dir).lexically_normal();
    for (std::string* field : {&rc.scanfile, &rc.gpsfile, &rc.geoidfile}) {
        if (is_no_file_mark(*field)) continue;
        const fs::path name = file_name(*field);
        if (name.is_absolute()) continue;
        const std::string seen = fs::absolute(name).lexically_normal().lexically_relative(base).string();
        if (seen.empty() || seen.size() > name_field_width)
            stop(line.control + ": the file name " + name.string() + " seen from " + dir.string() +
                 " does not fit the 36 characters of a control line");
        *field = name_field(seen);
    }
    rc.dpitch = to_micro_degrees(angles[0]);
    rc.droll = to_micro_degrees(angles[1]);
    rc.dhead = to_micro_degrees(angles[2]);

    ControlText out;
    out.path = control_target(line.control, dir);
    out.text = control_text(rc);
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
