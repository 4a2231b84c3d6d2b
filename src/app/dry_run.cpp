/*
 * Repeats the opening steps of a run against the real inputs and turns the result into text.
 * check_line calls the same reading functions as run, in the same order, so a line with several
 * faults stops at the same one. In place of open_outputs it compares the names and probes each
 * output with stat and access. The CheckedLine it returns is all check_text needs, so nothing is
 * printed until every check has passed.
 */
#include "app/dry_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "app/control_input.hpp"
#include "common/file_identity.hpp"
#include "common/stop.hpp"
#include "formats/control_file.hpp"
#include "line/flight_line.hpp"

namespace veska {

namespace {

std::string real_value(double v)
{
    // to_chars gives the shortest text that reads back as the same double, whatever the locale:
    // 0.1 stays "0.1". It writes no terminating null, so the end pointer sets the length, and 32
    // characters hold any double in this form.
    char s[32];
    const auto r = std::to_chars(s, s + sizeof s, v);
    return std::string(s, r.ptr);
}

const char* logical_value(bool v) { return v ? "T" : "F"; }

const char* point_format_name(const RunControl& rc)
{
    // Tested first because iout_type has a value even without a point file. Types 1 and 3 both
    // count as text.
    if (!rc.lpts) return "none";
    return rc.iout_type == 2 ? "binary" : "text";
}

}  // namespace

void check_output_creatable(const std::string& name)
{
    // The steps below rely on stop throwing, as none of them returns after a refusal. EISDIR and
    // ENOTDIR are passed by hand where stat succeeded and left no error of its own.
    const auto refuse = [&name](int error) { stop("*** cannot create " + name + ": " + std::strerror(error)); };
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) {
        // An output that exists is opened for writing in place.
        if (S_ISDIR(st.st_mode)) refuse(EISDIR);
        if (::access(name.c_str(), W_OK) != 0) refuse(errno);
        return;
    }
    // ENOENT alone goes on, as the name may simply be new. If the folder is what is missing, the
    // stat of the folder below fails and refuses it.
    if (errno != ENOENT) refuse(errno);
    // A new output is created in its folder; through a dangling link, in its target's.
    const std::string folder = folder_of(creation_path(name));
    if (::stat(folder.c_str(), &st) != 0) refuse(errno);
    if (!S_ISDIR(st.st_mode)) refuse(ENOTDIR);
    // Creating an entry takes both write and search permission on the folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) refuse(errno);
}

CheckedLine check_line(FreeReader& control, const RunOptions& options)
{
    auto line = std::make_unique<FlightLine>();
    LineReport report = LineReport::silent();
    CheckedLine checked;

    std::vector<CutName> cut;
    line->rc = read_control(control, &cut);
    for (const CutName& c : cut) {
        if (options.warn)
            options.warn(cut_name_warning(c));
        else
            checked.warnings.push_back(cut_name_warning(c));
    }
    open_line(*line, LineSource{options.control_folder});
    // The outputs as a run would open them, after its input files are open.
    check_output_names(line->rc, options.control_file, std::nullopt);
    // Taken in opening order, so the first one refused is the one a run would stop at.
    for (const std::string& name : output_names(line->rc)) check_output_creatable(name);
    read_reference(*line, report);
    // Null because a dry run has no test.out to write to.
    begin_scanner(*line, report, nullptr);

    checked.rc = line->rc;
    checked.outputs = output_names(line->rc);
    return checked;
}

std::string check_text(const CheckedLine& line)
{
    const RunControl& rc = line.rc;
    std::string t;
    // Values go in as they are, without quoting or escaping.
    const auto put = [&t](const char* key, const std::string& value) { t += std::string(key) + "=" + value + "\n"; };
    const auto real = [&put](const char* key, double v) { put(key, real_value(v)); };
    const auto integer = [&put](const char* key, std::int32_t v) { put(key, std::to_string(v)); };
    const auto logical = [&put](const char* key, bool v) { put(key, logical_value(v)); };

    put("scanfile", file_name(rc.scanfile));
    put("gpsfile", file_name(rc.gpsfile));
    put("geoidfile", file_name(rc.geoidfile));
    put("outfile", file_name(rc.outfile));
    put("centrefile", file_name(rc.centrefile));
    real("hr0", rc.hr0);
    integer("min0", rc.min0);
    real("sec0", rc.sec0);
    real("dtsec", rc.dtsec);
    logical("lsync", rc.lsync);
    real("t1", rc.t1);
    real("t2", rc.t2);
    real("latmin", rc.latmin);
    real("latmax", rc.latmax);
    real("lonmin", rc.lonmin);
    real("lonmax", rc.lonmax);
    integer("navg", rc.navg);
    integer("nthin", rc.nthin);
    integer("iout_type", rc.iout_type);
    logical("lattit", rc.lattit);
    logical("lrcal", rc.lrcal);
    integer("icalib", rc.icalib);
    logical("lgeoref", rc.lgeoref);
    real("offx", rc.offx);
    real("offy", rc.offy);
    real("offz", rc.offz);
    real("dpitch", rc.dpitch);
    real("droll", rc.droll);
    real("dhead", rc.dhead);
    real("poly1", rc.poly1);
    real("poly2", rc.poly2);
    real("poly3", rc.poly3);
    real("poly4", rc.poly4);
    logical("lpts", rc.lpts);
    logical("lgeoid", rc.lgeoid);
    logical("lreg", rc.lreg);
    integer("nunk", rc.nunk);
    integer("isign", rc.isign);
    put("point_format", point_format_name(rc));
    // The key repeats, once per file: four lines with a point file, three without.
    for (const std::string& name : line.outputs) put("output", name);
    return t;
}

}  // namespace veska
