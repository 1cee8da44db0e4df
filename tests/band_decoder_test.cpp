// Band-at-a-time decoding (records copied whole by the reading thread, painted later by a worker
// or while they are read, pixel by pixel or with byte shuffles of 16 or 32 bytes)
// must give exactly the picture of decoding block by block with read_block_record and paint_block,
// for every layout, for streams long enough to cross the source's buffer refills, and for streams
// that end anywhere, where missing bytes repeat the bytes read last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decompressor/band_decoder.h"
#include "decompressor/block_decoder.h"
#include "formats/byte_source.h"
#include "decompressor/shuffle_painter.h"
#include "formats/pattern.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// One record of random indices of which the largest is largest, with random bytes in the unused
// bits of the last pattern byte (a damaged stream need not keep them zero), and random colours.
void append_record(bytes& stream, int x, int bits, int largest, std::mt19937& random) {
    const int n = x * x;
    const int pattern_bytes = zub::pattern_byte_count(x, bits);
    std::uint8_t indices[64] = {};
    for (int i = 0; i < n; ++i) indices[i] = static_cast<std::uint8_t>(random() % static_cast<unsigned>(largest + 1));
    indices[random() % static_cast<unsigned>(n)] = static_cast<std::uint8_t>(largest);
    std::uint8_t pattern[32] = {};
    zub::calc_pattern(n, bits, indices, pattern);
    const int used = (n * bits) % 8;
    if (used != 0) pattern[pattern_bytes - 1] |= static_cast<std::uint8_t>(random() << used);
    stream.insert(stream.end(), pattern, pattern + pattern_bytes);
    for (int k = 0; k < 3 * (largest + 1); ++k) stream.push_back(static_cast<std::uint8_t>(random()));
}

// Records with K chosen so that palettes of many sizes follow one another: entries past a block's
// K must come from the right earlier block.
bytes random_records(int x, int bits, int blocks, std::mt19937& random) {
    bytes stream;
    for (int b = 0; b < blocks; ++b) append_record(stream, x, bits, static_cast<int>(random() % (1u << bits)), random);
    return stream;
}

struct memory_file {
    explicit memory_file(bytes data) : contents(std::move(data)) {
        file = contents.empty() ? std::fopen("/dev/null", "rb") : fmemopen(contents.data(), contents.size(), "rb");
    }
    ~memory_file() { std::fclose(file); }
    bytes contents;
    std::FILE* file;
};

// The picture's rows, band after band, decoded block by block.
bytes decode_by_blocks(const bytes& stream, int x, int bits, int width, int bands) {
    memory_file input(stream);
    zub::byte_source source{input.file};
    zub::block_buffers block;
    zub::band_buffer band{};
    bytes rows;
    for (int b = 0; b < bands; ++b) {
        for (int column = 0; column < width; column += x) {
            zub::read_block_record(source, x, bits, zub::pattern_byte_count(x, bits), block);
            zub::paint_block(block, x, column, band);
        }
        for (int i = 0; i < x; ++i) {
            const auto* row = reinterpret_cast<const std::uint8_t*>(band[static_cast<std::size_t>(i)].data());
            rows.insert(rows.end(), row, row + width * 3);
        }
    }
    return rows;
}

// The ways of painting this processor runs, each after a band's records are read (by a worker) or
// while they are read (by a thread that does both), the records copied from a file's stream or
// left where they lie in a stream in memory.
struct painting_way {
    zub::paint_method method;
    bool while_reading;
    bool in_place;
};

std::vector<painting_way> painting_ways() {
    std::vector<zub::paint_method> methods{zub::paint_method::per_pixel};
    if (zub::byte_shuffles_supported()) methods.push_back(zub::paint_method::byte_shuffles);
    if (zub::wide_shuffles_supported()) methods.push_back(zub::paint_method::wide_shuffles);
    std::vector<painting_way> ways;
    for (const bool while_reading : {false, true}) {
        for (const bool in_place : {false, true}) {
            for (const zub::paint_method method : methods) ways.push_back({method, while_reading, in_place});
        }
    }
    return ways;
}

