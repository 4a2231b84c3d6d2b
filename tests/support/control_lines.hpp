#pragma once
// The thirteen control lines of a run as editable text, with defaults for a plain
// full-mode run with a text point file.
#include <string>

namespace veska::test {

struct ControlLines {
    std::string scanfile = "scan.bin";
    std::string gpsfile = "traj.txt";
    std::string geoidfile = "0";
    std::string outfile = "points.txt";
    std::string centrefile = "centre.txt";
    std::string epoch = "0 0 0";                 // hr0 min0 sec0
    std::string sync = "0.0 T";                  // dtsec lsync
    std::string window = "0.0 24.0";             // t1 t2
    std::string area = "-90 90 -180 180";        // latmin latmax lonmin lonmax
    std::string options = "1 1 1 T F 0 T";       // navg nthin iout_type lattit lrcal icalib lgeoref
    std::string lever = "0 0 0";                 // offx offy offz
    std::string misalign = "0 0 0";              // dpitch droll dhead
    std::string poly = "0 0 0 0";                // poly1..poly4

    std::string text() const
    {
        return scanfile + "\n" + gpsfile + "\n" + geoidfile + "\n" + outfile + "\n" + centrefile + "\n" + epoch + "\n" +
               sync + "\n" + window + "\n" + area + "\n" + options + "\n" + lever + "\n" + misalign + "\n" + poly +
               "\n";
    }
};

}  // namespace veska::test
