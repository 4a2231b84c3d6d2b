/*
 * Prints the closing summary of a run to the listing, one complete line per statement, in the
 * order the lines appear. It only reads the counters and extremes, so it belongs after the scan
 * loop, once they no longer change.
 */
#include "app/run_report.hpp"

#include "common/record_format.hpp"

namespace veska {

void write_run_report(const RunControl& rc, const RunTotals& totals, const Trajectory& traj, const Products& pr,
                      OutFile& listing)
{
    FreeLine(listing).end();
    FreeLine(listing).item("Total number of scans read: ").item(totals.iscan).end();
    FreeLine(listing).item("Total number of points output: ").item(totals.npts).end();
    Line(listing).text(" min and max laser range measured:  ").F(pr.range_min, 9, 2).F(pr.range_max, 9, 2).end();
    Line(listing).text(" min and max flight elevation:      ").F(traj.elev_min, 9, 2).F(traj.elev_max, 9, 2).end();
    Line(listing).text(" range of ground heights:           ").F(pr.h_min, 9, 2).F(pr.h_max, 9, 2).end();
    Line(listing).text(" min and max polynomial correction: ").F(pr.pcorr_min, 9, 2).F(pr.pcorr_max, 9, 2).end();
    // Ten columns with four decimals leave a blank before the widest longitude: -179.1234 takes
    // nine characters, so neighbouring values stay apart.
    Line(listing)
        .text(" range of output lat/lon: ")
        .F(pr.lat_min, 10, 4).F(pr.lat_max, 10, 4).F(pr.lon_min, 10, 4).F(pr.lon_max, 10, 4)
        .end();
    FreeLine(listing).end();
    FreeLine(listing).item("scanpt data (thr,lat,lon,h,ampl,i) output on: ").item(rc.outfile).end();
    FreeLine(listing).item("center pts (thr,lat,lon,h,ampl,i,airh,range): ").item(rc.centrefile).end();
}

}  // namespace veska
