#pragma once
// The folder of part files beside a grid written as a VRT, NAME-parts next to NAME,
// replaced as a whole like any output: the parts are written into a new hidden folder
// beside it, which takes the folder's name only once every part is written, just
// before the VRT takes its own; a run that fails leaves the earlier grid, its VRT and
// its parts, as they were. The parts of the grid replaced are then removed, and only
// they: a folder that holds anything but part files (and GDAL's .aux.xml beside them)
// is refused before a part is written.
#include <cstdint>
#include <set>
#include <string>

namespace veska::grid {

class PartFolder {
public:
    PartFolder() = default;
    ~PartFolder();
    PartFolder(PartFolder&& other) noexcept;
    PartFolder& operator=(PartFolder&&) = delete;
    PartFolder(const PartFolder&) = delete;
    PartFolder& operator=(const PartFolder&) = delete;

    /// Prepares the part folder of the grid `output` (as the user named it): checks
    /// what its name holds now and makes the new hidden folder. Stops the run with one
    /// line when the name is not a folder of part files or the folder cannot be made.
    void prepare(const std::string& output);

    /// The part file of part row `row`, column `column` as the VRT names it, relative to
    /// the VRT's folder ("NAME-parts/rROW-cCOLUMN.tif").
    std::string vrt_name(std::int64_t row, std::int64_t column) const;
    /// Where that part file is written in this run: in the new folder.
    std::string write_path(std::int64_t row, std::int64_t column);

    /// The new folder takes the folder's name, the earlier one set aside; call just
    /// before the VRT is put in place. Stops the run, the earlier folder kept, on failure.
    void put_in_place();
    /// After the VRT is in place: removes the part files of the grid replaced.
    void keep() noexcept;

    bool used() const { return !final_.empty(); }

private:
    void remove_new() noexcept;

    std::string final_;      ///< NAME-parts
    std::string folder_;     ///< its name relative to the VRT's folder
    std::string fresh_;      ///< the new hidden folder the parts are written into
    std::string aside_;      ///< the earlier NAME-parts once set aside, empty when none
    std::set<std::string> written_;  ///< part file names made in fresh_
    bool in_place_ = false;
    bool kept_ = false;
};

}  // namespace veska::grid
