#include "traj_writer.hpp"

#include <algorithm>
#include <charconv>
#include <thread>

namespace veska::traj {

namespace {

/// Records a thread formats at a time; a batch is one piece for each thread.
constexpr std::size_t piece_records = 16384;
/// The longest a line can be: seven values of at most 24 characters, blanks, a line end.
constexpr std::size_t max_line = 7 * 25 + 1;

char* put_value(char* p, double v) { return std::to_chars(p, p + 24, v).ptr; }

/// The lines of the records p[0, n) into text, sized for them beforehand.
void format_lines(const TrajPoint* p, std::size_t n, bool attitude, std::string& text)
{
    text.resize(n * max_line);
    char* at = text.data();
    for (std::size_t k = 0; k < n; ++k) {
        const TrajPoint& r = p[k];
        at = put_value(at, r.hours);
        *at++ = ' ';
        at = put_value(at, r.lat);
        *at++ = ' ';
        at = put_value(at, r.lon);
        *at++ = ' ';
        at = put_value(at, r.h);
        if (attitude) {
            *at++ = ' ';
            at = put_value(at, r.pitch);
            *at++ = ' ';
            at = put_value(at, r.roll);
            *at++ = ' ';
            at = put_value(at, r.heading);
        }
        *at++ = '\n';
    }
    text.resize(static_cast<std::size_t>(at - text.data()));
}

std::size_t thread_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

}  // namespace

TrajWriter::TrajWriter(tools::ToolOutput& out, bool attitude, const Selection& selection)
    : out_(out), attitude_(attitude), selection_(selection), batch_records_(thread_count() * piece_records),
      texts_(thread_count())
{
    batch_.reserve(batch_records_);
}

void TrajWriter::add(const TrajPoint& p)
{
    if (selection_.from && p.hours < *selection_.from) return;
    if (selection_.to && p.hours > *selection_.to) return;
    if (inside_++ % selection_.every != 0) return;
    hours_.push_back(p.hours);
    batch_.push_back(p);
    if (batch_.size() == batch_records_) write_batch();
}

void TrajWriter::write_batch()
{
    // Pieces of the batch formatted side by side, written in their order.
    const std::size_t pieces = (batch_.size() + piece_records - 1) / piece_records;
    const auto piece = [this](std::size_t k) {
        const std::size_t first = k * piece_records;
        format_lines(batch_.data() + first, std::min(piece_records, batch_.size() - first), attitude_, texts_[k]);
    };
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 1; k < pieces; ++k) threads.emplace_back(piece, k);
        if (pieces > 0) piece(0);
    }
    for (std::size_t k = 0; k < pieces; ++k) out_.write(texts_[k].data(), texts_[k].size());
    batch_.clear();
}

void TrajWriter::finish()
{
    if (!batch_.empty()) write_batch();
}

std::uint64_t most_within(const std::vector<double>& hours, double span, std::uint64_t every)
{
    std::uint64_t most = 0;
    const std::size_t n = hours.size();
    // Two positions over the records kept: the first of a window and the one after its last.
    std::size_t end = 0;
    std::uint64_t count = 0;
    for (std::size_t first = 0; first < n; first += every) {
        while (end < n && hours[end] - hours[first] <= span) {
            ++count;
            end += every;
        }
        most = std::max(most, count);
        --count;
    }
    return most;
}

std::uint64_t every_that_fits(const std::vector<double>& hours, double span, std::uint64_t limit)
{
    const std::uint64_t most = most_within(hours, span, 1);
    std::uint64_t every = std::max<std::uint64_t>(1, most / limit);
    while (most_within(hours, span, every) >= limit) ++every;
    return every;
}

}  // namespace veska::traj
