#pragma once
// Each line's quicklook picture, drawn by veska-quicklook (found beside this program,
// or in the build tree's tools/quicklook) into the report's folder, a few at a time.
#include <string>
#include <vector>

namespace veska::report {

struct QuicklookJob {
    std::string points, format, output;  ///< point file, "text" or "binary", picture
    std::string title;
    bool drawn = false;
    std::string problem;  ///< veska-quicklook's line when it failed
};

/// The veska-quicklook program, or an empty string when there is none.
std::string find_quicklook_tool();

/// Runs the jobs, at most `at_once` together; each job's outcome is filled in.
void draw_quicklooks(const std::string& tool, std::vector<QuicklookJob>& jobs, int at_once);

}  // namespace veska::report
