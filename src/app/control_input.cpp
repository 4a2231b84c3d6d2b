#include "app/control_input.hpp"

#include <string>
#include <vector>

#include "common/file_identity.hpp"
#include "common/stop.hpp"

namespace veska {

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

std::vector<std::string> output_names(const RunControl& rc)
{
    std::vector<std::string> names;
    if (rc.lpts) names.push_back(file_name(rc.outfile));
    names.push_back(file_name(rc.centrefile));
    names.push_back("test_pcorr.out");
    names.push_back("test.out");
    return names;
}

void open_outputs(const RunControl& rc, RunOutputs& files, std::optional<FileId> control_file,
                  std::optional<FileId> listing_file)
{
    check_output_names(rc, control_file, listing_file);
    // An existing output keeps its content until the run reaches its scan records
    // (begin_output), so that a run stopped by its inputs loses no earlier results.
    if (rc.lpts) files.points.open_for_replacement(file_name(rc.outfile));
    files.centre.open_for_replacement(file_name(rc.centrefile));
    files.test_pcorr.open_for_replacement("test_pcorr.out");
    files.test_out.open_for_replacement("test.out");
}

void begin_output(RunOutputs& files)
{
    files.points.replace();
    files.centre.replace();
    files.test_pcorr.replace();
    files.test_out.replace();
}

}  // namespace veska