std::string way_name(painting_way way) {
    const char* const methods[] = {"per pixel", "byte shuffles", "wide byte shuffles"};
    return std::string(methods[static_cast<int>(way.method)]) + (way.while_reading ? " while reading" : " after reading") +
           (way.in_place ? " in place" : "");
}

// Bytes around a band's rows that painting must leave alone (stores that reach past a row's last
// pixel must stay within the band, which another thread may be next to).
constexpr int guard_bytes = 64;
constexpr std::uint8_t guard_byte = 0xA5;

// The same through read_band_records and paint_band_records, several bands to a buffer, painted
// the given way; or through decode_band, whose records must still paint the same band afterwards.
// Read in place, the stream is in memory of exactly its size: a painter that reads past a record's
// room shows under the address sanitizer.
bytes decode_by_bands(const bytes& stream, int x, int bits, int width, int bands, painting_way way) {
    memory_file input(stream);
    zub::byte_source source{input.file};
    const std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[std::max<std::size_t>(stream.size(), 1)]);
    if (way.in_place) {
        std::copy(stream.begin(), stream.end(), memory.get());
        zub::start_memory_source(source, memory.get(), stream.size());
    }
    zub::block_buffers state;
    const zub::band_layout layout{x, bits, zub::pattern_byte_count(x, bits), width};
    constexpr int bands_per_buffer = 3;
    std::vector<std::uint8_t> records(static_cast<std::size_t>(bands_per_buffer * zub::band_records_room(layout)));
    bytes rows;
    for (int b = 0; b < bands; b += bands_per_buffer) {
        const int count = std::min(bands_per_buffer, bands - b);
        const int band_bytes = x * width * 3;
        const auto guarded = [&](bytes& painted) {
            const auto band_start = painted.begin() + guard_bytes;
            const auto band_end = band_start + band_bytes;
            EXPECT_TRUE(std::all_of(painted.begin(), band_start, [](std::uint8_t b) { return b == guard_byte; }));
            EXPECT_TRUE(std::all_of(band_end, painted.end(), [](std::uint8_t b) { return b == guard_byte; }));
            return bytes(band_start, band_end);
        };
        int length = 0;
        zub::band_storage storage[bands_per_buffer];
        const std::uint8_t* in_place[bands_per_buffer] = {};
        std::vector<bytes> painted_while_reading;
        for (int k = 0; k < count; ++k) {
            int blocks = 0;
            int whole_blocks = 0;
            const std::uint8_t** left = way.in_place ? &in_place[k] : nullptr;
            if (way.while_reading) {
                bytes painted(static_cast<std::size_t>(band_bytes + 2 * guard_bytes), guard_byte);
                length += zub::decode_band(source, layout, state, records.data() + length, blocks, storage[k], whole_blocks,
                                           painted.data() + guard_bytes, way.method, left);
                painted_while_reading.push_back(guarded(painted));
            } else if (way.in_place) {
                length += zub::read_band_records(source, layout, state, records.data() + length, blocks, storage[k], whole_blocks,
                                                 in_place[k]);
            } else {
                length += zub::read_band_records(source, layout, state, records.data() + length, blocks, storage[k]);
            }
            EXPECT_EQ(blocks, width / x);
        }
        const std::uint8_t* next = records.data();
        for (int k = 0; k < count; ++k) {
            bytes painted(static_cast<std::size_t>(band_bytes + 2 * guard_bytes), guard_byte);
            if (in_place[k] != nullptr) {
                zub::paint_band_records(layout, next, in_place[k], storage[k], painted.data() + guard_bytes, way.method);
                next += width / x;
            } else {
                next = zub::paint_band_records(layout, next, storage[k], painted.data() + guard_bytes, way.method);
            }
            const bytes band = guarded(painted);
            if (way.while_reading) {
                EXPECT_EQ(band, painted_while_reading[static_cast<std::size_t>(k)]);
            }
            rows.insert(rows.end(), band.begin(), band.end());
        }
        EXPECT_EQ(next, records.data() + length);
    }
    return rows;
}

