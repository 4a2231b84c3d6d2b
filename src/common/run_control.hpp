#pragma once
// The run control block: every parameter of the thirteen control lines under the
// name the whole program uses, and the flags derived from them. Written once by
// the control input, read-only afterwards.
#include <cstdint>
#include <string>
#include <string_view>

namespace veska {

/// Width of a file-name field of the control input.
constexpr std::size_t name_field_width = 36;

struct RunControl {
    // Lines 1-5: 36-character name fields as read (padded with blanks, cut at 36).
    std::string scanfile;
    std::string gpsfile;
    std::string geoidfile;
    std::string outfile;
    std::string centrefile;
    // Line 6: file start epoch.
    double hr0 = 0;
    std::int32_t min0 = 0;
    double sec0 = 0;
    // Line 7.
    double dtsec = 0;
    bool lsync = false;
    // Line 8: time window, hours.
    double t1 = 0;
    double t2 = 0;
    // Line 9: aircraft position window, degrees.
    double latmin = 0;
    double latmax = 0;
    double lonmin = 0;
    double lonmax = 0;
    // Line 10.
    std::int32_t navg = 0;
    std::int32_t nthin = 0;
    std::int32_t iout_type = 0;
    bool lattit = false;
    bool lrcal = false;
    std::int32_t icalib = 0;
    bool lgeoref = false;
    // Line 11: lever arm, metres (body x forward, y right, z down).
    double offx = 0;
    double offy = 0;
    double offz = 0;
    // Line 12: attitude misalignments, degrees.
    double dpitch = 0;
    double droll = 0;
    double dhead = 0;
    // Line 13: across-scan height correction coefficients of x^2..x^5.
    double poly1 = 0;
    double poly2 = 0;
    double poly3 = 0;
    double poly4 = 0;

    // Derived.
    bool lpts = false;    ///< a point file is named
    bool lgeoid = false;  ///< a geoid file is named
    bool lreg = false;    ///< the regression runs
    std::int32_t nunk = 1;  ///< regression unknowns, icalib + 1
    std::int32_t isign = 1; ///< +1 for iout_type <= 2, -1 for 3
};

/// True when a name field is the no-file mark: "0" followed by 35 blanks.
inline bool is_no_file_mark(std::string_view field)
{
    return field.size() == name_field_width && field[0] == '0' &&
           field.find_first_not_of(' ', 1) == std::string_view::npos;
}

/// The file name of a name field: the field without its trailing blanks.
inline std::string file_name(std::string_view field)
{
    std::size_t end = field.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view() : field.substr(0, end + 1));
}

}  // namespace veska
