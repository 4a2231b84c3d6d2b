#pragma once
// The box of latitudes and longitudes a geoid grid must cover: given as S,N,W,E, or
// the part of a flight line's trajectory that its time and position windows keep,
// widened by a margin for the swath.
#include <string>
#include <vector>

namespace veska::geoid {

/// Degrees. Longitudes in either convention (east from -180 or from 0), west <= east,
/// less than a turn apart; a box across the antimeridian is given in the 0..360
/// convention (170,190), not as a west beyond its east.
struct Box {
    double south = 0, north = 0, west = 0, east = 0;
};

/// The box of "S,N,W,E"; what is wrong with the text, or empty.
std::string parse_box(const std::string& text, Box& box);

/// What is wrong with a box (latitudes beyond the poles, longitudes beyond -180..360,
/// a south north of its north or a west east of its east, more than a turn of longitude), or empty.
std::string box_fault(const Box& box);

/// Kilometres by which a line's box is widened by default: the swath of a line flown
/// 4000 m above the ground with a field of view of 100 degrees is under 5 km wide
/// each side of the track.
constexpr double default_margin_km = 5;

/// A flight line's box and the files it was read from.
struct LineBox {
    Box box;
    std::vector<std::string> inputs;  ///< the control file, the scanner file and the trajectory file
    long records = 0;                 ///< trajectory records inside the windows
};

/// Reads the control input `control` as veska does (names relative to its folder) and
/// its trajectory, and returns the box of the aircraft positions inside the time
/// window (the records veska keeps) and the position window, widened by `margin_km`.
/// Stops the run with veska's message on a control input or trajectory veska refuses,
/// on a line with no record inside its windows, and on a line across the antimeridian
/// or one whose widened box would reach round a pole.
LineBox line_box(const std::string& control, double margin_km);

/// `box` widened by `km` kilometres on every side (at least that on the WGS 84
/// ellipsoid), its latitudes held within the poles. Stops the run when the widened box
/// would span a whole turn of longitude.
Box widen(const Box& box, double km);

}  // namespace veska::geoid
