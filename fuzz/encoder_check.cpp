// zub_encode on small pictures made from arbitrary bytes: the size, block size, colour count,
// layouts (flags and padding), thread counts and pixels all come from the input. The stream must be
// a valid one of exactly the size its records imply, the same with one thread, too big for a byte
// less room; it must decode whole to a picture of at most y colours a block that keeps every block
// which had no more than y colours; and that picture, coded again, must decode to itself.
#include "fuzz/fuzz_checks.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tests/support/stream_walk.h"
#include "zub.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// A rule that did not hold, on its way out of the check.
struct check_failed {};

void require(bool holds, const char* rule) {
    if (holds) return;
    std::fprintf(stderr, "encoder check failed: %s\n", rule);
    throw check_failed{};
}

// A picture in caller memory.
struct memory {
    int width = 0;
    int height = 0;
    unsigned flags = 0;
    std::size_t padding = 0;
    bytes pixels;

    std::size_t stride() const { return static_cast<std::size_t>(width) * 3 + padding; }
    zub_picture view() { return {pixels.empty() ? nullptr : pixels.data(), width, height, stride(), flags}; }
    // Byte c (0 blue, 1 green, 2 red) of the pixel at row (from the bottom) and column.
    std::size_t offset(int row, int column, int c) const {
        const int stored = (flags & ZUB_TOP_DOWN) != 0 ? height - 1 - row : row;
        const int byte = (flags & ZUB_RGB) != 0 ? 2 - c : c;
        return static_cast<std::size_t>(stored) * stride() + static_cast<std::size_t>(column * 3 + byte);
    }
    unsigned colour(int row, int column) const {
        unsigned value = 0;
        for (int c = 0; c < 3; ++c) value |= static_cast<unsigned>(pixels[offset(row, column, c)]) << (8 * c);
        return value;
    }
    void set(int row, int column, unsigned value) {
        for (int c = 0; c < 3; ++c) pixels[offset(row, column, c)] = static_cast<std::uint8_t>(value >> (8 * c));
    }
};

memory blank(int width, int height, unsigned flags, std::size_t padding, std::uint8_t filler) {
    memory picture{width, height, flags, padding, {}};
    picture.pixels.assign(picture.stride() * static_cast<std::size_t>(height), filler);
    return picture;
}

bool padding_holds(const memory& picture, std::uint8_t filler) {
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        if (i % picture.stride() >= static_cast<std::size_t>(picture.width) * 3 && picture.pixels[i] != filler) return false;
    }
    return true;
}

bytes encode(memory& picture, int x, int y, int threads) {
    const zub_picture view = picture.view();
    const std::size_t bound = zub_stream_size_max(picture.width, picture.height, x, y);
    require(bound >= 6, "a bound for a picture in range");
    bytes stream(bound);
    std::size_t size = 0;
    require(zub_encode(&view, x, y, threads, stream.data(), stream.size(), &size) == ZUB_OK, "zub_encode succeeds");
    require(size >= 6 && size <= bound, "the stream is within the bound");
    stream.resize(size);
    return stream;
}

memory decode(const bytes& stream, long blocks, unsigned flags, std::size_t padding, int threads) {
    zub_header header{};
    require(zub_read_header(stream.data(), stream.size(), &header) == ZUB_OK, "the stream's header reads");
    memory picture = blank(header.width, header.height, flags, padding, 0xA7);
    const zub_picture view = picture.view();
    zub_decode_info info{};
    require(zub_decode(stream.data(), stream.size(), &view, threads, &info) == ZUB_OK, "zub_decode succeeds");
    require(info.complete == 1 && info.blocks_read == blocks && info.trailing_bytes == 0, "the stream decodes whole");
    require(padding_holds(picture, 0xA7), "decoding leaves the bytes between rows");
    return picture;
}

// The input's bytes, zero past the end.
struct input {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t at(std::size_t i) const { return i < size ? data[i] : 0; }
};


