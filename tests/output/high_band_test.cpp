// The band kernels of the high-quality output: tap tables padded to one
// width per picture (the same sums, inside the input). The kernels' vector
// paths are compared with their scalar twins in the kernel inventory.
#include <gtest/gtest.h>

#include <vector>

#include "output/high_band.h"

namespace zeb {
namespace {

double weighedSum(const float* weights, int32_t first, int32_t count,
                  const std::vector<double>& input) {
    double sum = 0;
    for (int32_t t = 0; t < count; ++t) {
        sum += weights[t] * input[first + t];
    }
    return sum;
}

// Taps of 1 to 7 samples across an input of 20, at both edges and between:
// padded to the width the kernels are built for, each position weighs the
// same samples by the same weights, and its taps stay inside the input.
TEST(BandTaps, PadToOneWidthAndWeighTheSameSamples) {
    struct Case {
        const char* name;
        std::vector<double> positions;
        int32_t width;
    };
    const Case cases[] = {
        {"on the samples", {0.0, 7.0, 19.0}, 1},
        {"between", {0.0, 4.5, 10.25, 19.0, 18.6, -0.4}, 6},
        {"narrowing", {0.3, 9.7, 19.0, 18.9}, 7},
    };
    std::vector<double> ramp(20);
    for (int32_t i = 0; i < 20; ++i) {
        ramp[i] = (i * 37) % 11 - 5.0;
    }
    for (const Case& c : cases) {
        const double scale = c.width == 7 ? 1.125 : 1.0;
        std::vector<HighTaps> taps;
        for (double position : c.positions) {
            taps.push_back(tapsAt(position, 20, scale));
        }
        Heap heap;
        BandTaps table;
        ASSERT_EQ(makeBandTaps(heap, taps.data(), static_cast<int32_t>(taps.size()), 20, &table),
                  StatusOk)
            << c.name;
        EXPECT_EQ(table.count, c.width) << c.name;
        for (size_t j = 0; j < taps.size(); ++j) {
            const int32_t first = table.first[j];
            EXPECT_GE(first, 0) << c.name << " " << j;
            EXPECT_LE(first + table.count, 20) << c.name << " " << j;
            const float* weights = table.weights + j * table.count;
            EXPECT_DOUBLE_EQ(weighedSum(weights, first, table.count, ramp),
                             weighedSum(taps[j].weights, taps[j].first, taps[j].count, ramp))
                << c.name << " " << j;
        }
        releaseBandTaps(heap, table);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
}

TEST(BandTaps, RefuseTapsOutsideTheInputAndGiveBackWhatTheyTook) {
    Heap heap;
    HighTaps taps[2] = {tapsAt(3.5, 20), tapsAt(12.5, 20)};
    BandTaps table;
    // Taps past the input, or an input narrower than the taps.
    taps[1].first = 16;
    EXPECT_EQ(makeBandTaps(heap, taps, 2, 20, &table), StatusInvalid);
    EXPECT_EQ(table.first, nullptr);
    taps[1] = tapsAt(2.5, 5);
    EXPECT_EQ(makeBandTaps(heap, taps + 1, 1, 5, &table), StatusInvalid);
    EXPECT_EQ(heap.liveBlocks(), 0);
    // Each allocation refused in turn.
    for (int64_t n = 1; n <= 2; ++n) {
        heap.failRequest(n);
        EXPECT_EQ(makeBandTaps(heap, taps, 1, 20, &table), StatusNoMemory) << n;
        heap.failRequest(0);
        EXPECT_EQ(heap.liveBlocks(), 0) << n;
        EXPECT_EQ(table.weights, nullptr);
    }
}

}  // namespace
}  // namespace zeb
