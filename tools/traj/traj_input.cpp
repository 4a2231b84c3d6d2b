/*
 * Turns trajectory input, binary or text, into a stream of InputRecord values handed one at a time
 * to a caller's sink. For text, the column list is parsed first into an ordered vector, and that
 * order decides which field of a line fills which member. Both readers number records from 1 in a
 * RecordPlace passed with each record, and both stop the run on malformed input. Since records are
 * delivered as they are read, the sink may already have taken some when a later one proves bad.
 */
#include "traj_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/byte_stream.hpp"
#include "common/free_reader.hpp"
#include "common/stop.hpp"

namespace veska::traj {

namespace {

// One row per enumerator, used in both directions: from name to column when the list is parsed,
// and from column to name in messages.
struct ColumnName {
    std::string_view name;
    Column column;
};
constexpr ColumnName column_names[] = {
    {"time", Column::time},   {"lat", Column::lat},         {"lon", Column::lon},       {"h", Column::h},
    {"roll", Column::roll},   {"pitch", Column::pitch},     {"heading", Column::heading},
    {"wander", Column::wander}, {"-", Column::skipped},
};

bool has(const std::vector<Column>& columns, Column c) { return std::find(columns.begin(), columns.end(), c) != columns.end(); }

// Joins two 32-bit halves, low half first, so the result does not depend on the host's byte order.
// The memcpy carries the bit pattern into the double without breaking aliasing or alignment rules.
double le_f64(const std::uint8_t* p)
{
    const std::uint64_t u = static_cast<std::uint64_t>(le_u32(p)) | static_cast<std::uint64_t>(le_u32(p + 4)) << 32;
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

/// An SBET record's fields: time, latitude, longitude, height, three velocities, roll,
/// pitch, platform heading, wander angle, three accelerations, three angular rates.
InputRecord sbet_record(const std::uint8_t* p)
{
    // The offsets are field index times 8: roll is the eighth field, so 7 * 8 = 56. The jump from
    // 24 to 56 passes over the three velocities, and the bytes from 88 on are not used.
    InputRecord r;
    r.time = le_f64(p);
    r.lat = le_f64(p + 8);
    r.lon = le_f64(p + 16);
    r.h = le_f64(p + 24);
    r.roll = le_f64(p + 56);
    r.pitch = le_f64(p + 64);
    r.heading = le_f64(p + 72);
    r.wander = le_f64(p + 80);
    return r;
}

/// Splits a line into its fields: at runs of blanks and tabs, or at every delimiter with
/// the blanks about each field taken off.
void split(std::string_view line, char delimiter, std::vector<std::string_view>& fields)
{
    // The fields are views into the line's own characters, so they hold only as long as that text
    // does. The vector is cleared but keeps its capacity from line to line.
    fields.clear();
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (delimiter == 0) {
        std::size_t k = 0;
        while (true) {
            while (k < line.size() && blank(line[k])) ++k;
            if (k == line.size()) return;
            const std::size_t b = k;
            while (k < line.size() && !blank(line[k])) ++k;
            fields.push_back(line.substr(b, k - b));
        }
    }
    // Empty fields are kept here, so columns stay in position: "1, ,3" split at ',' gives "1", ""
    // and "3". In the blank-separated form above, no field is ever empty.
    while (true) {
        const std::size_t d = line.find(delimiter);
        std::string_view f = line.substr(0, d);
        while (!f.empty() && blank(f.front())) f.remove_prefix(1);
        while (!f.empty() && blank(f.back())) f.remove_suffix(1);
        fields.push_back(f);
        if (d == std::string_view::npos) return;
        line.remove_prefix(d + 1);
    }
}

// Returning data() as a C string works because the names in the table are views of whole string
// literals, which end in a null.
const char* column_text(Column c)
{
    for (const ColumnName& n : column_names)
        if (n.column == c) return n.name.data();
    return "?";
}

}  // namespace

std::string parse_columns(std::string_view list, std::vector<Column>& columns)
{
    // On an error the vector is left holding the columns accepted so far, so it is usable only
    // when the returned text is empty. An empty list or a trailing comma yields an empty name,
    // which is refused as unknown.
    columns.clear();
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        const ColumnName* found = nullptr;
        for (const ColumnName& n : column_names)
            if (n.name == name) found = &n;
        if (!found)
            return "unknown column '" + std::string(name) + "' (time, lat, lon, h, roll, pitch, heading, wander, -)";
        // Only "-" may be repeated, as several columns can be passed over.
        if (found->column != Column::skipped && has(columns, found->column))
            return "the column '" + std::string(name) + "' is named twice";
        columns.push_back(found->column);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    for (Column c : {Column::time, Column::lat, Column::lon, Column::h})
        if (!has(columns, c)) return std::string("the columns need ") + column_text(c) + " (time, lat, lon and h)";
    // Each test adds 0 or 1, so a sum of 1 or 2 means an incomplete attitude.
    const int angles = has(columns, Column::roll) + has(columns, Column::pitch) + has(columns, Column::heading);
    if (angles != 0 && angles != 3) return "the columns need roll, pitch and heading together, or none of them";
    if (has(columns, Column::wander) && angles == 0) return "a wander column needs roll, pitch and heading";
    return {};
}

// Heading alone answers for all three angles, because parse_columns accepts them only together.
bool has_attitude(const std::vector<Column>& columns) { return has(columns, Column::heading); }

void read_sbet(const std::string& name, const RecordSink& sink)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) stop("cannot open " + name + ": " + std::strerror(errno));
    // Closes the descriptor on every way out, including an exception thrown by the sink.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) stop("cannot read " + name + ": " + std::strerror(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A regular file's length is known beforehand, so a broken one is refused before any record
    // reaches the sink. For a pipe the size says nothing, and the same conditions are checked at
    // the end of the input.
    if (S_ISREG(st.st_mode)) {
        if (size % sbet_record_bytes != 0)
            stop(name + ": " + std::to_string(size) + " bytes are not a whole number of " +
                 std::to_string(sbet_record_bytes) + "-byte SBET records (" + std::to_string(size / sbet_record_bytes) +
                 " records and " + std::to_string(size % sbet_record_bytes) + " bytes)");
        if (size == 0) stop(name + ": holds no SBET record");
    }

