// Replays the fuzz seeds through the same harness entry points as the fuzz targets,
// in the ordinary test run (and so under the sanitizers of the sanitizer build):
// each must give its known outcome.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../../fuzz/harness.hpp"
#include "../../fuzz/seeds.hpp"

namespace veska {
namespace {

using Entry = std::string (*)(const std::uint8_t*, std::size_t);

const std::map<std::string, Entry>& entries()
{
    static const std::map<std::string, Entry> table = {
        {"scanner_file", fuzz::scanner_file},       {"control_input", fuzz::control_input},
        {"trajectory_file", fuzz::trajectory_file}, {"geoid_file", fuzz::geoid_file},
        {"whole_run", fuzz::whole_run},             {"record_fields", fuzz::record_fields},
    };
    return table;
}

std::string replay(const std::string& target, const std::string& bytes)
{
    return entries().at(target)(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(FuzzReplay, SeedsGiveTheirOutcome)
{
    for (const fuzz::Seed& seed : fuzz::all_seeds())
        EXPECT_EQ(replay(seed.target, seed.bytes), seed.outcome) << seed.target << '/' << seed.name;
}

}  // namespace
}  // namespace veska
