#pragma once
// The control input of a flight line: thirteen lines, five file names of 36
// characters and eight free-format records. Read with the program's free-format
// reader; written in the form every tool that makes one writes it.
#include <string>
#include <vector>

#include "common/free_reader.hpp"
#include "common/out_file.hpp"
#include "common/run_control.hpp"

namespace veska {

/// A name line longer than its field: what it held and what the run uses.
struct CutName {
    int line = 0;            ///< control line, 1 to 5
    const char* item = "";   ///< scanfile ... centrefile
    std::string given;       ///< the line without its trailing blanks
};

/// Reads the thirteen control lines. Stops the run with an input error naming the
/// line and the item when a line is missing or a value cannot be read as its type.
/// A name line longer than 36 characters is cut to them; each such line is added to
/// `cut` when given.
RunControl read_control(FreeReader& in, std::vector<CutName>* cut = nullptr);

/// The control input of `rc` as text: the five name fields without their trailing
/// blanks, then lines 6 to 13 as free-format lines (a leading blank, the values
/// separated by blanks, reals in their shortest form that reads back exactly,
/// logicals as T or F). Read back, it gives `rc` again.
std::string control_text(const RunControl& rc);

/// The name field of a name line holding `name`: padded with blanks, or cut, to 36
/// characters.
std::string name_field(std::string_view name);

}  // namespace veska
