#pragma once
// The processing's trajectory text, written from the converted records: the time window
// and the thinning asked for, each value in the fewest digits that read back as the same
// double, the formatting shared out among threads a batch at a time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversion.hpp"
#include "tool_output.hpp"

namespace veska::traj {

/// Which records go out: those from `from` to `to` hours (both kept), then every
/// `every`-th of them, the first one kept.
struct Selection {
    std::optional<double> from, to;
    std::uint64_t every = 1;
};

/// Writes one line per record kept: "t lat lon h", with " pitch roll heading" when the
/// input has the attitude.
class TrajWriter {
public:
    TrajWriter(tools::ToolOutput& out, bool attitude, const Selection& selection);

    /// Takes the next record in time order.
    void add(const TrajPoint& p);
    /// Writes what is still held.
    void finish();

    /// The hours of the records written, in order.
    const std::vector<double>& hours() const { return hours_; }

private:
    void write_batch();

    tools::ToolOutput& out_;
    bool attitude_;
    Selection selection_;
    std::uint64_t inside_ = 0;  ///< records within the window so far
    std::vector<TrajPoint> batch_;
    std::size_t batch_records_;  ///< a piece for each thread
    std::vector<std::string> texts_;  ///< one buffer per piece of a batch
    std::vector<double> hours_;
};

/// The most records of `hours` (in order) that lie within `span` hours of one another,
/// taking every `every`-th of them from the first.
std::uint64_t most_within(const std::vector<double>& hours, double span, std::uint64_t every);

/// The smallest thinning that leaves fewer than `limit` records within `span` hours.
std::uint64_t every_that_fits(const std::vector<double>& hours, double span, std::uint64_t limit);

}  // namespace veska::traj