void check_encoder_rules(const std::uint8_t* data, std::size_t size) {
    const input in{data, size};
    const int width = 1 + in.at(0) % 40;
    const int height = 1 + in.at(1) % 40;
    const int x = 2 + in.at(2) % 7;
    const int y = 2 << (in.at(3) % 4);
    const unsigned encode_flags = in.at(4) & 3u;
    const unsigned decode_flags = (in.at(4) >> 2) & 3u;
    const std::size_t encode_padding = in.at(4) >> 4;
    const int encode_threads = in.at(5) & 3;
    const int decode_threads = (in.at(5) >> 2) & 3;
    const std::size_t decode_padding = in.at(5) >> 4;
    // Pixels: the bytes as they come, or indices into a palette of a few colours taken from them,
    // so that blocks of few colours, ties and repeats are common.
    constexpr int palette_sizes[4] = {0, 2, 5, 17};
    const int palette_size = palette_sizes[in.at(6) % 4];
    constexpr std::size_t pixels_from = 7;
    const std::size_t rest = size > pixels_from ? size - pixels_from : 0;
    auto rest_byte = [&](std::size_t i) { return rest == 0 ? std::uint8_t{0} : in.at(pixels_from + i % rest); };

    memory source = blank(width, height, encode_flags, encode_padding, 0);
    for (std::size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = static_cast<std::uint8_t>(rest_byte(i) ^ 0x3C);
    std::size_t next = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            unsigned value = 0;
            if (palette_size == 0) {
                for (int c = 0; c < 3; ++c) value |= static_cast<unsigned>(rest_byte(next++)) << (8 * c);
            } else {
                const auto k = static_cast<std::size_t>(rest_byte(3 * static_cast<std::size_t>(palette_size) + next++) % palette_size);
                for (std::size_t c = 0; c < 3; ++c) value |= static_cast<unsigned>(rest_byte(3 * k + c)) << (8 * c);
            }
            source.set(row, column, value);
        }
    }

    const bytes stream = encode(source, x, y, encode_threads);
    zub_header header{};
    require(zub_read_header(stream.data(), stream.size(), &header) == ZUB_OK, "the stream's header reads");
    require(header.width == width / x * x && header.height == height / x * x && header.block_size == x && header.colours == y,
            "the header holds the coded sizes, x and y");
    const zub_test::stream_walk walk = zub_test::walk_stream(stream.data(), stream.size());
    require(walk.complete() && walk.end == stream.size(), "the stream is as long as its records");
    if (encode_threads != 1) require(encode(source, x, y, 1) == stream, "the stream does not depend on the thread count");

    {
        // A byte too little room: refused, and nothing written past it (the buffer ends there).
        const std::size_t short_capacity = stream.size() - 1;
        const std::unique_ptr<std::uint8_t[]> room(new std::uint8_t[short_capacity == 0 ? 1 : short_capacity]);
        const zub_picture view = source.view();
        std::size_t written = 99;
        require(zub_encode(&view, x, y, 1, room.get(), short_capacity, &written) == ZUB_NO_ROOM && written == 0,
                "a byte less room is too little");
    }

    const memory decoded = decode(stream, walk.blocks, decode_flags, decode_padding, decode_threads);
    for (int top = 0; top < header.height; top += x) {
        for (int left = 0; left < header.width; left += x) {
            std::vector<unsigned> seen;
            std::vector<unsigned> had;
            for (int r = top; r < top + x; ++r) {
                for (int c = left; c < left + x; ++c) {
                    const unsigned colour = decoded.colour(r, c);
                    bool found = false;
                    for (unsigned s : seen) found = found || s == colour;
                    if (!found) seen.push_back(colour);
                    const unsigned original = source.colour(r, c);
                    found = false;
                    for (unsigned h : had) found = found || h == original;
                    if (!found) had.push_back(original);
                }
            }
            require(seen.size() <= static_cast<std::size_t>(y), "at most y colours a block");
            if (had.size() <= static_cast<std::size_t>(y)) {
                for (int r = top; r < top + x; ++r) {
                    for (int c = left; c < left + x; ++c) {
                        require(decoded.colour(r, c) == source.colour(r, c), "a block of at most y colours is kept as it is");
                    }
                }
            }
        }
    }

    // Coded again from its own memory (the decoding's layout), the picture decodes to itself.
    memory again = decoded;
    if (header.width > 0 && header.height > 0) {
        const bytes second = encode(again, x, y, decode_threads);
        const zub_test::stream_walk second_walk = zub_test::walk_stream(second.data(), second.size());
        require(second_walk.complete() && second_walk.end == second.size(), "the second stream is as long as its records");
        const memory twice = decode(second, second_walk.blocks, 0, 0, encode_threads);
        for (int r = 0; r < header.height; ++r) {
            for (int c = 0; c < header.width; ++c) require(twice.colour(r, c) == decoded.colour(r, c), "the decoded picture codes to itself");
        }
    }
}

}  // namespace

namespace zub_fuzz {

int check_encoder(const std::uint8_t* data, std::size_t size) {
    try {
        check_encoder_rules(data, size);
    } catch (const check_failed&) {
        return 1;
    }
    return 0;
}

}  // namespace zub_fuzz

