#pragma once
// The --format option of the tools that read VESKA point files (veska-las, veska-grid).
// Header only: the tools that include it link the point file formats themselves.
#include <string>

#include "command_line.hpp"
#include "formats/point_records.hpp"

namespace veska::tools {

/// --format text|binary, which sets `format`.
inline Option point_format_option(formats::PointFormat& format)
{
    return {"format", 0, "text|binary",
            "text point records, with or without the block count column (default), or 18-byte binary point records",
            [&format](const std::string& v) {
                const auto given = formats::parse_point_format(v);
                if (!given) return "unknown format '" + v + "'";
                format = *given;
                return std::string();
            }};
}

}  // namespace veska::tools
