#include "las_export.hpp"

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <vector>

#include "common/free_reader.hpp"
#include "common/stop.hpp"
#include "crs_choice.hpp"
#include "las_crs.hpp"
#include "las_file.hpp"
#include "las_pipeline.hpp"
#include "line/flight_line.hpp"
#include "products/point_output.hpp"
#include "products/scan_output.hpp"
#include "scanner/epoch_date.hpp"
#include "tool_output.hpp"

namespace veska::las {

namespace {

/// LAS scan angle steps per degree.
constexpr double angle_steps_per_degree = 1.0 / 0.006;

// ---- From a point file ----------------------------------------------------------------

/// The points of a point file as the reader gives them; no scan angle (0). The reading
/// thread only decodes the records into the batch; their positions and the rest of
/// their LAS records are formed on the thread that transforms them.
struct PointFileSource {
    SurveyPointReader reader;
    double time_base;

    bool fill(PointBatch& b)
    {
        if (b.read.empty()) b.read.resize(batch_points);
        b.n = 0;
        while (b.n < batch_points && reader.next(b.read[b.n])) ++b.n;
        return b.n > 0;
    }

    void complete(PointBatch& b) const
    {
        // Read once: it shares a cache line with the reader's counters, which the reading
        // thread changes at every point.
        const double base = time_base;
        for (std::size_t k = 0; k < b.n; ++k) {
            const SurveyPoint& p = b.read[k];
            // Degrees within an ulp of the record's (far below 0.01 mm), without a division.
            b.lat[k] = static_cast<double>(p.lat_e7) * 1e-7;
            b.lon[k] = static_cast<double>(p.lon_e7) * 1e-7;
            Las14Point& q = b.points[k];
            q.z = static_cast<double>(p.h_mm) * 1e-3;  // back to the same millimetres in the record
            q.gps_time = base + p.thr * 3600.0;
            q.intensity = p.ampl;
            q.user_data = static_cast<std::uint8_t>(p.index & 0xff);
            q.scan_angle = 0;
        }
    }
};

// ---- Straight from the line -------------------------------------------------------------

/// A flight line run silently through the flight line library, its points made by
/// veska's output rules (the height correction, the averaging) at full precision.
struct LineSource {
    std::unique_ptr<FlightLine> line = std::make_unique<FlightLine>();
    LineReport report = LineReport::silent();
    std::unique_ptr<ScanBatch> scan = std::make_unique<ScanBatch>();
    CorrectionTable corrections;
    Products products;
    double time_base = 0;
    bool ended = false;

    bool fill(PointBatch& b)
    {
        b.n = 0;
        const FlightLine& fl = *line;
        while (!ended && b.n < batch_points) {
            const ScanStep step = next_scan(*line, *scan, report);
            if (step == ScanStep::end) {
                ended = true;
                break;
            }
            if (step == ScanStep::passed) continue;
            output_scan_points(products, *scan, corrections, fl.rc.navg, report.listing(),
                               [&](const OutputPoint& p, std::int32_t) { add(b, p); });
            end_scan(*line, *scan, report);
        }
        return b.n > 0;
    }

    /// The batch is filled whole by fill().
    void complete(PointBatch&) const {}

