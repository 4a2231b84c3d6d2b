#include "geotiff_output.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_frmts.h>
#include <gdal_priv.h>

#include <memory>
#include <vector>

#include "common/stop.hpp"
#include "gap_fill.hpp"
#include "tool_process.hpp"

namespace veska::grid {

struct DatasetCloser {
    void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

std::string gdal_message(const char* fallback)
{
    const char* m = CPLGetLastErrorMsg();
    return m && *m ? m : fallback;
}

std::string write_failure(const std::string& path, const std::string& name)
{
    std::string why = gdal_message("GDAL could not write it");
    for (std::size_t at = why.find(path); at != std::string::npos; at = why.find(path, at + name.size()))
        why.replace(at, path.size(), name);
    for (char& c : why)
        if (c == '\n' || c == '\r') c = ' ';
    return "cannot write " + name + ": " + why;
}

/// GDAL's driver of that name; only the three the grid is written through are
/// registered, sparing the start-up of the two hundred others and their plugins.
GDALDriver& gdal_driver(const char* name)
{
    GDALRegister_MEM();
    GDALRegister_GTiff();
    GDALRegister_COG();
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(name);
    if (!d) stop(std::string("GDAL has no ") + name + " driver");
    return *d;
}

void describe_bands(GDALDataset& ds, const GridBands& bands)
{
    for (std::size_t b = 0; b < bands.size(); ++b) {
        GDALRasterBand* band = ds.GetRasterBand(static_cast<int>(b) + 1);
        const bool flag = b == bands.stats.size();
        band->SetDescription(flag ? "filled" : statistic_name(bands.stats[b]));
        // GeoTIFF holds one no-data value for all bands; a count band never has it.
        band->SetNoDataValue(no_data);
        if (flag) continue;
        const Statistic s = bands.stats[b];
        if (s == Statistic::density) band->SetUnitType("m-2");
        else if (s != Statistic::count) band->SetUnitType("m");
    }
}

namespace {

/// An in-memory dataset over the band rasters, one band per statistic, georeferenced.
Dataset grid_in_memory(GridRasters& rasters, double cell, const OGRSpatialReference& srs, const GridBands& bands)
{
    const CellBox& box = rasters.box;
    const int width = static_cast<int>(box.columns()), height = static_cast<int>(box.rows());
    Dataset mem(gdal_driver("MEM").Create("", width, height, 0, GDT_Float32, nullptr));
    if (!mem) stop("cannot hold the grid of " + std::to_string(width) + " x " + std::to_string(height) +
                   " cells in memory: " + gdal_message("out of memory"));

    // Cell (ix, iy) spans [ix * cell, (ix + 1) * cell) eastwards and likewise northwards.
    double transform[6] = {static_cast<double>(box.ix_min) * cell, cell, 0.0,
                           static_cast<double>(box.iy_max + 1) * cell, 0.0, -cell};
    if (mem->SetGeoTransform(transform) != CE_None || mem->SetSpatialRef(&srs) != CE_None)
        stop("cannot georeference the grid: " + gdal_message("GDAL refused the CRS"));
    mem->SetMetadataItem("TIFFTAG_SOFTWARE", "veska-grid");
    for (std::size_t b = 0; b < bands.size(); ++b) {
        char pointer[64] = "DATAPOINTER=";
        const int used = CPLPrintPointer(pointer + 12, rasters.bands[b], sizeof pointer - 13);
        pointer[12 + used] = '\0';
        CPLStringList options;
        options.AddString(pointer);
        if (mem->AddBand(GDT_Float32, options.List()) != CE_None)
            stop("cannot hold the grid in memory: " + gdal_message("GDAL refused a band"));
    }
    describe_bands(*mem, bands);
    return mem;
}

}  // namespace

void fill_window(const GridBands& bands, float* const* rasters, const float* count, std::size_t width,
                 std::size_t height, double fill_cells)
{
    const std::size_t n = width * height;
    std::size_t first_height = bands.stats.size();
    for (std::size_t b = 0; b < bands.stats.size(); ++b) {
        if (!fills(bands.stats[b])) continue;
        if (first_height == bands.stats.size()) first_height = b;
        fill_gaps(rasters[b], width, height, fill_cells, static_cast<float>(no_data));
    }
    float* flag = rasters[bands.stats.size()];
    const float* filled = rasters[first_height];
    for (std::size_t k = 0; k < n; ++k)
        flag[k] = count[k] > 0 ? 0.0f : filled[k] != static_cast<float>(no_data) ? 1.0f : static_cast<float>(no_data);
}

GridRasters grid_rasters(const CellGrid& grid, const GridBands& bands, double fill_cells)
{
    GridRasters r;
    r.box = grid.box();
    const std::size_t width = r.box.columns(), height = r.box.rows();
    for (Statistic s : bands.stats) {
        r.bands.push_back(r.memory.take<float>(width * height));
        grid.band(s, empty_value(s), r.bands.back());
    }
    if (bands.filled) {
        r.bands.push_back(r.memory.take<float>(width * height));
        grid.band(Statistic::count, 0.0f, r.bands.back());
        // The counts in the filled band's raster while the heights are filled, then the marks.
        std::vector<float> count(r.bands.back(), r.bands.back() + width * height);
        fill_window(bands, r.bands.data(), count.data(), width, height, fill_cells);
    }
    return r;
}

void write_geotiff(const std::string& path, const std::string& name, GridRasters& rasters, double cell,
                   const OGRSpatialReference& srs, const GridBands& bands)
{
    Dataset mem = grid_in_memory(rasters, cell, srs, bands);
    GDALDriver& cog = gdal_driver("COG");
    CPLStringList options;
    options.SetNameValue("COMPRESS", "DEFLATE");
    // The fastest DEFLATE level: float heights shrink only 7 % more at GDAL's usual
    // level 6, which takes half as long again to write them.
    options.SetNameValue("LEVEL", "1");
    // Overviews as means of the cells below them, as for any elevation model; the
    // tiles compressed on every processor.
    options.SetNameValue("OVERVIEW_RESAMPLING", "AVERAGE");
    options.SetNameValue("NUM_THREADS", "ALL_CPUS");
    // GDAL computes the overviews into a temporary file of its own, compressed with
    // ZSTD at level 9 unless told otherwise: at level 1 its compressor's tables are
    // a small fraction of the size, and it starts them afresh for every tile. What
    // the output holds does not change, it is decompressed and compressed again.
    CPLConfigOptionSetter temporary_overviews("ZSTD_LEVEL_OVERVIEW", "1", true);
    // That file is named after the one written, PATH.ovr.tmp: a name of this run's own,
    // as the temporary file's is, removed with it when the tool is ended by a signal.
    const std::string overviews = path + ".ovr.tmp";
    tools::remember_temporary(overviews);
    CPLErrorReset();
    GDALDataset* out = cog.CreateCopy(path.c_str(), mem.get(), FALSE, options.List(), nullptr, nullptr);
    bool written = out != nullptr;
    if (out) {
        GDALClose(out);
        // Closing flushes the last tiles; a failure there shows as an error left behind.
        written = CPLGetLastErrorType() != CE_Failure && CPLGetLastErrorType() != CE_Fatal;
    }
    if (!written) {
        const std::string failure = write_failure(path, name);
        // GDAL removes its overviews file when it finishes, not always when it fails.
        VSIUnlink(overviews.c_str());
        tools::forget_temporary(overviews);
        stop(failure);
    }
    tools::forget_temporary(overviews);
}

}  // namespace veska::grid
