/*
 * Fills the empty cells of a raster in place, by laying an in-memory GDAL dataset over the
 * caller's memory and running GDALFillNodata on its one band.
 */
#include "gap_fill.hpp"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdal_frmts.h>
#include <gdal_priv.h>

#include <string>

#include "common/stop.hpp"

namespace veska::grid {

void fill_gaps(float* raster, std::size_t width, std::size_t height, double cells, float empty)
{
    GDALRegister_MEM();
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    if (!mem) stop("GDAL has no MEM driver");
    GDALDataset* ds = mem->Create("", static_cast<int>(width), static_cast<int>(height), 0, GDT_Float32, nullptr);
    if (!ds) stop("cannot hold a window of " + std::to_string(width) + " x " + std::to_string(height) + " cells to fill");
    // The prefix is 12 characters long; CPLPrintPointer writes no terminator, so one place is held
    // back for it.
    char pointer[64] = "DATAPOINTER=";
    const int used = CPLPrintPointer(pointer + 12, raster, sizeof pointer - 13);
    pointer[12 + used] = '\0';
    CPLStringList options;
    options.AddString(pointer);
    if (ds->AddBand(GDT_Float32, options.List()) != CE_None) {
        GDALClose(ds);
        stop("cannot hold a window of cells to fill");
    }
    GDALRasterBand* band = ds->GetRasterBand(1);
    band->SetNoDataValue(empty);
    // The search's working rasters in memory, not in temporary files beside the output.
    CPLStringList fill_options;
    fill_options.SetNameValue("TEMP_FILE_DRIVER", "MEM");
    // No mask is passed, so the no-data value set above decides which cells get filled.
    const CPLErr e = GDALFillNodata(band, nullptr, cells, 0, 0, fill_options.List(), nullptr, nullptr);
    // Closed before the result is looked at, so that a failure does not leak the dataset.
    GDALClose(ds);
    if (e != CE_None) stop("GDAL could not fill the cells without points");
}

}  // namespace veska::grid
