#include "app/control_input.hpp"

#include <string>

#include "common/file_identity.hpp"
#include "common/record_format.hpp"
#include "common/stop.hpp"

namespace veska {

namespace {

// Lines 1-5: the first 36 characters, padded with blanks.
std::string read_name_field(FreeReader& in, const char* name)
{
    std::string_view line;
    if (!in.read_line(line))
        stop(in.source() + " line " + std::to_string(in.line_number() + 1) + ": expected a file name for " + name +
             ", found end of input");
    std::string field(line.substr(0, name_field_width));
    field.resize(name_field_width, ' ');
    return field;
}

void read_values(FreeReader& in, std::initializer_list<Field> fields)
{
    std::span<const Field> all(fields.begin(), fields.size());
    std::size_t got = in.read(all);
    if (got < all.size()) in.fail_at_end(all[got]);
}

// Refuses an output name that designates one of the input files, the control input
// among them, so that a typo in the control input can never destroy raw data; and two
// outputs that name one file, whose records would interleave. The listing joins the
// checks when standard output is a regular file: it may overwrite neither an input
// (`>> line.traj`) nor an output, whose records it would mix with its own lines.
void check_output_names(const RunControl& rc, std::optional<FileId> control_file, std::optional<FileId> listing_file)
{
    std::optional<FileId> inputs[4];
    std::string input_names[4];
    int n_inputs = 0;
    for (const std::string* field : {&rc.scanfile, &rc.gpsfile, &rc.geoidfile}) {
        if (field == &rc.geoidfile && !rc.lgeoid) continue;
        input_names[n_inputs] = file_name(*field);
        if ((inputs[n_inputs] = existing_file(input_names[n_inputs]))) ++n_inputs;
    }
    if (control_file) inputs[n_inputs++] = control_file;
    const std::string outputs[4] = {rc.lpts ? file_name(rc.outfile) : std::string(), file_name(rc.centrefile),
                                    "test_pcorr.out", "test.out"};
    for (const std::string& out : outputs) {
        if (out.empty()) continue;
        const std::optional<FileId> id = existing_file(out);
        if (!id) continue;
        for (int k = 0; k < n_inputs; ++k)
            if (*id == *inputs[k]) stop("*** output file would overwrite an input file: " + out);
    }
    std::string keys[4];
    for (int k = 0; k < 4; ++k) {
        if (outputs[k].empty()) continue;
        keys[k] = output_key(outputs[k]);
        for (int j = 0; j < k; ++j)
            if (!keys[k].empty() && keys[k] == keys[j])
                stop("*** two outputs name the same file: " + outputs[j] + " and " + outputs[k]);
    }
    if (!listing_file) return;
    for (int k = 0; k < n_inputs; ++k)
        if (*listing_file == *inputs[k])
            stop(k == n_inputs - 1 && control_file
                     ? std::string("*** standard output would overwrite the control input")
                     : "*** standard output would overwrite an input file: " + input_names[k]);
    for (const std::string& out : outputs) {
        if (out.empty()) continue;
        const std::optional<FileId> id = existing_file(out);
        if (id && *id == *listing_file) stop("*** standard output and an output name the same file: " + out);
    }
}

void print_banner(const RunControl& rc, OutFile& listing)
{
    Line(listing).slash().text(" === VESKA === output Q240 scanner surface points").end();
    if (!rc.lpts) FreeLine(listing).item("*** only vertical output").end();
    if (rc.nthin > 1) FreeLine(listing).item("- Thinned output, every:").item(rc.nthin).item(" scan").end();
    Line(listing)
        .text(" Offset/misalignment parameters used: ")
        .F(rc.offx, 6, 2).F(rc.offy, 6, 2).F(rc.offz, 6, 2)
        .F(rc.dpitch, 6, 2).F(rc.droll, 6, 2).F(rc.dhead, 6, 2)
        .slash()
        .text(" Polynomial coefficients used: ")
        .F(rc.poly1, 9, 4).F(rc.poly2, 9, 4).F(rc.poly3, 9, 4).F(rc.poly4, 9, 4)
        .end();
}

}  // namespace

RunControl read_control(FreeReader& in)
{
    RunControl rc;
    rc.scanfile = read_name_field(in, "scanfile");
    rc.gpsfile = read_name_field(in, "gpsfile");
    rc.geoidfile = read_name_field(in, "geoidfile");
    rc.outfile = read_name_field(in, "outfile");
    rc.centrefile = read_name_field(in, "centrefile");
    read_values(in, {Field::real(rc.hr0, "hr0"), Field::integer(rc.min0, "min0"), Field::real(rc.sec0, "sec0")});
    read_values(in, {Field::real(rc.dtsec, "dtsec"), Field::logical(rc.lsync, "lsync")});
    read_values(in, {Field::real(rc.t1, "t1"), Field::real(rc.t2, "t2")});
    read_values(in, {Field::real(rc.latmin, "latmin"), Field::real(rc.latmax, "latmax"),
                     Field::real(rc.lonmin, "lonmin"), Field::real(rc.lonmax, "lonmax")});
    read_values(in, {Field::integer(rc.navg, "navg"), Field::integer(rc.nthin, "nthin"),
                     Field::integer(rc.iout_type, "iout_type"), Field::logical(rc.lattit, "lattit"),
                     Field::logical(rc.lrcal, "lrcal"), Field::integer(rc.icalib, "icalib"),
                     Field::logical(rc.lgeoref, "lgeoref")});
    read_values(in, {Field::real(rc.offx, "offx"), Field::real(rc.offy, "offy"), Field::real(rc.offz, "offz")});
    read_values(in,
                {Field::real(rc.dpitch, "dpitch"), Field::real(rc.droll, "droll"), Field::real(rc.dhead, "dhead")});
    read_values(in, {Field::real(rc.poly1, "poly1"), Field::real(rc.poly2, "poly2"), Field::real(rc.poly3, "poly3"),
                     Field::real(rc.poly4, "poly4")});
    return rc;
}

void derive_control(RunControl& rc)
{
    if (rc.iout_type > 3) stop("*** iout_type wrong, check input");
    rc.lreg = rc.icalib != 0;
    if (rc.icalib > 5) stop("*** icalib too large");
    // A negative order would leave the regression without parameters.
    if (rc.icalib < 0) stop("*** icalib negative, check input");
    rc.nunk = rc.icalib + 1;
    rc.lpts = !is_no_file_mark(rc.outfile);
    if (!rc.lpts) rc.lreg = false;
    rc.lgeoid = !is_no_file_mark(rc.geoidfile);
    rc.isign = rc.iout_type <= 2 ? 1 : -1;
}

void open_run(RunControl& rc, RunFiles& files, OutFile& listing, std::optional<FileId> control_file,
              std::optional<FileId> listing_file)
{
    files.scanner.open(file_name(rc.scanfile));
    derive_control(rc);

    files.gps.open(file_name(rc.gpsfile));
    check_output_names(rc, control_file, listing_file);
    // An existing output keeps its content until the run reaches its scan records
    // (begin_output), so that a run stopped by its inputs loses no earlier results.
    if (rc.lpts) files.points.open_for_replacement(file_name(rc.outfile));
    files.centre.open_for_replacement(file_name(rc.centrefile));
    files.test_pcorr.open_for_replacement("test_pcorr.out");
    files.test_out.open_for_replacement("test.out");
    print_banner(rc, listing);
}

void begin_output(RunFiles& files)
{
    files.points.replace();
    files.centre.replace();
    files.test_pcorr.replace();
    files.test_out.replace();
}

}  // namespace veska