TEST(BandDecoder, EveryLayoutMatchesBlockByBlockDecoding) {
    std::mt19937 random(5);
    for (int x = 2; x <= 8; ++x) {
        for (int bits = 1; bits <= 4; ++bits) {
            // 40 blocks a band and enough bands for well over one 64 KB buffer of the source.
            const int width = 40 * x;
            const int bands = 3000 / (x * bits) + 7;
            const bytes stream = random_records(x, bits, bands * 40, random);
            ASSERT_GT(stream.size(), zub::byte_source_buffer_size);
            const bytes expected = decode_by_blocks(stream, x, bits, width, bands);
            for (const painting_way way : painting_ways()) {
                SCOPED_TRACE(testing::Message() << "x=" << x << " bits=" << bits << ", " << way_name(way));
                EXPECT_EQ(decode_by_bands(stream, x, bits, width, bands, way), expected);
            }
        }
    }
}

TEST(BandDecoder, NarrowBandsKeepEveryStoreInsideTheBand) {
    // Bands of one block up to a few: the last blocks of a row are the ones a wide store would
    // carry past the row's end.
    std::mt19937 random(23);
    for (int x = 2; x <= 8; ++x) {
        for (int bits = 1; bits <= 4; ++bits) {
            for (int blocks = 1; blocks <= 7; ++blocks) {
                const int width = blocks * x;
                const int bands = 5;
                const bytes stream = random_records(x, bits, bands * blocks, random);
                const bytes expected = decode_by_blocks(stream, x, bits, width, bands);
                for (const painting_way way : painting_ways()) {
                    SCOPED_TRACE(testing::Message() << "x=" << x << " bits=" << bits << " blocks=" << blocks << ", " << way_name(way));
                    EXPECT_EQ(decode_by_bands(stream, x, bits, width, bands, way), expected);
                }
            }
        }
    }
}

