#pragma once
// Reading back veska-campaign's summary table, for the campaign tests run on one machine
// and on a cluster.
#include <map>
#include <sstream>
#include <string>

namespace veska::test {

/// Replaces line `k` (from 1) of a text: a control input with one line changed.
inline std::string with_line(const std::string& text, int k, const std::string& line)
{
    std::istringstream in(text);
    std::string out, l;
    for (int n = 1; std::getline(in, l); ++n) out += (n == k ? line : l) + "\n";
    return out;
}

/// One row of the summary table.
struct SummaryRow {
    std::string state, exit, points, scans, seconds, bias, roll, message;
};

/// The rows of a summary table by line name; the heading and the closing #-line are skipped.
inline std::map<std::string, SummaryRow> read_summary(const std::string& text)
{
    std::map<std::string, SummaryRow> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string name;
        SummaryRow r;
        f >> name >> r.state >> r.exit >> r.points >> r.scans >> r.seconds >> r.bias >> r.roll;
        std::getline(f >> std::ws, r.message);
        rows[name] = r;
    }
    return rows;
}

}  // namespace veska::test
