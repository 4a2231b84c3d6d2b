/*
 * Reads the state of a campaign folder into one Campaign. read_campaign() takes the run's identity
 * from the `run` file first, because a line's result counts only when it carries the same value.
 * It then goes through the rows of lines.txt, looks up each line's result, and adds warnings and
 * product paths for complete lines. Files that cannot be opened read as empty, so a missing result
 * leaves a line without one instead of ending the reading.
 */
#include "campaign_folder.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/free_reader.hpp"
#include "common/run_control.hpp"
#include "common/stop.hpp"
#include "formats/control_file.hpp"

namespace veska::report {

namespace {

namespace fs = std::filesystem;

/// The lines of a text file, without their line ends; none when it cannot be read.
std::vector<std::string> file_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

/// KEY=VALUE lines, the first of each key counting, as the campaign reads them.
std::map<std::string, std::string> result_values(const std::string& path)
{
    std::map<std::string, std::string> values;
    for (const std::string& l : file_lines(path)) {
        const std::size_t eq = l.find('=');
        // emplace() leaves an existing key alone, which makes the first one count. The split is at
        // the first '=', so "message=a=b" gives the value "a=b".
        if (eq != std::string::npos) values.emplace(l.substr(0, eq), l.substr(eq + 1));
    }
    return values;
}

/// The line's result of the current run: refused/NAME.result first, then the folder's.
std::map<std::string, std::string> current_result(const Campaign& c, const std::string& name)
{
    for (const std::string& path : {c.folder + "/refused/" + name + ".result", c.folder + "/lines/" + name + "/campaign.result"}) {
        auto values = result_values(path);
        // A result left by another run is passed over and the next path is tried.
        if (!values.empty() && values["run"] == c.run) return values;
    }
    return {};
}

/// A product named by the control input, as veska wrote it from the line's folder.
std::string product_path(const std::string& work, const std::string& field)
{
    const std::string name = file_name(field);
    return !name.empty() && name[0] == '/' ? name : work + "/" + name;
}

/// The point and centre files of a line, from the control input it ran.
void find_products(const Campaign& c, CampaignLine& line)
{
    const std::string work = c.folder + "/lines/" + line.name;
    // A control input that cannot be read is noted on its own line, so the remaining lines are
    // still reported.
    try {
        FreeReader in;
        in.open(work + "/campaign.control");
        const RunControl rc = read_control(in);
        if (!is_no_file_mark(rc.outfile)) {
            line.point_file = product_path(work, rc.outfile);
            line.format = formats::point_format_of(rc.iout_type);
        }
        line.centre_file = product_path(work, rc.centrefile);
    } catch (const RunStop& e) {
        line.problem = e.message();
    }
}

}  // namespace

const char* state_name(LineState s)
{
    switch (s) {
    case LineState::complete: return "complete";
    case LineState::failed: return "failed";
    case LineState::not_run: break;
    }
    return "not-run";
}

Campaign read_campaign(const std::string& folder)
{
    Campaign c;
    c.folder = folder;
    c.has_table = fs::exists(folder + "/lines.txt");
    const std::vector<std::string> run = file_lines(folder + "/run");
    c.run = run.empty() ? std::string() : run[0];
    for (const std::string& row : file_lines(folder + "/lines.txt")) {
        const std::size_t tab = row.find('\t');
        if (row.empty()) continue;
        CampaignLine line;
        // Without a tab, `tab` is npos and the whole row becomes the name.
        line.name = row.substr(0, tab);
        if (tab != std::string::npos) line.control = row.substr(tab + 1);
        auto v = current_result(c, line.name);
        if (!v.empty()) {
            // A missing key reads as empty text here, so a result without a status ends up as
            // failed.
            line.status = v["status"];
            line.points = v.count("points") ? v["points"] : "-";
            line.scans = v.count("scans") ? v["scans"] : "-";
            line.seconds = v.count("seconds") ? v["seconds"] : "-";
            line.bias = v.count("bias") ? v["bias"] : "-";
            line.roll = v.count("roll") ? v["roll"] : "-";
            line.message = v["message"];
            // Status 0 alone is not enough: a result without a point count is also failed.
            line.state = line.status == "0" && line.points != "-" ? LineState::complete : LineState::failed;
        }
        if (line.state == LineState::complete) {
            // Lines of only spaces and tabs are not warnings.
            for (const std::string& w : file_lines(folder + "/lines/" + line.name + "/campaign.errors"))
                if (w.find_first_not_of(" \t") != std::string::npos) line.warnings.push_back(w);
            find_products(c, line);
        }
        c.lines.push_back(line);
    }
    return c;
}

}  // namespace veska::report