TEST(BandDecoder, StreamsThatEndAnywhereRepeatTheBytesReadLast) {
    std::mt19937 random(11);
    for (const auto& [x, bits] : {std::pair{2, 4}, std::pair{3, 3}, std::pair{4, 2}, std::pair{5, 1}, std::pair{8, 4}}) {
        const int width = 6 * x;
        const int bands = 8;
        const bytes whole = random_records(x, bits, bands * 6, random);
        // Every cut in the first records, then cuts spread over the rest, the empty stream included.
        std::vector<std::size_t> cuts;
        for (std::size_t cut = 0; cut < 200 && cut < whole.size(); ++cut) cuts.push_back(cut);
        for (std::size_t cut = 200; cut < whole.size(); cut += 37) cuts.push_back(cut);
        for (const std::size_t cut : cuts) {
            const bytes stream(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const bytes expected = decode_by_blocks(stream, x, bits, width, bands);
            for (const painting_way way : painting_ways()) {
                SCOPED_TRACE(testing::Message() << "x=" << x << " bits=" << bits << " cut after " << cut << " bytes, " << way_name(way));
                ASSERT_EQ(decode_by_bands(stream, x, bits, width, bands, way), expected);
            }
        }
    }
}

TEST(BandDecoder, ACutTakesColoursFromABandsLargestRecordWhereverItLies) {
    // After a band read whole, the colours of every palette entry are looked for from its last
    // record back, as far back as the band's largest K asks. One record of 16 colours among records
    // of one, at every place of a band of 37 (two vectors of 16 K and a tail of 5); then a band of
    // records of one colour, and a third band cut after its first pattern byte, whose blocks repeat
    // entry 15: the colour of the one large record.
    const int x = 2;
    const int bits = 4;
    const int blocks = 37;
    const int width = blocks * x;
    std::mt19937 random(29);
    for (int place = 0; place < blocks; ++place) {
        bytes stream;
        for (int b = 0; b < blocks; ++b) append_record(stream, x, bits, b == place ? 15 : 0, random);
        for (int b = 0; b < blocks; ++b) append_record(stream, x, bits, 0, random);
        stream.push_back(0xFF);
        const bytes expected = decode_by_blocks(stream, x, bits, width, 3);
        for (const painting_way way : painting_ways()) {
            SCOPED_TRACE(testing::Message() << "the large record at block " << place << ", " << way_name(way));
            ASSERT_EQ(decode_by_bands(stream, x, bits, width, 3, way), expected);
        }
    }
}

TEST(BandDecoder, ALongStreamCutPastABufferRefill) {
    // The slow path in the middle of a stream (a record split by a refill) and at its end.
    std::mt19937 random(17);
    const int x = 4;
    const int bits = 4;
    const int width = 64 * x;
    const int bands = 80;
    const bytes whole = random_records(x, bits, bands * 64, random);
    ASSERT_GT(whole.size(), 2 * zub::byte_source_buffer_size);
    for (const std::size_t cut : {zub::byte_source_buffer_size - 1, zub::byte_source_buffer_size + 5,
                                  2 * zub::byte_source_buffer_size + 50, whole.size() - 1}) {
        const bytes stream(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const bytes expected = decode_by_blocks(stream, x, bits, width, bands);
        for (const painting_way way : painting_ways()) {
            SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes, " << way_name(way));
            ASSERT_EQ(decode_by_bands(stream, x, bits, width, bands, way), expected);
        }
    }
}

TEST(BandDecoder, RunsOfFourByFourBlocksWithOneColourCount) {
    // 4 x 4 blocks of 2-bit indices come mostly in runs of K = 4, or of K = 1 in flat stretches,
    // which a painter may take as runs. Runs of every length up to past a band, of 4 or 1 colours,
    // between single blocks of other counts, so that they start and stop at every block of a band
    // of 37 (its last ones stored exactly) and cross band ends: four rounds of them, across buffer
    // refills; then one round cut anywhere in its first runs and at places spread over the rest,
    // so that a run also meets the last whole record.
    const int x = 4;
    const int bits = 2;
    const int blocks = 37;
    const int width = blocks * x;
    std::mt19937 random(31);
    const auto runs = [&](int rounds, int& records) {
        bytes stream;
        records = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int length = 1; length <= blocks + 3; ++length) {
                for (const int largest : {3, 0}) {
                    for (int r = 0; r < length; ++r) append_record(stream, x, bits, largest, random);
                    append_record(stream, x, bits, 1 + (length + round) % 2, random);
                    records += length + 1;
                }
            }
        }
        return stream;
    };
    int records = 0;
    const bytes long_runs = runs(4, records);
    ASSERT_GT(long_runs.size(), zub::byte_source_buffer_size);
    const int long_bands = records / blocks;
    const bytes expected_long = decode_by_blocks(long_runs, x, bits, width, long_bands);
    for (const painting_way way : painting_ways()) {
        SCOPED_TRACE(way_name(way));
        ASSERT_EQ(decode_by_bands(long_runs, x, bits, width, long_bands, way), expected_long);
    }

    const bytes whole = runs(1, records);
    const int bands = records / blocks;
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 0; cut < 1200; cut += 3) cuts.push_back(cut);
    for (std::size_t cut = 1200; cut < whole.size(); cut += 701) cuts.push_back(cut);
    for (const std::size_t cut : cuts) {
        const bytes stream(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const bytes expected = decode_by_blocks(stream, x, bits, width, bands);
        for (const painting_way way : painting_ways()) {
            SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes, " << way_name(way));
            ASSERT_EQ(decode_by_bands(stream, x, bits, width, bands, way), expected);
        }
    }
}

}  // namespace
