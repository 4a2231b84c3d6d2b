#pragma once
// Where the listing of a flight line goes: the banner and parameter echo, the geoid
// and trajectory summaries, the scanner header, the scan timing lines and the
// trajectory gaps, each written by the stage that meets it. A line run silently
// (a library user that wants its points only) drops them.
#include <memory>

#include "common/out_file.hpp"

namespace veska {

class LineReport {
public:
    /// The listing lines go to `listing`.
    explicit LineReport(OutFile& listing) : listing_(&listing) {}
    /// A silent line: the listing lines are dropped.
    static LineReport silent();

    /// Whether the lines are dropped.
    bool is_silent() const { return sink_ != nullptr; }
    /// Where the stages write their lines.
    OutFile& listing() const { return *listing_; }

private:
    LineReport() = default;
    OutFile* listing_ = nullptr;
    std::shared_ptr<OutFile> sink_;  ///< the null device of a silent line
};

}  // namespace veska
