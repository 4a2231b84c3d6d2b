/*
 * Builds the campaign's report as one HTML string with its maps and profiles drawn inline as SVG.
 * read_track runs beforehand and thins a line's scan centres into the positions and heights that
 * the maps and the profile draw. report_page then gathers one extent from relief, tracks and
 * covered blocks and makes a single View of it for both maps, so that all their layers line up.
 * Tracks and quicklooks are matched to the campaign's lines by index alone, so these lists must
 * keep the same order and length.
 */
#include "report_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "common/stop.hpp"
#include "formats/centre_records.hpp"

namespace veska::report {

namespace {

// Quotes are replaced too, because results also go inside double-quoted attributes. It works byte
// by byte, so UTF-8 text passes through unchanged. Apply it once to each piece of text: a second
// pass would turn &lt; into &amp;lt; and show the entity itself.
std::string escaped(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The decimal sign comes from the C locale, which must give a point: a comma would split one SVG
// coordinate into two.
std::string fixed(double v, int decimals)
{
    char s[64];
    std::snprintf(s, sizeof s, "%.*f", decimals, v);
    return s;
}

// Eight bytes hold the hash, six digits and the closing zero.
std::string hex(Rgb c)
{
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", c.r, c.g, c.b);
    return s;
}

/// A round length of about `target`: 1, 2 or 5 times a power of ten.
double round_length(double target)
{
    // For a target of 370, p is 100: 500 is too long and 200 fits, so the result is 200. The floor
    // of 1e-9 keeps the logarithm away from zero.
    const double p = std::pow(10.0, std::floor(std::log10(std::max(target, 1e-9))));
    for (double m : {5.0, 2.0, 1.0})
        if (m * p <= target) return m * p;
    return p;
}

// Gives "850 m", "1.0 km" for 1000 and "12 km" for 12340, with the decimal dropped from 10 km up.
std::string distance_text(double metres)
{
    return metres >= 1000 ? fixed(metres / 1000, metres >= 10000 ? 0 : 1) + " km" : fixed(metres, 0) + " m";
}

/// The map's extent in map metres and its scale onto the picture.
struct View {
    double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
    double width = 900, height = 600;  ///< pixels of the map area
    double scale = 1;                  ///< pixels per metre
    double px(double x) const { return (x - x0) * scale; }
    // Picture rows grow downward while y grows northward, so this measures from the north edge.
    double py(double y) const { return (y1 - y) * scale; }
};

// Starts inside out, so the first point added sets all four edges, and an extent that got no point
// is recognised by its edges still being crossed. A NaN coordinate changes nothing, since its
// comparisons are false.
struct Extent {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    void add(double x, double y)
    {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    bool empty() const { return !(x1 >= x0 && y1 >= y0); }
};

/// The map at `width` pixels wide, true to scale; a narrow extent is widened about its
/// centre so that the map is at least `least_height` pixels high and no more than as high
/// as it is wide times 1.2.
View view_of(Extent e, double width, double least_height)
{
    // With nothing to show, a square of one metre keeps the sizes below finite.
    if (e.empty()) e = {0, 0, 1, 1};
    // Leaves a margin of 3 percent on each side. The least side of 1 m keeps a single point from
    // giving a width of zero, which the scale divides by.
    double dx = std::max(e.x1 - e.x0, 1.0) * 1.06, dy = std::max(e.y1 - e.y0, 1.0) * 1.06;
    const double cx = (e.x0 + e.x1) / 2, cy = (e.y0 + e.y1) / 2;
    // At 900 pixels wide, an extent of 1060 by 53 m would be only 45 pixels high; for a least
    // height of 160 dy becomes about 188 m. Both adjustments only enlarge the extent, so nothing
    // is cut off.
    if (dy / dx * width < least_height) dy = least_height / width * dx;
    // An extent of 106 by 1060 m is widened to about 883 m, which gives a map 1080 pixels high.
    if (dy / dx > 1.2) dx = dy / 1.2;
    View v;
    v.x0 = cx - dx / 2, v.x1 = cx + dx / 2, v.y0 = cy - dy / 2, v.y1 = cy + dy / 2;
    v.width = width;
    v.scale = width / dx;
    v.height = dy * v.scale;
    return v;
}

// not_run leaves the switch for the grey at the end. There is no default, so a compiler can warn
// when LineState gains a value.
const char* state_colour(LineState s)
{
    switch (s) {
    case LineState::complete: return "#1f4e9c";
    case LineState::failed: return "#d62728";
    case LineState::not_run: break;
    }
    return "#888888";
}

// Coordinates are rounded to a tenth of a pixel, which keeps long tracks short in the page. The
// trailing space is allowed in an SVG point list.
std::string polyline(const Track& t, const View& v)
{
    std::string pts;
    for (std::size_t k = 0; k < t.x.size(); ++k) pts += fixed(v.px(t.x[k]), 1) + "," + fixed(v.py(t.y[k]), 1) + " ";
    return pts;
}

std::string scale_bar(const View& v)
{
    // At most a fifth of the map's width, turned into metres before rounding: 900 pixels at 0.5
    // pixels per metre give 360 m, so the bar stands for 200 m and is 100 pixels long.
    const double length = round_length(v.width / 5 / v.scale);
    const double w = length * v.scale, y = v.height - 14;
    return "<g class=\"scale\"><rect x=\"8\" y=\"" + fixed(y - 16, 1) + "\" width=\"" + fixed(w + 8, 1) +
           "\" height=\"24\" fill=\"#ffffff\" opacity=\"0.8\"/><path d=\"M12 " + fixed(y, 1) + " h" + fixed(w, 1) +
           "\" stroke=\"#000\" stroke-width=\"3\"/><text x=\"12\" y=\"" + fixed(y - 5, 1) + "\" font-size=\"11\">" +
           distance_text(length) + "</text></g>\n";
}

/// A vertical colour legend at x, 20: `stops` colours from the top (highest), labels beside.
std::string legend(const std::string& id, double x, const std::vector<Rgb>& stops, const std::string& top,
                   const std::string& bottom, const std::string& caption)
{
    // The id must be unique in the whole page, since url(#id) is looked up there and not just
    // within this drawing.
    std::string s = "<defs><linearGradient id=\"" + id + "\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">";
    // Stops are spread evenly: five lie at 0, 0.25, 0.5, 0.75 and 1. At least two are needed,
    // because the offset divides by their number less one.
    for (std::size_t k = 0; k < stops.size(); ++k)
        s += "<stop offset=\"" + fixed(static_cast<double>(k) / static_cast<double>(stops.size() - 1), 3) +
             "\" stop-color=\"" + hex(stops[k]) + "\"/>";
    s += "</linearGradient></defs>\n<g class=\"legend\"><text x=\"" + fixed(x, 0) + "\" y=\"14\" font-size=\"11\">" +
         escaped(caption) + "</text><rect x=\"" + fixed(x, 0) + "\" y=\"20\" width=\"18\" height=\"200\" fill=\"url(#" + id +
         ")\" stroke=\"#444\"/><text x=\"" + fixed(x + 24, 0) + "\" y=\"28\" font-size=\"11\">" + escaped(top) +
         "</text><text x=\"" + fixed(x + 24, 0) + "\" y=\"222\" font-size=\"11\">" + escaped(bottom) + "</text></g>\n";
    return s;
}

/// The squares of the map that hold any line's points, under the relief: the coverage,
/// also where no grid was made.
std::string coverage(const PageInput& in, const View& v)
{
    const Overlaps& o = *in.overlaps;
    const double block = o.grid.cell * cells_per_block;
    // A block smaller than 3 pixels is drawn at 3. Blocks falling into the same square then merge
    // in the set, which bounds the number of rectangles by the size of the drawing rather than by
    // the area surveyed.
    const double side = std::max(3.0, block * v.scale);
    std::set<std::pair<long, long>> squares;
    for (const auto& [north, east] : o.covered_blocks) {
        double x = 0, y = 0;
        in.frame->to_map(o.grid.lat(north), o.grid.lon(east), x, y);
        // floor picks the square and lround only converts the whole number to long. With side 3, a
        // position of 7.4 falls into column 2, drawn from x = 6; the set's order also makes the
        // output the same for the same input.
        squares.insert({std::lround(std::floor(v.px(x) / side)), std::lround(std::floor(v.py(y) / side))});
    }
    std::string s = "<g class=\"coverage\" fill=\"#c3ccd4\" shape-rendering=\"crispEdges\">";
    for (const auto& [col, row] : squares)
        s += "<rect x=\"" + fixed(static_cast<double>(col) * side, 1) + "\" y=\"" + fixed(static_cast<double>(row) * side, 1) +
             "\" width=\"" + fixed(side, 1) + "\" height=\"" + fixed(side, 1) + "\"/>";
    return s + "</g>\n";
}

// SVG paints in the order written, so coverage comes first, then the relief, the tracks and the
// scale bar. The extra 130 pixels on the right hold the legend, and the least height of 280 leaves
// room for its last text at 266.
std::string campaign_map(const PageInput& in, const View& v)
{
    const Campaign& c = *in.campaign;
    std::string s = "<svg id=\"map\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(v.width + 130, 0) +
                    "\" height=\"" + fixed(std::max(v.height, 280.0), 0) + "\">\n<rect width=\"" + fixed(v.width, 0) +
                    "\" height=\"" + fixed(v.height, 0) + "\" fill=\"#eef2f5\" stroke=\"#999\"/>\n";
    const Relief& r = *in.relief;
    s += coverage(in, v);
    // Placed by its north-west corner and stretched to the grid's edges without keeping its
    // proportions, because the picture's sides were rounded to whole pixels. Transparent pixels
    // let the coverage show through.
    if (!in.relief_picture.empty())
        s += "<image href=\"" + escaped(in.relief_picture) + "\" x=\"" + fixed(v.px(r.x0), 1) + "\" y=\"" +
             fixed(v.py(r.y1), 1) + "\" width=\"" + fixed((r.x1 - r.x0) * v.scale, 1) + "\" height=\"" +
             fixed((r.y1 - r.y0) * v.scale, 1) + "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\"/>\n";
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
        const Track& t = in.tracks[k];
        // A line without a track is left off the map, but lines_table still lists it.
        if (t.x.empty()) continue;
        // Browsers show the title as a tooltip over the track; the visible label sits beside its
        // first point.
        s += "<g class=\"track " + std::string(state_name(c.lines[k].state)) + "\"><title>" + escaped(c.lines[k].name) + ": " +
             state_name(c.lines[k].state) + "</title><polyline points=\"" + polyline(t, v) + "\" fill=\"none\" stroke=\"" +
             state_colour(c.lines[k].state) + "\" stroke-width=\"2\"/><text x=\"" + fixed(v.px(t.x[0]) + 4, 1) + "\" y=\"" +
             fixed(v.py(t.y[0]) - 4, 1) + "\" font-size=\"11\" fill=\"" + state_colour(c.lines[k].state) + "\">" +
             escaped(c.lines[k].name) + "</text></g>\n";
    }
    s += scale_bar(v);
    if (r.present) {
        std::vector<Rgb> stops;
        // Taken backwards, because the ramp runs from low to high and the legend from the top
        // down.
        for (int k = ramp_stops - 1; k >= 0; --k) stops.push_back(ramp_stop(k));
        s += legend("heights", v.width + 12, stops, fixed(r.h_hi, 1) + " m", fixed(r.h_lo, 1) + " m", "height");
    }
    s += "<g font-size=\"11\"><text x=\"" + fixed(v.width + 12, 0) + "\" y=\"250\" fill=\"" + state_colour(LineState::complete) +
         "\">— complete</text><text x=\"" + fixed(v.width + 12, 0) + "\" y=\"266\" fill=\"" +
         state_colour(LineState::failed) + "\">— failed</text></g>\n";
    return s + "</svg>\n";
}

/// The colour of a cell's RMS difference: white at none, orange at the limit, red at twice it.
Rgb difference_colour(double rms, double limit)
{
    // Half the limit gives t = 0.25 and f = 0.5, midway between white and orange. Beyond twice the
    // limit the colour stays red. The limit must be above zero, as it divides here.
    const double t = std::clamp(rms / (2 * limit), 0.0, 1.0);
    const Rgb a = t < 0.5 ? Rgb{0xff, 0xff, 0xff} : Rgb{0xf5, 0x9e, 0x1b};
    const Rgb b = t < 0.5 ? Rgb{0xf5, 0x9e, 0x1b} : Rgb{0xb2, 0x10, 0x10};
    const double f = t < 0.5 ? t * 2 : t * 2 - 1;
    auto mix = [f](std::uint8_t p, std::uint8_t q) { return static_cast<std::uint8_t>(std::lround(p + (q - p) * f)); };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

/// The differences of every pair on one map: the RMS of the differences falling into
/// each square of the drawing (at least 6 pixels), so that the page stays small.
std::string difference_map(const PageInput& in, const View& v)
{
    const Overlaps& o = *in.overlaps;
    // One square may gather several cells and several pairs.
    const double side = std::max(6.0, o.grid.cell * v.scale);
    struct Sum {
        double sq = 0;
        int n = 0;
    };
    std::map<std::pair<long, long>, Sum> squares;
    for (const PairOverlap& p : o.pairs)
        for (const CellDifference& d : p.cells) {
            double x = 0, y = 0;
            in.frame->to_map(o.grid.lat(d.north), o.grid.lon(d.east), x, y);
            Sum& s = squares[{std::lround(std::floor(v.px(x) / side)), std::lround(std::floor(v.py(y) / side))}];
            // Squares are summed over all pairs before the root is taken, so each cell weighs the
            // same: differences of 0.3 and 0.4 in one square give the root of 0.125, about 0.354.
            s.sq += d.difference * d.difference;
            ++s.n;
        }
    std::string s = "<svg id=\"differences\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(v.width + 130, 0) +
                    "\" height=\"" + fixed(std::max(v.height, 280.0), 0) + "\">\n<rect width=\"" + fixed(v.width, 0) +
                    "\" height=\"" + fixed(v.height, 0) + "\" fill=\"#f4f4f4\" stroke=\"#999\"/>\n";
    // Written before the squares, so the tracks serve as a pale background and do not hide any
    // differences.
    for (std::size_t k = 0; k < in.tracks.size(); ++k)
        if (!in.tracks[k].x.empty())
            s += "<polyline points=\"" + polyline(in.tracks[k], v) + "\" fill=\"none\" stroke=\"#bbbbbb\" stroke-width=\"1\"/>\n";
    s += "<g class=\"cells\" shape-rendering=\"crispEdges\">\n";
    for (const auto& [at, sum] : squares)
        s += "<rect x=\"" + fixed(static_cast<double>(at.first) * side, 1) + "\" y=\"" +
             fixed(static_cast<double>(at.second) * side, 1) + "\" width=\"" + fixed(side, 1) + "\" height=\"" + fixed(side, 1) +
             "\" fill=\"" + hex(difference_colour(std::sqrt(sum.sq / sum.n), o.limit_rms)) + "\"/>\n";
    s += "</g>\n" + scale_bar(v);
    // The three colours land at offsets 0, 0.5 and 1, the very points where difference_colour
    // changes slope, so the gradient matches the squares' colours.
    s += legend("rms", v.width + 12, {difference_colour(2 * o.limit_rms, o.limit_rms), difference_colour(o.limit_rms, o.limit_rms),
                                      difference_colour(0, o.limit_rms)},
                metres(2 * o.limit_rms) + " m", "0 m", "RMS difference");
    return s + "</svg>\n";
}

// Scales the track's whole length and height range to a fixed drawing, so profiles of different
// lines do not share a scale.
std::string profile(const Track& t)
{
    // A line needs two points. The note gives the track's own problem when there is one.
    if (t.along.size() < 2) return "<p class=\"note\">no profile: " + escaped(t.problem.empty() ? "too few scan centres" : t.problem) + "</p>\n";
    const double w = 760, h = 180, left = 60, bottom = 30;
    const double d1 = t.along.back();
    double h0 = *std::min_element(t.h.begin(), t.h.end()), h1 = *std::max_element(t.h.begin(), t.h.end());
    // Heights from 40.0 to 40.2 are shown on a scale from 39.5 to 40.7, so small noise does not
    // look like terrain and a level track does not divide by zero.
    if (h1 - h0 < 1) h0 -= 0.5, h1 += 0.5;
    // Distances fill 690 pixels from the left margin. The least length of 1 m covers a track that
    // never moves.
    auto px = [&](double d) { return left + d / std::max(d1, 1.0) * (w - left - 10); };
    // The highest point lies at y = 10 and the lowest at 150, the top and bottom of the frame
    // drawn below.
    auto py = [&](double v) { return 10 + (h1 - v) / (h1 - h0) * (h - bottom - 10); };
    std::string pts;
    for (std::size_t k = 0; k < t.along.size(); ++k) pts += fixed(px(t.along[k]), 1) + "," + fixed(py(t.h[k]), 1) + " ";
    return "<svg class=\"profile\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(w, 0) + "\" height=\"" + fixed(h, 0) +
           "\">\n<rect x=\"" + fixed(left, 0) + "\" y=\"10\" width=\"" + fixed(w - left - 10, 0) + "\" height=\"" +
           fixed(h - bottom - 10, 0) + "\" fill=\"#fafafa\" stroke=\"#999\"/>\n<polyline points=\"" + pts +
           "\" fill=\"none\" stroke=\"#2a6f3a\" stroke-width=\"1.2\"/>\n<g font-size=\"11\"><text x=\"4\" y=\"18\">" + fixed(h1, 1) +
           " m</text><text x=\"4\" y=\"" + fixed(h - bottom, 0) + "\">" + fixed(h0, 1) + " m</text><text x=\"" + fixed(left, 0) +
           "\" y=\"" + fixed(h - 8, 0) + "\">0</text><text x=\"" + fixed(w - 80, 0) + "\" y=\"" + fixed(h - 8, 0) + "\">" +
           distance_text(d1) + "</text><text x=\"" + fixed(w / 2 - 80, 0) + "\" y=\"" + fixed(h - 8, 0) +
           "\">distance along the track</text></g>\n</svg>\n";
}

std::string lines_table(const PageInput& in)
{
    const Campaign& c = *in.campaign;
    std::string s = "<table id=\"lines\">\n<tr><th>line</th><th>state</th><th>exit</th><th>points</th><th>scans</th><th>seconds</th>"
                    "<th>bias (m)</th><th>roll0 (deg)</th><th>warnings and messages</th></tr>\n";
    for (const CampaignLine& l : c.lines) {
        // veska's message is the last line of its standard error, which a complete line's
        // warnings already hold.
        std::string said = l.state == LineState::complete ? std::string() : escaped(l.message);
        // Each warning is escaped before joining, so that the break tags between them stay markup.
        for (const std::string& w : l.warnings) said += (said.empty() ? "" : "<br>") + escaped(w);
        // Replaces whatever message or warnings the line carries, so the row does not show them as
        // the current run's.
        if (l.state == LineState::not_run) said = "not run in the current run of the campaign";
        // The link leads to the section that report_page writes with the same "line-" id, so both
        // must build it alike.
        s += "<tr class=\"line " + std::string(state_name(l.state)) + "\" data-line=\"" + escaped(l.name) + "\"><td><a href=\"#line-" +
             escaped(l.name) + "\">" + escaped(l.name) + "</a></td><td class=\"state\">" + state_name(l.state) + "</td><td>" +
             escaped(l.status) + "</td><td>" + escaped(l.points) + "</td><td>" + escaped(l.scans) + "</td><td>" + escaped(l.seconds) +
             "</td><td>" + escaped(l.bias) + "</td><td>" + escaped(l.roll) + "</td><td class=\"said\">" + said + "</td></tr>\n";
    }
    return s + "</table>\n";
}

// The pair's a and b are indexes into in.sources, which supplies the names. The classes "over" and
// "ok" are what the style sheet goes by.
std::string overlap_rows(const PageInput& in)
{
    const Overlaps& o = *in.overlaps;
    std::string s = "<table id=\"overlaps\">\n<tr><th>line a</th><th>line b</th><th>cells</th><th>mean (m)</th><th>RMS (m)</th>"
                    "<th>largest (m)</th><th>limit</th></tr>\n";
    for (const PairOverlap& p : o.pairs)
        s += "<tr class=\"pair " + std::string(p.over_limit ? "over" : "ok") + "\"><td>" +
             escaped(in.sources[static_cast<std::size_t>(p.a)].name) + "</td><td>" +
             escaped(in.sources[static_cast<std::size_t>(p.b)].name) + "</td><td>" + std::to_string(p.cells.size()) + "</td><td>" +
             metres(p.mean) + "</td><td>" + metres(p.rms) + "</td><td>" + metres(p.largest) + "</td><td>" +
             (p.over_limit ? "over" : "ok") + "</td></tr>\n";
    return s + "</table>\n";
}

// The selectors must match the classes written elsewhere here. The row rules for failed and
// not-run take effect only when state_name returns exactly those words.
const char* style =
    "body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;margin:0.5em 0}"
    "td,th{border:1px solid #bbb;padding:2px 6px;font-size:13px;text-align:right}td:first-child,td.said,td.state{text-align:left}"
    "tr.failed{background:#f8c9c4;font-weight:bold}tr.not-run{background:#e4e4e4;color:#555;font-style:italic}"
    "tr.over{background:#f8c9c4;font-weight:bold}.note{color:#a01010}section.line{margin-top:1.5em}"
    "img.quicklook{max-width:100%;border:1px solid #ccc}";

}  // namespace

// Reads all centres first and thins them afterwards, since the step depends on how many there are.
Track read_track(const std::string& path, const MapFrame& frame, std::size_t most)
{
    Track t;
    std::vector<double> x, y, along, h;
    try {
        formats::CentreRecordReader reader(path);
        formats::CentrePoint p;
        double d = 0;
        while (reader.next(p)) {
            double px = 0, py = 0;
            // Records hold whole numbers: a lat_e7 of 521234567 is 52.1234567 degrees, and h_mm is
            // in millimetres.
            frame.to_map(static_cast<double>(p.lat_e7) * 1e-7, static_cast<double>(p.lon_e7) * 1e-7, px, py);
            // Distance is summed over every centre before thinning, so bends between the points
            // that are kept still count.
            if (!x.empty()) d += std::hypot(px - x.back(), py - y.back());
            x.push_back(px), y.push_back(py), along.push_back(d), h.push_back(static_cast<double>(p.h_mm) * 1e-3);
        }
        t.centres = reader.count();
    } catch (const RunStop& e) {
        // The points read so far are still in the local lists and are dropped with them, so a
        // track with a problem is returned empty.
        t.problem = e.message();
        return t;
    }
    // Rounded up so that the stride keeps at most `most` points: 2501 centres with most = 1000
    // give a step of 3 and 834 points.
    const std::size_t step = (x.size() + most - 1) / std::max<std::size_t>(most, 1);
    for (std::size_t k = 0; k < x.size(); k += std::max<std::size_t>(step, 1)) {
        t.x.push_back(x[k]), t.y.push_back(y[k]), t.along.push_back(along[k]), t.h.push_back(h[k]);
    }
    // Adds the last centre when the stride missed it, so that track and profile reach the true
    // end: with 2501 centres and step 3, index 2500 is appended. The result can thus hold one
    // point more than `most`. The test for empty comes first because size() - 1 would wrap around.
    if (!x.empty() && (x.size() - 1) % std::max<std::size_t>(step, 1) != 0)
        t.x.push_back(x.back()), t.y.push_back(y.back()), t.along.push_back(along.back()), t.h.push_back(h.back());
    return t;
}

std::string report_page(const PageInput& in)
{
    const Campaign& c = *in.campaign;
    const Overlaps& o = *in.overlaps;
    const Relief& r = *in.relief;
    int complete = 0, failed = 0, not_run = 0;
    // The conditional picks the counter to raise. Any state other than complete or failed counts
    // as not run, so the three add up to the number of lines.
    for (const CampaignLine& l : c.lines)
        (l.state == LineState::complete ? complete : l.state == LineState::failed ? failed : not_run)++;

    Extent e;
    // Two opposite corners are enough to take in the whole grid.
    if (r.present) e.add(r.x0, r.y0), e.add(r.x1, r.y1);
    for (const Track& t : in.tracks)
        for (std::size_t k = 0; k < t.x.size(); ++k) e.add(t.x[k], t.y[k]);
    // Points reach out to the sides of the scan centres, so the blocks may lie beyond every track,
    // and without a relief nothing else would make room for them.
    for (const auto& [north, east] : o.covered_blocks) {
        double x = 0, y = 0;
        in.frame->to_map(o.grid.lat(north), o.grid.lon(east), x, y);
        e.add(x, y);
    }
    const View v = view_of(e, 900, 160);

    std::error_code ec;
    // Resolves a folder given as "." so that its real name appears in the title. Errors come back
    // in `ec` instead of being thrown, and then the path is used as given.
    const std::filesystem::path folder = std::filesystem::weakly_canonical(c.folder, ec);
    const std::string name = escaped((ec ? std::filesystem::path(c.folder) : folder).filename().string());
    std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Campaign report: " + name +
                    "</title>\n<style>" + std::string(style) + "</style>\n</head>\n<body>\n<h1>Campaign report: " + name +
                    "</h1>\n<p id=\"counts\">" +
                    std::to_string(c.lines.size()) + " lines: " + std::to_string(complete) + " complete, " + std::to_string(failed) +
                    " failed, " + std::to_string(not_run) + " not run.";
    // Square metres per cell: 250000 cells of 1 m come out as 0.250 km².
    double cell_area = o.grid.cell * o.grid.cell;
    if (o.covered_cells > 0)
        s += " Points cover " + fixed(static_cast<double>(o.covered_cells) * cell_area / 1e6, 3) + " km² in cells of " +
             fixed(o.grid.cell, 1) + " m.";
    if (r.present)
        s += " The mosaic holds heights in " + std::to_string(r.cells_with_height) + " cells (" +
             fixed(static_cast<double>(r.cells_with_height) * r.cell_x * r.cell_y / 1e6, 3) + " km²).";
    s += "</p>\n";
    if (!in.notes.empty()) {
        s += "<ul id=\"notes\">\n";
        for (const std::string& n : in.notes) s += "<li class=\"note\">" + escaped(n) + "</li>\n";
        s += "</ul>\n";
    }
    s += "<h2>Map</h2>\n<p>Tracks of the scan centres, coloured by the line's state, over the mosaic's heights and, in grey, the squares of " +
         fixed(o.grid.cell * cells_per_block, 0) + " m that hold points (" + escaped(in.frame->crs_name()) + ").</p>\n" + campaign_map(in, v);
    s += "<h2>Lines</h2>\n" + lines_table(in);
    s += "<h2>Overlaps</h2>\n<p>Height differences between overlapping lines in cells of " + fixed(o.grid.cell, 1) +
         " m where each line has at least " + std::to_string(min_points) +
         " points spread across the cell: the step from line a's points to line b's in one plane fitted to both; a pair whose RMS exceeds " +
         metres(o.limit_rms) + " m is over the limit.</p>\n";
    // Without pairs the note stands in for both the table and the difference map.
    if (o.pairs.empty())
        s += "<p class=\"note\" id=\"no-overlaps\">No two lines overlap on a cell.</p>\n";
    else
        s += overlap_rows(in) + difference_map(in, v);
    s += "<h2>Each line</h2>\n";
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
        const CampaignLine& l = c.lines[k];
        s += "<section class=\"line\" id=\"line-" + escaped(l.name) + "\">\n<h3>" + escaped(l.name) + " (" + state_name(l.state) + ")</h3>\n";
        // A line that is not complete gets only its note. The section is closed here because
        // `continue` skips the closing tag at the end of the loop.
        if (l.state != LineState::complete) {
            s += "<p class=\"note\">" + escaped(l.state == LineState::failed ? "failed: " + (l.message.empty() ? std::string("no message from veska") : l.message)
                                                                               : std::string("not run")) + "</p>\n</section>\n";
            continue;
        }
        if (!l.problem.empty()) s += "<p class=\"note\">" + escaped(l.problem) + "</p>\n";
        s += profile(in.tracks[k]);
        const QuicklookJob& q = in.quicklooks[k];
        // Only the file name is linked, so the page and its pictures must lie in one folder.
        // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole name. A
        // job neither drawn nor with a problem adds nothing.
        if (q.drawn)
            s += "<img class=\"quicklook\" src=\"" + escaped(q.output.substr(q.output.rfind('/') + 1)) + "\" alt=\"quicklook of " + escaped(l.name) + "\">\n";
        else if (!q.problem.empty())
            s += "<p class=\"note\">no quicklook: " + escaped(q.problem) + "</p>\n";
        s += "</section>\n";
    }
    return s + "</body>\n</html>\n";
}

}  // namespace veska::report