    // Blocks of whole records, about 1 MiB; a pipe may hand over part of a record at a time.
    constexpr std::size_t block_records = 8192;
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[block_records * sbet_record_bytes]);
    std::size_t held = 0;
    RecordPlace place;
    for (;;) {
        // At most a partial record is carried over, so there is always room in the block and a
        // result of 0 can only mean the end of the input.
        const ssize_t n = ::read(fd, block.get() + held, block_records * sbet_record_bytes - held);
        if (n < 0) {
            if (errno == EINTR) continue;
            stop("cannot read " + name + ": " + std::strerror(errno));
        }
        held += static_cast<std::size_t>(n);
        const std::size_t whole = held / sbet_record_bytes;
        // Short reads go on filling the block; records are handed out only when it is full or the
        // input has ended.
        if (n > 0 && held < block_records * sbet_record_bytes) continue;
        for (std::size_t k = 0; k < whole; ++k) {
            ++place.record;
            sink(sbet_record(block.get() + k * sbet_record_bytes), place);
        }
        const std::size_t rest = held - whole * sbet_record_bytes;
        // Moves the partial record to the front so that the next read completes it. At the end of
        // the input a remainder is an error: with 300 bytes held, two records go out and the
        // message reports 28 bytes into record 3.
        std::memmove(block.get(), block.get() + whole * sbet_record_bytes, rest);
        held = rest;
        if (n == 0) {
            if (rest != 0)
                stop(name + ": the input ends " + std::to_string(rest) + " bytes into SBET record " +
                     std::to_string(place.record + 1) + " (records are " + std::to_string(sbet_record_bytes) +
                     " bytes)");
            break;
        }
    }
    if (place.record == 0) stop(name + ": holds no SBET record");
}

void read_text(const std::string& name, const TextLayout& layout, TimeScale scale, const RecordSink& sink)
{
    FreeReader in;
    in.open(name);
    std::string_view line;
    for (std::size_t k = 0; k < layout.skip; ++k)
        if (!in.read_line(line)) stop(name + ": ends within its " + std::to_string(layout.skip) + " header lines");

    const std::vector<Column>& columns = layout.columns;
    // A UTC date-time written with a blank between date and time is two fields between blanks.
    const bool joined_utc = scale == TimeScale::utc && layout.delimiter == 0;
    std::vector<std::string_view> fields;
    std::string joined;
    RecordPlace place;
    while (in.read_line(line)) {
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        ++place.record;
        place.line = static_cast<std::uint64_t>(in.line_number());
        split(line, layout.delimiter, fields);
        // A fresh record for each line, so no value carries over from the line before.
        InputRecord r;
        std::size_t f = 0;
        for (Column c : columns) {
            if (f >= fields.size())
                stop(name + ": " + place_text(place) + ": " + std::to_string(fields.size()) +
                     " columns, fewer than the " + std::to_string(columns.size()) + " named");
            std::string_view text = fields[f++];
            // A skipped column still uses up its field, but its text is never parsed and may be
            // anything.
            if (c == Column::skipped) continue;
            if (c == Column::time && scale == TimeScale::utc) {
                // With columns time,lat,lon,h, the line "2024-05-01 12:00:00 59.3 18.1 40" has
                // five fields; the first two become the time and lat is taken from the third. The
                // joined text must outlive the view set on it, hence the string declared outside
                // the loop.
                if (joined_utc && looks_like_date(text) && f < fields.size()) {
                    joined.assign(text);
                    joined += ' ';
                    joined += fields[f++];
                    text = joined;
                }
                const std::optional<UtcTime> t = parse_utc(text);
                if (!t)
                    stop(name + ": " + place_text(place) + ": the time '" + std::string(text) +
                         "' is not a UTC date-time YYYY-MM-DDTHH:MM:SS[.s] from 1980-01-06 on");
                r.utc = *t;
                continue;
            }
            double v = 0;
            if (!parse_real(text, v))
                stop(name + ": " + place_text(place) + ": the " + column_text(c) + " column holds '" +
                     std::string(text) + "', not a number");
            switch (c) {
            case Column::time: r.time = v; break;
            case Column::lat: r.lat = v; break;
            case Column::lon: r.lon = v; break;
            case Column::h: r.h = v; break;
            case Column::roll: r.roll = v; break;
            case Column::pitch: r.pitch = v; break;
            case Column::heading: r.heading = v; break;
            case Column::wander: r.wander = v; break;
            case Column::skipped: break;
            }
        }
        // Fields beyond the named columns are ignored.
        sink(r, place);
    }
    if (place.record == 0) stop(name + ": holds no record after its " + std::to_string(layout.skip) + " header lines");
}

}  // namespace veska::traj
