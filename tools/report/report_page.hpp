#pragma once
// The report page: index.html with the campaign map, the table of lines, the overlaps
// and each line's profile and quicklook, in plain HTML with inline SVG, for a browser
// reading it from file:// with no network.
#include <string>
#include <vector>

#include "campaign_folder.hpp"
#include "overlaps.hpp"
#include "quicklooks.hpp"
#include "relief.hpp"

namespace veska::report {

/// A line's track from its centre file, in map metres.
struct Track {
    std::vector<double> x, y;  ///< scan centres, thinned for drawing
    std::vector<double> along, h;  ///< distance along the track (m) and height, thinned
    std::uint64_t centres = 0;
    std::string problem;  ///< why the centre file could not be read
};

/// Reads a centre file into map positions, keeping at most `most` of them for drawing.
Track read_track(const std::string& path, const MapFrame& frame, std::size_t most);

struct PageInput {
    const Campaign* campaign = nullptr;
    std::vector<Track> tracks;                ///< per campaign line
    std::vector<int> source_of;               ///< per campaign line: its index in sources, or -1
    std::vector<PointSource> sources;
    const Overlaps* overlaps = nullptr;
    const Relief* relief = nullptr;
    const MapFrame* frame = nullptr;
    std::string relief_picture;               ///< file name beside the page, empty without
    std::vector<QuicklookJob> quicklooks;     ///< per campaign line (empty output: none)
    std::vector<std::string> notes;           ///< said at the top of the page
};

/// The page's HTML.
std::string report_page(const PageInput& in);

}  // namespace veska::report
