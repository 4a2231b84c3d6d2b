// The folder of a VRT's part files: a run ended by a signal while it writes them takes
// its hidden folder and the parts in it along, and leaves the earlier grid's alone.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "part_folder.hpp"
#include "support/test_files.hpp"
#include "tool_process.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

void write_parts_then_receive(const std::string& output, int signal)
{
    tools::prepare_tool_process();
    grid::PartFolder parts;
    parts.prepare(output);
    for (int column = 0; column < 3; ++column) std::ofstream(parts.write_path(0, column)) << "tile bytes";
    std::raise(signal);
}

TEST(PartFolder, ARunEndedBySignalLeavesNoPartsAndTheEarlierOnesAsTheyWere)
{
    TempDir dir;
    const std::string output = dir.file("grid.tif");
    fs::create_directory(dir.file("grid.tif-parts"));
    write_file(dir.file("grid.tif-parts/r0-c0.tif"), "earlier part");
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_EXIT(write_parts_then_receive(output, signal), testing::KilledBySignal(signal), "");
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            left.push_back(fs::relative(e.path(), dir.path()).string());
        EXPECT_EQ(left, (std::vector<std::string>{"grid.tif-parts", "grid.tif-parts/r0-c0.tif"})) << signal;
        EXPECT_EQ(read_file(dir.file("grid.tif-parts/r0-c0.tif")), "earlier part");
    }
}

}  // namespace
}  // namespace veska::test
