/*
 * Builds a flat list in memory, family by family: each function in seed_parts appends its target's
 * seeds to the vector it is handed, and all_seeds calls them one after another. The bytes are laid
 * out the way the matching entry point in harness.hpp unpacks them, so a change to a leading
 * control byte or to the 11-byte record field there has to be followed here. Scanner files come
 * from the testkit's writer, while the text inputs are spelled out or printed line by line.
 * Nothing is kept between calls.
 */
#pragma once
// The seed corpora of the fuzz targets: small scanner files, control inputs,
// trajectories and geoid grids that reach the main paths of each harness, each with
// the outcome its harness gives (empty for a run to its end, else the stop message).
// make_seeds writes them out for libFuzzer; the reliability tests replay them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/fixture_flight.hpp"

namespace veska::fuzz {

// make_seeds uses target and name as folder and file name, so the pair has to be unique: a second
// seed with the same pair would replace the first one on disk. The bytes may hold zeros, so their
// length comes from the string's size.
struct Seed {
    std::string target;   ///< harness entry point
    std::string name;
    std::string bytes;
    std::string outcome;  ///< what the harness returns for it
};

namespace seed_parts {

inline std::string byte(int b) { return std::string(1, static_cast<char>(b)); }

/// A scan of n shots about 800 m long swept from 50 gon right of nadir to 50 gon left.
inline std::vector<RawMeasurement> sweep(int n)
{
    std::vector<RawMeasurement> m;
    // Integer division spaces the angles evenly from 1600 to 4800: n = 3 gives 1600, 3200 and
    // 4800. A single shot divides by 1 instead of 0 and stays at 1600.
    for (int i = 0; i < n; ++i)
        m.push_back({static_cast<std::uint32_t>(12800 + 7 * i), static_cast<std::uint8_t>(10 + i),
                     static_cast<std::uint32_t>(1600 + 3200 * i / (n > 1 ? n - 1 : 1)),
                     static_cast<std::uint32_t>(100 * (i + 1))});
    return m;
}

/// A scanner file of `nscans` sweeps 50 ms apart from the given counter and timer.
inline std::string scanner(const Q120Header& h, int nscans, std::uint16_t counter0 = 100, std::uint32_t timer0 = 0)
{
    ScannerFileWriter w;
    w.header(h);
    // The shot count is taken from the header, so that the scans agree with what the header
    // announces. Every scan repeats the same shots; just the trailer's counter and timer move on.
    const auto shots = sweep(h.meas_per_scan);
    // The timer is kept to 24 bits. Starting from 16750000, the second scan would be at 16800000
    // and is written as 16800000 - 16777216 = 22784.
    for (int k = 0; k < nscans; ++k)
        w.scan(ScanTrailer{static_cast<std::uint16_t>(counter0 + k), 3, 0,
                           static_cast<std::uint32_t>((timer0 + 50000u * static_cast<std::uint32_t>(k)) & 0xFFFFFFu)},
               shots);
    return w.str();
}

inline void scanner_seeds(std::vector<Seed>& out)
{
    auto add = [&](const char* name, std::string bytes, const char* outcome = "") {
        out.push_back({"scanner_file", name, std::move(bytes), outcome});
    };
    const Q120Header plain = fixture_header(3);
    // The first byte is decoded by control_from_byte: 0x05 sets lsync and lgeoref, and 0x01 below
    // leaves lgeoref off.
    add("full-mode", byte(0x05) + scanner(plain, 3));
    add("simplified-mode", byte(0x01) + scanner(plain, 3));
    Q120Header cal = plain;
    cal.cal.c[1] = 1;
    cal.cal.b[0] = 0.001f;
    cal.cal.b[1] = -0.002f;
    cal.cal.a[2] = 0.05f;
    for (int k = 0; k < 4; ++k) {
        cal.cal.e[k][2] = 1;
        cal.cal.eps[k] = 0.01f * static_cast<float>(k);
    }
    add("calibration", byte(0x07) + scanner(cal, 3));
    // 0x1d is 1 + 4 + 8 + 16: lsync, lgeoref, navg 3 and nthin 2. 0xa5 below is 1 + 4 + 32 + 128:
    // lsync, lgeoref, iout_type 2 and icalib 2.
    add("averaging-thinning", byte(0x1d) + scanner(fixture_header(12), 4));
    add("regression-binary", byte(0xa5) + scanner(fixture_header(5), 3));
    Q120Header free_running = plain;
    free_running.time_source = "RTC";
    add("counter-and-timer-wrap", byte(0x04) + scanner(free_running, 4, 65334, 16750000));
    Q120Header no_epoch = plain;
    no_epoch.time_source = "gps";
    add("no-epoch", byte(0x44) + scanner(no_epoch, 2));
    const std::string two = scanner(plain, 2);
    // Where the file ends decides the outcome: four bytes short falls in the last trailer and
    // stops the run, while twenty bytes short falls in a measurement and the run ends normally.
    add("cut-in-trailer", byte(0x05) + two.substr(0, two.size() - 4),
        "*** end of file inside a scan record trailer of scan.bin");
    add("cut-in-measurement", byte(0x05) + two.substr(0, two.size() - 20));
    ScannerFileWriter bad_sync;
    bad_sync.header(plain).scan(40, ScanTrailer{1, 255, 7, 999999}, sweep(3));
    add("syncseq-warning", byte(0x05) + bad_sync.str());
    Q120Header measid = plain;
    measid.measid = 76;
    add("measid-76", byte(0x05) + scanner(measid, 0), "*** only measid 77 is implemented");
    ScannerFileWriter q140;
    Q140Header q;
    q.angleid = 3;
    q140.header(q);
    add("q140", byte(0x05) + q140.str(), "*** only measis 77 implemented");
}

inline void control_seeds(std::vector<Seed>& out)
{
    out.push_back({"control_input", "plain",
                   "scan.bin\ntraj.txt\n0\npoints.txt\ncentre.txt\n0 0 0\n0.0 T\n9.99 10.01\n59 61 9 11\n"
                   "1 1 1 F F 0 T\n0 0 0\n0 0 0\n0 0 0 0\n",
                   ""});
    // Two of the thirteen items are split over two lines here, which makes fifteen lines. The
    // surplus 99 and "extra" are left unread at the end of their lines.
    out.push_back({"control_input", "forms",
                   "a_name_that_is_longer_than_thirty-six_characters.bin\ntraj.txt\ngeoid.txt\n 0\n0\n"
                   "10, 30, 15.5 99\n-1.5d0 .TRUE.\n9.99e0 1.001D1\n59 61\n9 11\n2 3 3 .t.\n.FALSE. 5 F extra\n"
                   "0.5 -0.25 1e1\n1.5, -2.5, +3\n0.1 0.2 0.3 0.4\n",
                   ""});
    out.push_back({"control_input", "cut-short",
                   "scan.bin\ntraj.txt\n0\npoints.txt\ncentre.txt\n0 0 0\n0.0 T\n9.99\n",
                   "control input line 9: expected a real for t2, found end of input"});
}

inline void trajectory_seeds(std::vector<Seed>& out)
{
    std::string four, seven;
    for (int k = 0; k <= 12; ++k) {
        char line[128];
        // Times are in hours, half a second apart, from 3 s before 10 h to 3 s after it.
        const double t = 10.0 + (k - 6) * 0.5 / 3600;
        std::snprintf(line, sizeof line, "%.9f 60.%03d 10.%03d %d\n", t, k, 2 * k, 1000 + k);
        four += line;
        // The heading alternates between 179 and -179, so each step crosses the half-turn seam by
        // 2 degrees and not by 358.
        std::snprintf(line, sizeof line, "%.9f,60.%03d,10.%03d,%d,%.1f,%.1f,%d\n", t, k, 2 * k, 1000 + k, 0.5 * k,
                      -0.25 * k, k % 2 ? -179 : 179);
        seven += line;
    }
    out.push_back({"trajectory_file", "four-values", byte(0x00) + four, ""});
    out.push_back({"trajectory_file", "attitude-seam", byte(0x21) + seven, ""});
    // 0x1e sets both time limits, latmin 59.5 and lonmax 10.5; the records all lie inside them.
    out.push_back({"trajectory_file", "window-and-limits", byte(0x1e) + four, ""});
    // Holds a repeated time, a step back in time, a record continued on the next line and a last
    // record without its seventh value. None of these stops the run.
    out.push_back({"trajectory_file", "gaps-and-repeats",
                   byte(0x01) + "10.0 60 10 1000 0 0 181\n10.0 60 10 1000 0 0 541\n10.0002 60 10 1000 0 0 -200\n"
                                "10.0001 60.1 10 1000 0 0 180\n10.001 60 10\n1000 1 2 3\n10.0011 60 10 1000 0 0\n",
                   ""});
}

inline void geoid_seeds(std::vector<Seed>& out)
{
    out.push_back({"geoid_file", "three-by-three", "59 61 9 11 1 1\n40 41 42\n39 40 41\n38 39 40\n", ""});
    out.push_back({"geoid_file", "no-data", "50 60 10 20 5 5\n9999 10000 -9999\n9999.5 1 2\n3 4 5\n", ""});
    // Three rows of four heights: the first and third are broken over two lines, and "extra" is
    // skipped.
    out.push_back(
        {"geoid_file", "continued-rows", "0, 1, 0, 3, 0.5, 1.0\n1 2\n3 4 extra\n5 6 7 8\n9 10 11\n12\n", ""});
    out.push_back({"geoid_file", "descending", "61 59 11 9 -1 -1\n1 2 3\n4 5 6\n7 8 9\n", ""});
    // Refused on its first line alone; 2 by 250001 nodes are announced and no heights follow.
    out.push_back({"geoid_file", "too-large", "0 1 0 250000 1 1\n", "*** geoid grid too large, sorry"});
}

inline void run_seeds(std::vector<Seed>& out)
{
    struct Variant {
        const char* name;
        const char* geoid;
        const char* outfile;
        const char* options;
        const char* poly;
    };
    const Variant variants[] = {
        {"text-points", "0", "points.txt", "1 1 1 T F 0 T", "0 0 0 0"},
        {"geoid-binary", "geoid.txt", "points.bin", "1 1 2 T F 0 T", "1 0 0 0"},
        {"calibration-regression", "0", "points.txt", "1 1 3 T T 5 T", "0.5 -0.1 0.01 0"},
        {"simplified-averaging", "geoid.txt", "points.txt", "2 2 1 T F 1 F", "0 0 0 0"},
        {"vertical-only", "0", "0", "1 1 1 F F 1 T", "0 0 0 0"},
    };
    for (const Variant& v : variants)
        out.push_back({"whole_run", v.name,
                       std::string("scan.bin\ntraj.txt\n") + v.geoid + "\n" + v.outfile +
                           "\ncentre.txt\n0 0 0\n0.0 T\n9.99 10.01\n59 61 9 11\n" + v.options +
                           "\n0.1 -0.2 0.3\n0.5 -0.5 1\n" + v.poly + "\n",
                       ""});
    out.push_back({"whole_run", "output-over-input",
                   "scan.bin\ntraj.txt\n0\ngeoid.txt\ntraj.txt\n0 0 0\n0.0 T\n9.99 10.01\n59 61 9 11\n1 1 1 T F 0 T\n"
                   "0 0 0\n0 0 0\n0 0 0 0\n",
                   "*** output file would overwrite an input file: traj.txt"});
    // A name leaving the private folder: the harness must not run it.
    out.push_back({"whole_run", "name-outside-the-folder",
                   "scan.bin\ntraj.txt\n0\n/tmp/points.txt\ncentre.txt\n0 0 0\n0.0 T\n9.99 10.01\n59 61 9 11\n"
                   "1 1 1 T F 0 T\n0 0 0\n0 0 0\n0 0 0 0\n",
                   "not run: a name line leaves the folder"});
}

/// One field of the record_fields harness: mode, 8 value bytes, width, decimals.
inline std::string field(int mode, std::uint64_t bits, int w, int d)
{
    // The harness computes the width as 1 + byte % 40, so w - 1 is stored: w = 9 is written as 8.
    // Keep w within 1 to 40 and d within 0 to 11, or the remainders change them. The width byte
    // also picks the fixed field and the pair.
    std::string f = byte(mode);
    for (int k = 0; k < 8; ++k) f += byte(static_cast<int>((bits >> (8 * k)) & 0xFF));
    return f + byte(w - 1) + byte(d);
}

/// A value given by its bits.
inline std::uint64_t bits_of(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

/// A decimal fraction mantissa / 10^k in the decimal mode of record_fields.
inline std::uint64_t decimal(std::int64_t mantissa, int k)
{
    // Inverts the harness, which shifts the low byte out and subtracts 2^55. The mantissa has to
    // lie from -2^55 to below 2^55, and k from 0 to 23.
    return (static_cast<std::uint64_t>(mantissa + (std::int64_t(1) << 55)) << 8) | static_cast<std::uint64_t>(k);
}

inline void record_field_seeds(std::vector<Seed>& out)
{
    // The fields of one seed share the memos and the previous value of the pair check, so their
    // order matters. -0.0625 in F5.3 is a tie that rounds to -0.062 and fits only as -.062.
    out.push_back({"record_fields", "binary-values",
                   field(0, bits_of(12.5), 9, 6) + field(0, bits_of(0.0625), 8, 3) + field(0, bits_of(-0.0625), 5, 3) +
                       field(0, bits_of(-0.0), 7, 2) + field(0, bits_of(1e300), 12, 6) +
                       field(0, bits_of(std::nan("")), 8, 2) + field(0, bits_of(-INFINITY), 3, 1) +
                       field(0, bits_of(9999.9), 9, 2) + field(0, bits_of(0.5), 1, 0),
                   ""});
    // Modes 3, 11 and 5 move the value 1 ulp down, 1 up and 2 down. Exactly 2.5 in F4.0 would
    // round to the even 2; moved up it gives 3.
    out.push_back({"record_fields", "decimal-ties",
                   field(1, decimal(2675, 3), 10, 2) + field(1, decimal(-125, 3), 6, 2) +
                       field(3, decimal(1005, 3), 8, 2) + field(11, decimal(25, 1), 4, 0) +
                       field(5, decimal(-40126, 3), 8, 2) + field(1, decimal(99995, 5), 6, 4),
                   ""});
}

}  // namespace seed_parts

/// Every seed of every target.
inline std::vector<Seed> all_seeds()
{
    std::vector<Seed> seeds;
    seed_parts::scanner_seeds(seeds);
    seed_parts::control_seeds(seeds);
    seed_parts::trajectory_seeds(seeds);
    seed_parts::geoid_seeds(seeds);
    seed_parts::run_seeds(seeds);
    seed_parts::record_field_seeds(seeds);
    return seeds;
}

}  // namespace veska::fuzz
