#pragma once
// A campaign folder as veska-campaign leaves it: the table of lines (lines.txt), the
// current run (run), each line's result (campaign.result in its folder, or
// refused/NAME.result) and the products its control input names.
#include <string>
#include <vector>

#include "formats/point_records.hpp"

namespace veska::report {

enum class LineState { complete, failed, not_run };

const char* state_name(LineState s);

/// One line of the campaign and what its run left.
struct CampaignLine {
    std::string name, control;  ///< folder name and control file, as lines.txt holds them
    LineState state = LineState::not_run;
    /// The result's values as written ("-" where the listing gave none).
    std::string status = "-", points = "-", scans = "-", seconds = "-", bias = "-", roll = "-", message;
    std::vector<std::string> warnings;  ///< veska's standard error of a complete line
    std::string point_file, centre_file;  ///< paths; empty when the line names none
    formats::PointFormat format = formats::PointFormat::text;
    std::string problem;  ///< why its products could not be found, if so
};

struct Campaign {
    std::string folder;
    bool has_table = false;  ///< lines.txt was there
    std::string run;
    std::vector<CampaignLine> lines;
};

/// Reads the campaign in `folder`; a folder without lines.txt gives no lines.
Campaign read_campaign(const std::string& folder);

}  // namespace veska::report
