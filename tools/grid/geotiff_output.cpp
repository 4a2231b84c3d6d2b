#include "geotiff_output.hpp"

#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include <memory>
#include <vector>

#include "common/stop.hpp"

namespace veska::grid {

namespace {

struct DatasetCloser {
    void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

/// GDAL's last error message, or `fallback` when it left none.
std::string gdal_message(const char* fallback)
{
    const char* m = CPLGetLastErrorMsg();
    return m && *m ? m : fallback;
}

GDALDriver& driver(const char* name)
{
    GDALAllRegister();
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(name);
    if (!d) stop(std::string("GDAL has no ") + name + " driver");
    return *d;
}

/// The grid in memory, one band per statistic, rows from north to south.
Dataset grid_in_memory(const CellGrid& grid, double cell, const GridCrs& crs, const std::vector<Statistic>& bands)
{
    const CellBox& box = grid.box();
    const int width = static_cast<int>(box.columns()), height = static_cast<int>(box.rows());
    const int nbands = static_cast<int>(bands.size());
    Dataset mem(driver("MEM").Create("", width, height, nbands, GDT_Float32, nullptr));
    if (!mem) stop("cannot hold the grid of " + std::to_string(width) + " x " + std::to_string(height) +
                   " cells in memory: " + gdal_message("out of memory"));

    // Cell (ix, iy) spans [ix * cell, (ix + 1) * cell) eastwards and likewise northwards.
    double transform[6] = {static_cast<double>(box.ix_min) * cell, cell, 0.0,
                           static_cast<double>(box.iy_max + 1) * cell, 0.0, -cell};
    if (mem->SetGeoTransform(transform) != CE_None || mem->SetSpatialRef(&crs.srs) != CE_None)
        stop("cannot georeference the grid: " + gdal_message("GDAL refused the CRS"));
    mem->SetMetadataItem("TIFFTAG_SOFTWARE", "veska-grid");
    for (int b = 0; b < nbands; ++b) {
        GDALRasterBand* band = mem->GetRasterBand(b + 1);
        band->SetDescription(statistic_name(bands[b]));
        // GeoTIFF holds one no-data value for all bands; a count band never has it.
        band->SetNoDataValue(no_data);
        if (bands[b] != Statistic::count) band->SetUnitType("m");
    }

    std::vector<CellHeights> cells;
    std::vector<std::vector<float>> rows(bands.size(), std::vector<float>(static_cast<std::size_t>(width)));
    for (int r = 0; r < height; ++r) {
        grid.row(box.iy_max - r, box.ix_min, box.ix_max, cells);
        for (std::size_t b = 0; b < bands.size(); ++b) {
            const float empty = static_cast<float>(bands[b] == Statistic::count ? 0.0 : no_data);
            for (std::size_t col = 0; col < cells.size(); ++col)
                rows[b][col] = cells[col].count > 0 ? static_cast<float>(statistic_value(bands[b], cells[col])) : empty;
            if (mem->GetRasterBand(static_cast<int>(b) + 1)
                    ->RasterIO(GF_Write, 0, r, width, 1, rows[b].data(), width, 1, GDT_Float32, 0, 0, nullptr) != CE_None)
                stop("cannot fill the grid in memory: " + gdal_message("GDAL refused the row"));
        }
    }
    return mem;
}

}  // namespace

void write_geotiff(const std::string& path, const CellGrid& grid, double cell, const GridCrs& crs,
                   const std::vector<Statistic>& bands)
{
    Dataset mem = grid_in_memory(grid, cell, crs, bands);
    GDALDriver& cog = driver("COG");
    CPLStringList options;
    options.SetNameValue("COMPRESS", "DEFLATE");
    // The fastest DEFLATE level: float heights shrink only 7 % more at GDAL's usual
    // level 6, which takes half as long again to write them.
    options.SetNameValue("LEVEL", "1");
    // Overviews as means of the cells below them, as for any elevation model; the
    // tiles compressed on every processor.
    options.SetNameValue("OVERVIEW_RESAMPLING", "AVERAGE");
    options.SetNameValue("NUM_THREADS", "ALL_CPUS");
    CPLErrorReset();
    GDALDataset* out = cog.CreateCopy(path.c_str(), mem.get(), FALSE, options.List(), nullptr, nullptr);
    bool written = out != nullptr;
    if (out) {
        GDALClose(out);
        // Closing flushes the last tiles; a failure there shows as an error left behind.
        written = CPLGetLastErrorType() != CE_Failure && CPLGetLastErrorType() != CE_Fatal;
    }
    if (!written) {
        const std::string why = gdal_message("GDAL could not write it");
        VSIUnlink(path.c_str());
        stop("cannot write " + path + ": " + why);
    }
}

}  // namespace veska::grid
