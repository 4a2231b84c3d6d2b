// veska-geoid: cuts veska's geoid grid out of a geoid model GDAL reads (EGM96 as
// PROJ ships it, EGM2008, a national model), at the model's own nodes, over a box
// given in degrees or over the box a flight line's trajectory covers.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "common/out_file.hpp"
#include "common/stop.hpp"
#include "geoid_model.hpp"
#include "grid_cut.hpp"
#include "line_box.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"

namespace {

using namespace veska::geoid;

constexpr const char* tool = "veska-geoid";
// The limit itself is accepted. At 2000 km, widen adds about 18.09 degrees of latitude (2000 /
// 110.57) on each side, and it may still stop the run near a pole.
constexpr double max_margin_km = 2000;
constexpr long max_step = 1000000;

// Once the checks at the end of parse_options have passed, exactly one of box and control is set,
// and main chooses its source of the box by that.
struct Options {
    std::optional<Box> box;
    std::string control;
    double margin_km = default_margin_km;
    // Tells an explicit --margin 5 from the default 5, so that --margin beside --box is refused
    // whatever its value.
    bool margin_given = false;
    long step = 1;
    std::string model, output;
};

// Shortest text that reads back as the same double, so 5.0 shows as "5". to_chars writes no
// terminating zero, hence the string built from its end pointer; 32 characters hold any double in
// this form.
std::string show(double v)
{
    char s[32];
    const auto r = std::to_chars(s, s + sizeof s, v);
    return std::string(s, r.ptr);
}

// The option callbacks write into o by reference and return an empty string for an accepted value
// or else the text of the fault. Rules that involve several options wait until the whole command
// line has been read, so the order of the options does not matter.
Options parse_options(int argc, char** argv)
{
    Options o;
    const veska::tools::OptionTable table{
        tool,
        {
            {"box", 0, "S,N,W,E",
             "the box to cover, degrees: south, north, west, east; longitudes east from -180 or from 0, as the "
             "line's are; across the antimeridian from 0 to 360 (170,190)",
             [&o](const std::string& v) {
                 Box b;
                 // Parsed into a local because parse_box fills its box before checking it:
                 // "10,5,0,1" leaves south 10 and north 5 along with a fault, and o.box must stay
                 // unset then.
                 const std::string fault = parse_box(v, b);
                 if (fault.empty()) o.box = b;
                 return fault;
             }},
            {"control", 0, "LINE.ctl",
             "cover the flight line of this control input: its trajectory inside its time and position windows "
             "(names in it are taken from its folder), widened by --margin",
             [&o](const std::string& v) {
                 o.control = v;
                 // An empty name has to be refused here, since the later checks take an empty
                 // control to mean that the option was not given.
                 return v.empty() ? std::string("--control needs a control file") : std::string();
             }},
            {"margin", 0, "KM",
             "kilometres added round the line's trajectory for its swath (default 5: a line 4000 m above the "
             "ground with a field of view of 100 degrees reaches under 5 km to each side)",
             [&o](const std::string& v) {
                 o.margin_given = true;
                 // Written as a negated range so that a NaN, for which both comparisons are false,
                 // is refused too.
                 if (!veska::tools::parse_number(v, o.margin_km) || !(o.margin_km >= 0 && o.margin_km <= max_margin_km))
                     return "the margin must be a number of kilometres from 0 to " + show(max_margin_km) +
                            ", found '" + v + "'";
                 return std::string();
             }},
            {"step", 0, "N", "keep every Nth node of the model along both axes (default 1: every node)",
             [&o](const std::string& v) {
                 // A step of 0 would divide by zero in cover and in GridCut::rows and columns.
                 if (!veska::tools::parse_number(v, o.step) || o.step < 1 || o.step > max_step)
                     return "the step must be a whole number from 1 to " + std::to_string(max_step) + ", found '" +
                            v + "'";
                 return std::string();
             }},
        }};
    const std::string usage =
        "Usage: veska-geoid (--box S,N,W,E | --control LINE.ctl [--margin KM]) [--step N] MODEL OUTPUT\n"
        "\n"
        "Writes veska's geoid grid (control line 3) from a geoid model that GDAL reads\n"
        "(GTX, GeoTIFF, ...), at the model's own nodes without resampling: every node from\n"
        "the last at or south-west of the box to the first at or north-east of it, so that\n"
        "every point inside the box interpolates between four nodes of the grid. A MODEL\n"
        "that is a bare name and no file here is looked up on PROJ's search path (PROJ_DATA):\n"
        "egm96_15.gtx, from Debian's proj-data, gives heights above EGM96.\n"
        "\n" +
        veska::tools::options_help(table) +
        "\n"
        "Each value is written in the shortest text that reads back as the model's value in\n"
        "single precision. The first line holds the six header values, then the datum\n"
        "record, which veska passes over: model=NAME vertical=EPSG:N (EPSG:5773 for EGM96,\n"
        "EPSG:3855 for EGM2008, or unknown) horizontal=CRS step=N.\n"
        "\n"
        "Refused, with nothing written: a box outside the model, a node without data in the\n"
        "grid, a grid of more than 500000 values (with the --step that fits), a model GDAL\n"
        "cannot read, a control input or trajectory veska would refuse, a line across the\n"
        "antimeridian in longitudes from -180 to 180.\n"
        "\n"
        "Exit status: 0 when the grid was written, 1 after a failure (one line on standard\n"
        "error), 2 on a usage error.\n";
    veska::tools::ParsedArguments p = veska::tools::read_command_line(table, argc, argv, usage);
    if (o.box && !o.control.empty()) veska::tools::usage_error(tool, "--box and --control cannot both be given");
    if (!o.box && o.control.empty()) veska::tools::usage_error(tool, "--box or --control is needed: what to cover");
    // By now one of the two sources is known to be set, so an empty control here means --box.
    if (o.margin_given && o.control.empty()) veska::tools::usage_error(tool, "--margin widens a --control line only");
    if (p.positional.size() > 2) veska::tools::usage_error(tool, "too many arguments");
    if (p.positional.size() < 2) veska::tools::usage_error(tool, "a geoid model and an output file are needed");
    o.model = p.positional[0];
    o.output = p.positional[1];
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    veska::tools::prepare_tool_process();
    const Options o = parse_options(argc, argv);
    // GDAL's own messages are told through the tool's one line.
    CPLSetErrorHandler(CPLQuietErrorHandler);
    // The drivers must be registered before open_model, or GDAL recognises no raster format.
    GDALAllRegister();
    try {
        const std::string model_path = find_model(o.model);
        // Holds the path find_model resolved, not the name as typed, which may be a bare one found
        // on PROJ's search path.
        std::vector<std::string> inputs{model_path};
        Box box;
        if (o.box) {
            box = *o.box;
        } else {
            const LineBox line = line_box(o.control, o.margin_km);
            box = line.box;
            inputs.insert(inputs.end(), line.inputs.begin(), line.inputs.end());
        }
        // Needs the full list of files read: the model alone with --box, and also the control,
        // scanner and trajectory files with --control.
        veska::tools::check_outputs(inputs, {o.output});
        const GeoidModel model = open_model(model_path);
        const GridCut cut = cut_for(model, box, o.step);
        // Exactly grid_capacity values still pass. For nodes 0.05 degree apart and a box of 40 by
        // 50 degrees on node lines, step 1 gives 801 x 1001 = 801801 values; fitting_step then
        // tries 2, which gives 401 x 501 = 200901 and is suggested if that cut stays inside the
        // model.
        if (cut.values() > grid_capacity) {
            const long fits = fitting_step(model, box, o.step);
            veska::stop("the grid would hold " + std::to_string(cut.values()) + " values (" +
                        std::to_string(cut.rows()) + " x " + std::to_string(cut.columns()) + "), more than the " +
                        std::to_string(grid_capacity) + " veska reads; " +
                        (fits > 0 ? "--step " + std::to_string(fits) + " fits"
                                  : std::string("no --step fits inside the model: cover a smaller box")));
        }
        // header_of and read_values can both stop the run, on a size mismatch or on holes, so they
        // come before the output is opened.
        const GridHeader header = header_of(model, cut);
        const std::vector<float> values = read_values(model, cut);

        veska::tools::ToolOutput out;
        out.open(o.output, veska::tools::Writing::sequential);
        {
            // The block ends the life of text, which writes through the descriptor of out, before
            // out is committed. A stop inside write_grid skips the commit.
            veska::OutFile text;
            text.attach(out.fd(), o.output);
            write_grid(text, header, values, datum_record(model, o.step));
        }
        out.commit();
        // With the grid itself on standard output, the summary goes to standard error so that it
        // does not mix with the grid's text.
        std::fprintf(veska::tools::is_standard_output(o.output) ? stderr : stdout,
                     "%ld x %ld values of %s (%s), latitudes %s to %s, longitudes %s to %s, every %s x %s degrees: %s\n",
                     header.nlat, header.nlon, model.name.c_str(), model.vertical.c_str(), show(header.lat1).c_str(),
                     show(header.lat2).c_str(), show(header.lon1).c_str(), show(header.lon2).c_str(),
                     show(header.dlat).c_str(), show(header.dlon).c_str(), o.output.c_str());
        return 0;
    } catch (const veska::RunStop& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.message().c_str());
        return 1;
    }
}
