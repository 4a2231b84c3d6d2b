/*
 * Builds a folder of part files under a hidden name and swaps it in with rename(). prepare() comes
 * first, write_path() gives the place of each part, put_in_place() does the swap and keep(),
 * called once the VRT stands, makes it final. If keep() is not reached, the destructor undoes the
 * steps taken, going by in_place_ and aside_. A non-empty final_ marks an object with something to
 * undo.
 */
#include "part_folder.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <vector>

#include "common/stop.hpp"
#include "tool_process.hpp"

namespace veska::grid {

namespace {

namespace fs = std::filesystem;

/// A part file of a grid, or the .aux.xml GDAL keeps beside one.
bool part_file_name(const std::string& name)
{
    // The whole name has to match: r0-c12.tif and r0-c12.tif.aux.xml pass, r0-c12.tif.bak does
    // not.
    static const std::regex part("r[0-9]+-c[0-9]+\\.tif(\\.aux\\.xml)?");
    return std::regex_match(name, part);
}

/// A new empty folder from a mkdtemp pattern ending in XXXXXX; empty on failure.
std::string new_folder(const fs::path& parent, const std::string& stem)
{
    std::string pattern = (parent / (stem + "XXXXXX")).string();
    // mkdtemp writes the name it chose over the pattern, so it needs a writable copy ending in a
    // zero.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (!::mkdtemp(text.data())) return {};
    return text.data();
}

bool is_folder(const std::string& path, bool& exists)
{
    struct stat st {};
    // lstat does not follow links: a link to a folder exists but is no folder, so prepare()
    // refuses it.
    exists = ::lstat(path.c_str(), &st) == 0;
    return exists && S_ISDIR(st.st_mode);
}

}  // namespace

PartFolder::~PartFolder()
{
    if (!used() || kept_) return;
    if (in_place_) {
        // The VRT did not take its place: the earlier parts go back under their name.
        if (::rename(final_.c_str(), fresh_.c_str()) == 0 && !aside_.empty()) ::rename(aside_.c_str(), final_.c_str());
    } else if (!aside_.empty()) {
        ::rmdir(aside_.c_str());
    }
    remove_new();
}

PartFolder::PartFolder(PartFolder&& other) noexcept
    : final_(std::move(other.final_)), folder_(std::move(other.folder_)), fresh_(std::move(other.fresh_)),
      aside_(std::move(other.aside_)), written_(std::move(other.written_)), in_place_(other.in_place_),
      kept_(other.kept_)
{
    // A moved-from string may hold anything; cleared, it makes used() false, so only the new owner
    // cleans up.
    other.final_.clear();
}

void PartFolder::prepare(const std::string& output)
{
    const fs::path name(output);
    const fs::path parent = name.has_parent_path() ? name.parent_path() : fs::path(".");
    folder_ = name.filename().string() + "-parts";
    const std::string final_name = (name.parent_path() / folder_).string();
    bool exists = false;
    if (is_folder(final_name, exists)) {
        std::error_code ec;
        for (fs::directory_iterator e(final_name, ec), end; !ec && e != end; e.increment(ec)) {
            const std::string entry = e->path().filename().string();
            if (!part_file_name(entry) || !e->is_regular_file() || e->is_symlink())
                stop(final_name + " holds " + entry + ", which is not a part file of a grid: move it, or choose "
                     "another output");
        }
        if (ec) stop("cannot read " + final_name + ": " + ec.message());
    } else if (exists) {
        stop(final_name + " is there and is not a folder of part files: move it, or choose another output");
    }
    // Made in the same parent as the final folder, since rename() does not cross file systems.
    fresh_ = new_folder(parent, "." + folder_ + ".");
    if (fresh_.empty())
        stop("cannot make a folder for the part files beside " + output + ": " + std::strerror(errno));
    // Set only now: a stop further up leaves used() false and the destructor with nothing to do.
    final_ = final_name;
    tools::remember_temporary(fresh_);
}

std::string PartFolder::vrt_name(std::int64_t row, std::int64_t column) const
{
    return folder_ + "/r" + std::to_string(row) + "-c" + std::to_string(column) + ".tif";
}

std::string PartFolder::write_path(std::int64_t row, std::int64_t column)
{
    const std::string file = "r" + std::to_string(row) + "-c" + std::to_string(column) + ".tif";
    const std::string path = (fs::path(fresh_) / file).string();
    // Asking for the same part again is fine: only the first call registers it. remove_new()
    // deletes by this set.
    if (written_.insert(file).second) tools::remember_temporary(path);
    return path;
}

void PartFolder::put_in_place()
{
    if (!used()) return;
    bool exists = false;
    if (is_folder(final_, exists)) {
        const fs::path parent = fs::path(final_).has_parent_path() ? fs::path(final_).parent_path() : fs::path(".");
        aside_ = new_folder(parent, "." + folder_ + ".old.");
        // A folder renamed onto an empty one takes its place.
        if (aside_.empty() || ::rename(final_.c_str(), aside_.c_str()) != 0) {
            // Read before rmdir() can change errno.
            const std::string why = std::strerror(errno);
            if (!aside_.empty()) ::rmdir(aside_.c_str());
            aside_.clear();
            stop("cannot set the earlier " + final_ + " aside: " + why);
        }
    }
    if (::rename(fresh_.c_str(), final_.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        // If the earlier folder cannot go back, aside_ keeps its name; the destructor's rmdir()
        // does not remove a folder that still holds files.
        if (!aside_.empty() && ::rename(aside_.c_str(), final_.c_str()) == 0) aside_.clear();
        stop("cannot put the part files in place as " + final_ + ": " + why);
    }
    in_place_ = true;
    // Under its final name the folder is no longer this run's to remove on a signal.
    for (const std::string& file : written_) tools::forget_temporary((fs::path(fresh_) / file).string());
    tools::forget_temporary(fresh_);
}

void PartFolder::keep() noexcept
{
    if (!used()) return;
    // From here the destructor undoes nothing, even if some of the removal below fails.
    kept_ = true;
    if (aside_.empty()) return;
    // The parts of the grid replaced, and only files named as parts are.
    std::error_code ec;
    // Listed first and deleted after, so that the folder does not change while it is being read.
    // rmdir() then leaves the folder if anything else is in it.
    std::vector<fs::path> parts;
    for (fs::directory_iterator e(aside_, ec), end; !ec && e != end; e.increment(ec))
        if (part_file_name(e->path().filename().string())) parts.push_back(e->path());
    for (const fs::path& p : parts) ::unlink(p.c_str());
    ::rmdir(aside_.c_str());
}

void PartFolder::remove_new() noexcept
{
    // A name handed out but never written is in the set too; unlink() just fails for it.
    for (const std::string& file : written_) {
        const std::string path = (fs::path(fresh_) / file).string();
        ::unlink(path.c_str());
        ::unlink((path + ".aux.xml").c_str());
        tools::forget_temporary(path);
    }
    ::rmdir(fresh_.c_str());
    tools::forget_temporary(fresh_);
}

}  // namespace veska::grid