    void add(PointBatch& b, const OutputPoint& p) const
    {
        const std::size_t k = b.n++;
        b.lat[k] = p.lat;
        b.lon[k] = p.lon;
        Las14Point& q = b.points[k];
        q.z = p.h;
        q.gps_time = time_base + p.thr * 3600.0;
        q.intensity = static_cast<std::uint16_t>(p.ampl < 0 ? 0 : p.ampl > 65535 ? 65535 : p.ampl);
        q.user_data = static_cast<std::uint8_t>(p.i & 0xff);
        // The deflection angle counts positive to the left of the track, LAS to the right.
        const double steps = std::round(-p.theta * (180.0 / std::numbers::pi) * angle_steps_per_degree);
        q.scan_angle = static_cast<std::int16_t>(steps < -30000 ? -30000 : steps > 30000 ? 30000 : steps);
    }
};

/// Opens the line of a control input, its input names taken from the control file's
/// folder, with every check and stop of a run, up to its first scan.
void open_line_source(LineSource& s, const std::string& control)
{
    FlightLine& line = *s.line;
    {
        FreeReader in;
        in.open(control);
        line.rc = read_control(in);
    }
    take_names_from(line.rc, std::filesystem::path(control).parent_path().string());
    open_line(line);
    report_control(line.rc, s.report);
    read_reference(line, s.report);
    begin_scanner(line, s.report);
    fill_correction_table(s.corrections, line.scan.hdr.meas_per_scan, line.rc);
    begin_points(s.products);
}

// ---- The file -----------------------------------------------------------------------------

/// The vertical datum of the heights: --vertical; from a line, what veska-geoid recorded
/// with its geoid grid, or the ellipsoid when it has none; from a point file, the ellipsoid.
VerticalDatum vertical_of(const ExportRequest& r, const RunControl* rc)
{
    if (r.vertical) return VerticalDatum{r.vertical};
    if (!rc || !rc->lgeoid) return VerticalDatum{};
    const std::string grid = file_name(rc->geoidfile);
    const std::optional<int> recorded = recorded_vertical_datum(grid);
    if (!recorded)
        stop("the line's geoid grid " + grid +
             " records no vertical datum (veska-geoid writes it with the grid): give --vertical EPSG:N");
    return VerticalDatum{recorded};
}

/// One pass over the points into `out`, in the CRS `epsg`, or in the default CRS of
/// the first point; the data's extent for the default CRS of its centre.
struct Pass {
    int epsg = 0;
    std::uint64_t points = 0;
    tools::DataExtent extent;
};

/// Transforms a batch into the file's CRS and appends its records, the pass's extent
/// and count going on with it.
void project_and_add(PointBatch& b, PointProjector& projector, const TargetCrs& crs, Las14Writer& las, Pass& pass)
{
    pass.extent.add(b.lat.data(), b.lon.data(), b.n);
    const std::size_t done = projector.project(b.lat.data(), b.lon.data(), b.x.data(), b.y.data(), b.n);
    if (done < b.n)
        stop("point " + std::to_string(pass.points + done + 1) + ": PROJ cannot transform latitude " +
             std::to_string(b.lat[done]) + ", longitude " + std::to_string(b.lon[done]) + " into " + "EPSG:" +
             std::to_string(crs.epsg) + " (" + crs.name + ")");
    for (std::size_t k = 0; k < b.n; ++k) {
        b.points[k].x = b.x[k];
        b.points[k].y = b.y[k];
    }
    las.add(b.points.data(), b.n);
    pass.points += b.n;
}

/// The points are read (or made) here while a second thread transforms and encodes
/// the batches before them, and a third writes their records out.
template <class Source>
Pass write_pass(Source& source, const ExportRequest& r, std::optional<int> epsg, const VerticalDatum& vertical,
                bool adjusted, tools::ToolOutput& out)
{
    PointBatch first;
    Pass pass;
    if (!source.fill(first))
        stop((r.control.empty() ? r.point_file + " holds" : "the line " + r.control + " output") + " no points");
    source.complete(first);  // its first position chooses the default CRS
    pass.epsg = epsg ? *epsg : tools::default_epsg(first.lat[0], first.lon[0]);
    const TargetCrs crs = open_target_crs(pass.epsg, vertical);
    PointProjector projector(crs);

    LasFileInfo dated = dated_info(r.source_id);
    Las14Info info;
    info.source_id = r.source_id;
    info.creation_day = dated.creation_day;
    info.creation_year = dated.creation_year;
    info.adjusted_gps_time = adjusted;
    info.wkt = crs.wkt;
    info.xy_scale = crs.xy_scale;
    info.xy_offset_step = crs.offset_step;
    Las14Writer las(out.fd(), r.output, info);
    // Declared after what its thread uses, so that a stop ends that thread first.
    // The first batch is completed a second time there, to the same values.
    BatchPipeline pipeline([&](PointBatch& b) {
        source.complete(b);
        project_and_add(b, projector, crs, las, pass);
    });
    std::swap(pipeline.next_batch(), first);
    for (;;) {
        pipeline.hand_over();
        PointBatch& b = pipeline.next_batch();
        bool more = false;
        try {
            more = source.fill(b);
        } catch (const RunStop&) {
            // A point the batches before this one could not take is told first, as a
            // single thread would have stopped there.
            pipeline.finish();
            throw;
        }
        if (!more) break;
    }
    pipeline.finish();
    las.finish();
    return pass;
}

/// The midnight the point times count from, as Adjusted Standard GPS time; nothing
/// for seconds of the day.
struct TimeScale {
    std::optional<std::int64_t> day_start;
    bool from_header = false;
};

TimeScale line_time_scale(const ExportRequest& r, const FlightLine& line)
{
    if (r.day_start_adjusted) return TimeScale{r.day_start_adjusted, false};
    bool early = false;
    const std::optional<std::int64_t> day = epoch_day_start(line.scan.hdr.epoch_text, early);
    if (early) stop(file_name(line.rc.scanfile) + ": the header's date is before the GPS time scale began (1980-01-06)");
    return TimeScale{day, day.has_value()};
}

}  // namespace

std::optional<std::int64_t> epoch_day_start(const std::string& epoch_text, bool& before_gps_epoch)
{
    before_gps_epoch = false;
    const std::optional<CalendarDate> date = epoch_date(epoch_text);
    if (!date) return std::nullopt;
    const std::optional<std::int64_t> day =
        adjusted_gps_day_start(date->year, static_cast<unsigned>(date->month), static_cast<unsigned>(date->day));
    before_gps_epoch = !day;
    return day;
}

ExportResult export_las(const ExportRequest& r)
{
    const bool from_line = !r.control.empty();
    std::optional<int> epsg = r.epsg;
    for (;;) {
        tools::ToolOutput out;
        Pass pass;
        ExportResult result;
        if (from_line) {
            LineSource source;
            open_line_source(source, r.control);
            const TimeScale scale = line_time_scale(r, *source.line);
            source.time_base = scale.day_start ? static_cast<double>(*scale.day_start) : 0.0;
            result.adjusted_gps_time = scale.day_start.has_value();
            result.date_from_header = scale.from_header;
            const VerticalDatum vertical = vertical_of(r, &source.line->rc);
            out.open(r.output, tools::Writing::seekable);
            pass = write_pass(source, r, epsg, vertical, result.adjusted_gps_time, out);
        } else {
            PointFileSource source{SurveyPointReader(r.point_file, r.format),
                                   r.day_start_adjusted ? static_cast<double>(*r.day_start_adjusted) : 0.0};
            result.adjusted_gps_time = r.day_start_adjusted.has_value();
            out.open(r.output, tools::Writing::seekable);
            pass = write_pass(source, r, epsg, vertical_of(r, nullptr), result.adjusted_gps_time, out);
        }
        if (!r.epsg) {
            // The CRS of the data's centre, as veska-grid chooses it: a second pass when
            // the first point lay in another zone.
            const int centre = tools::default_epsg(pass.extent.centre_lat(), pass.extent.centre_lon());
            if (centre != pass.epsg) {
                if (!from_line && !can_read_again(r.point_file))
                    stop("the points' centre lies in EPSG:" + std::to_string(centre) + ", not in EPSG:" +
                         std::to_string(pass.epsg) + " of the first point, and " + r.point_file +
                         " cannot be read a second time: give --crs EPSG:" + std::to_string(centre));
                epsg = centre;
                continue;  // the first file is abandoned, its temporary name removed
            }
        }
        out.commit();
        result.points = pass.points;
        result.epsg = pass.epsg;
        return result;
    }
}

}  // namespace veska::las
