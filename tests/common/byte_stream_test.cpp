/*
 * Checks that a ByteReader lands on the right bytes after each seek, whichever way it moves and
 * however far. The moves share one open reader, so each one starts from the position and buffered
 * data the one before it left.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/byte_stream.hpp"
#include "support/test_files.hpp"

namespace veska {
namespace {

TEST(ByteReader, SeekMovesWithinWhatWasReadAndBeyondIt)
{
    // A file larger than the reader's buffer whose every 4-byte word holds its own offset.
    constexpr std::uint32_t size = 3u << 20;
    std::string bytes(size, '\0');
    for (std::uint32_t at = 0; at < size; at += 4) put_le_u32(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, at);
    test::TempDir dir;
    test::write_file(dir.file("words.bin"), bytes);

    ByteReader in;
    in.open(dir.file("words.bin"));
    const struct {
        const char* what;
        std::uint32_t at;
    } moves[] = {
        {"the start", 0},
        {"forward, inside what was read", 4000},
        {"backward, inside what was read", 8},
        {"far past what was read", 2500000},
        {"the last word", size - 4},
        {"back before what was read, from the end of the file", 12},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.what);
        in.seek(m.at);
        EXPECT_EQ(in.offset(), m.at);
        // fill reports fewer bytes than asked for at the end of the file: from 3145724, only 4 of
        // the 8 remain.
        ASSERT_EQ(in.fill(8), m.at + 8 <= size ? 8u : 4u);
        EXPECT_EQ(le_u32(in.data()), m.at);
    }
    // The end itself is a valid offset to seek to, with nothing left to fill.
    in.seek(size);
    EXPECT_EQ(in.fill(4), 0u);
}

}  // namespace
}  // namespace veska
