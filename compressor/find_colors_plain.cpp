#include "compressor/find_colors_plain.h"

#include <cstdint>

#include "formats/pattern.h"

namespace zub {

namespace {

// Larger than every distance a pass can choose: while more than y >= 2 clusters remain, two of
// them have at most 31 pixels each, so their distance is at most 3 * 31 * 255.
constexpr std::uint16_t distance_start = 32767;

std::uint16_t weighted_difference(int weight_a, int component_a, int weight_b, int component_b) {
    const int a = weight_a * component_a;
    const int b = weight_b * component_b;
    return static_cast<std::uint16_t>(a > b ? a - b : b - a);
}

}  // namespace

void find_colors_plain(int x, int y, const block_pixels& block, block_palette& palette, index_pattern& pattern,
                 int& count) {
    const int n = x * x;
    rgb_value colour[block_pixels_max];
    std::uint8_t label[block_pixels_max];
    std::uint16_t weight[block_pixels_max];
    std::uint16_t distance[block_pixels_max][block_pixels_max];

    // Gather and start: every pixel its own cluster.
    for (int r = 0; r < x; ++r) {
        const auto& row = block[static_cast<std::size_t>(r)];
        for (int c = 0; c < x; ++c) colour[r * x + c] = row[static_cast<std::size_t>(c)];
    }
    for (int p = 0; p < n; ++p) {
        label[p] = static_cast<std::uint8_t>(p);
        weight[p] = 1;
    }
    count = n;

    // Identical colours: each colour is met first at its lowest pixel, which becomes the label.
    for (int i = 0; i < n - 1; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (label[i] == label[j] || !(colour[i] == colour[j])) continue;
            const auto joined = static_cast<std::uint16_t>(weight[i] + weight[j]);
            const std::uint8_t label_i = label[i];
            const std::uint8_t label_j = label[j];
            for (int k = 0; k < n; ++k) {
                if (label[k] == label_i || label[k] == label_j) {
                    weight[k] = joined;
                    label[k] = static_cast<std::uint8_t>(i);
                }
            }
            --count;
        }
    }

    // Distances between weight-scaled input colours, once; pairs of one colour never become
    // candidates, so they need no entry.
    for (int i = 0; i < n - 1; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (colour[i] == colour[j]) continue;
            int sum = 0;
            for (int k = 0; k < 3; ++k) {
                sum += weighted_difference(weight[i], colour[i].component[k], weight[j], colour[j].component[k]);
            }
            distance[i][j] = static_cast<std::uint16_t>(sum);
        }
    }

    // Merge passes: the first closest pair in scan order joins, the table is not refreshed.
    while (count > y) {
        std::uint16_t best = distance_start;
        int a = 0;
        int b = 0;
        for (int i = 0; i < n - 1; ++i) {
            for (int j = i + 1; j < n; ++j) {
                if (label[i] != label[j] && distance[i][j] < best) {
                    best = distance[i][j];
                    a = i;
                    b = j;
                }
            }
        }
        const int joined = weight[a] + weight[b];
        rgb_value merged;
        for (int k = 0; k < 3; ++k) {
            merged.component[k] = static_cast<std::uint8_t>(
                (colour[a].component[k] * weight[a] + colour[b].component[k] * weight[b]) / joined);
        }
        --count;
        const std::uint8_t label_a = label[a];
        const std::uint8_t label_b = label[b];
        for (int k = 0; k < n; ++k) {
            if (label[k] == label_a) {
                colour[k] = merged;
                weight[k] = static_cast<std::uint16_t>(joined);
            } else if (label[k] == label_b) {
                colour[k] = merged;
                weight[k] = static_cast<std::uint16_t>(joined);
                label[k] = label_a;
            }
        }
    }

    // Palette in the order of the root pixels.
    int entries = 0;
    for (int p = 0; p < n; ++p) {
        if (label[p] == p) palette[static_cast<std::size_t>(entries++)] = colour[p];
    }

    // Each pixel takes the last palette entry equal to its colour, so the largest index is K - 1.
    index_array indices{};
    for (int m = 0; m < count; ++m) {
        for (int p = 0; p < n; ++p) {
            if (colour[p] == palette[static_cast<std::size_t>(m)]) indices[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(m);
        }
    }

    pattern.fill(0);
    calc_pattern(n, bits_per_index(y), indices.data(), pattern.data());
}

}  // namespace zub
