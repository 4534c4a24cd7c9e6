// Inverse zigzag and the fixed-point inverse DCT: worked values of both
// modes, agreement with a double-precision evaluation of the transform that
// the fixed-point arithmetic approximates, and the wrap of damaged blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "reconstruct/idct.h"

namespace zeb {
namespace {

using Raster = std::array<int32_t, 64>;
using Pixels = std::array<int8_t, 64>;

Pixels transform(const Raster& raster, int32_t mode) {
    Pixels pixels;
    pixels.fill(99);
    inverseDct(raster.data(), mode, pixels.data());
    return pixels;
}

// ---------------------------------------------------------------- zigzag

// The scan position of every raster place: scan[i] = i in, Z out.
Raster scanPositions(int32_t mode) {
    Raster scan;
    for (int i = 0; i < 64; ++i) {
        scan[i] = i;
    }
    Raster raster;
    raster.fill(-1);
    EXPECT_EQ(inverseZigzag(scan.data(), mode, raster.data()), StatusOk) << mode;
    return raster;
}

TEST(InverseZigzag, Mode0IsTheZigzagOverTheWholeBlock) {
    // Walk the anti-diagonals v + h = d, alternating direction: even
    // diagonals run from bottom-left up to the right, odd ones back down.
    Raster expected;
    int next = 0;
    for (int d = 0; d < 15; ++d) {
        const int low = std::max(0, d - 7);
        const int high = std::min(d, 7);
        for (int i = 0; i <= high - low; ++i) {
            const int v = d % 2 == 0 ? high - i : low + i;
            expected[8 * v + (d - v)] = next++;
        }
    }
    EXPECT_EQ(scanPositions(0), expected);
}

TEST(InverseZigzag, Mode1InterleavesTheTwoFieldsOfA4x8Zigzag) {
    // Place j of the zigzag over one 4-row field; the sum field takes scan
    // position 2j, the difference field 2j + 1.
    const int place[4][8] = {
        {0, 1, 3, 9, 10, 17, 18, 25},
        {2, 4, 8, 11, 16, 19, 24, 26},
        {5, 7, 12, 15, 20, 23, 27, 30},
        {6, 13, 14, 21, 22, 28, 29, 31},
    };
    const Raster z = scanPositions(1);
    for (int v = 0; v < 4; ++v) {
        for (int h = 0; h < 8; ++h) {
            EXPECT_EQ(z[8 * v + h], 2 * place[v][h]) << v << "," << h;
            EXPECT_EQ(z[8 * (v + 4) + h], 2 * place[v][h] + 1) << v << "," << h;
        }
    }
    // Scan position 1 is the difference field's DC, position 2 the sum
    // field's first horizontal coefficient.
    EXPECT_EQ(std::find(z.begin(), z.end(), 1) - z.begin(), 32);
    EXPECT_EQ(std::find(z.begin(), z.end(), 2) - z.begin(), 1);
}

TEST(InverseZigzag, BothModesArePermutations) {
    for (int32_t mode : {0, 1}) {
        Raster z = scanPositions(mode);
        std::sort(z.begin(), z.end());
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(z[i], i) << "mode " << mode;
        }
    }
}

TEST(InverseZigzag, RefusesOtherModesAndMissingArrays) {
    const Raster scan{};
    Raster raster;
    raster.fill(7);
    for (int32_t mode : {-1, 2, 255}) {
        EXPECT_EQ(inverseZigzag(scan.data(), mode, raster.data()), StatusInvalid) << mode;
    }
    EXPECT_EQ(inverseZigzag(nullptr, 0, raster.data()), StatusInvalid);
    EXPECT_EQ(inverseZigzag(scan.data(), 0, nullptr), StatusInvalid);
    EXPECT_TRUE(std::all_of(raster.begin(), raster.end(), [](int32_t v) { return v == 7; }));
}

// ------------------------------------------------------- worked values

// A block with one coefficient and the pixels it gives: the same value
// everywhere, one value per column (the same in every row), or one value
// per row.
enum class Shape { Flat, ByColumn, ByRow };

struct SingleCoefficientCase {
    const char* name;
    int32_t mode;
    int32_t v, h, value;
    Shape shape;
    std::array<int8_t, 8> expected;  // Flat uses expected[0]
};

constexpr std::array<int8_t, 8> kFirstHarmonic = {35, 29, 20, 7, -8, -21, -30, -36};

const SingleCoefficientCase kSingleCoefficientCases[] = {
    {"dc100_88", 0, 0, 0, 100, Shape::Flat, {50}},
    {"dc100_248", 1, 0, 0, 100, Shape::Flat, {50}},
    {"dc255_88", 0, 0, 0, 255, Shape::Flat, {127}},
    {"dc255_248", 1, 0, 0, 255, Shape::Flat, {127}},
    {"dcMinus256_88", 0, 0, 0, -256, Shape::Flat, {-128}},
    {"dcMinus256_248", 1, 0, 0, -256, Shape::Flat, {-128}},
    // No rounding term: results lean half a unit down.
    {"dc1_88", 0, 0, 0, 1, Shape::Flat, {0}},
    {"dcMinus1_88", 0, 0, 0, -1, Shape::Flat, {-1}},
    {"dcMinus1_248", 1, 0, 0, -1, Shape::Flat, {-1}},
    {"h1_88", 0, 0, 1, 100, Shape::ByColumn, kFirstHarmonic},
    {"v1_88", 0, 1, 0, 100, Shape::ByRow, kFirstHarmonic},
    // 2-4-8 shares the horizontal transform.
    {"h1_248", 1, 0, 1, 100, Shape::ByColumn, kFirstHarmonic},
    // The difference field's DC: sum plus difference on even rows, sum
    // minus difference on odd rows.
    {"fieldDc_248", 1, 4, 0, 100, Shape::ByRow, {25, -25, 25, -25, 25, -25, 25, -25}},
    {"v1_248", 1, 1, 0, 100, Shape::ByRow, {35, 35, 14, 14, -15, -15, -36, -36}},
    // Damaged blocks: products and sums wrap modulo 2^32. A DC of 2^26 + 100
    // is scaled by 64 to 2^32 + 6400, which wraps to the DC of 100; the
    // first coefficient of row 1 is scaled by 32, so 2^27 + 100 behaves as 100.
    {"dcWraps_88", 0, 0, 0, (1 << 26) + 100, Shape::Flat, {50}},
    {"dcWraps_248", 1, 0, 0, (1 << 26) + 100, Shape::Flat, {50}},
    {"dcMin_88", 0, 0, 0, INT32_MIN, Shape::Flat, {0}},
    {"v1Wraps_88", 0, 1, 0, (1 << 27) + 100, Shape::ByRow, kFirstHarmonic},
    // C[0][2] = 1024 scales to 65536; its product with 2^16 cos(pi/4) wraps
    // so bits 16..31 read -19195 where an exact transform has +46341, and
    // the 16-bit intermediate wraps 84731 to 19195: the columns alternate in
    // sign instead of following the cosine.
    {"h2Wraps16_88", 0, 0, 2, 1024, Shape::ByColumn, {-128, 127, -128, 127, 127, -128, 127, -128}},
};

void PrintTo(const SingleCoefficientCase& c, std::ostream* os) {
    *os << c.name;
}

class SingleCoefficient : public testing::TestWithParam<SingleCoefficientCase> {};

TEST_P(SingleCoefficient, GivesTheWorkedPixels) {
    const SingleCoefficientCase& c = GetParam();
    Raster raster{};
    raster[8 * c.v + c.h] = c.value;
    const Pixels pixels = transform(raster, c.mode);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int8_t want = c.shape == Shape::Flat       ? c.expected[0]
                                : c.shape == Shape::ByColumn ? c.expected[x]
                                                             : c.expected[y];
            EXPECT_EQ(pixels[8 * y + x], want) << "y " << y << " x " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dct, SingleCoefficient, testing::ValuesIn(kSingleCoefficientCases),
                         [](const auto& info) { return info.param.name; });

TEST(InverseDct, AnyNonZeroModeIs248) {
    Raster raster{};
    raster[32] = 100;
    const Pixels field = transform(raster, 1);
    EXPECT_EQ(transform(raster, 7), field);
    EXPECT_EQ(transform(raster, -1), field);
    EXPECT_NE(transform(raster, 0), field);
}

// ---------------------------------------------- double-precision reference

// sqrt(2) over DV's weight of each frequency (G_0 = 1).
constexpr double kG[8] = {1, 1.44192, 1.53073, 1.57139, 1.61624, 1.66294, 1.84776, 1.96157};

int referencePixel(double value) {
    return std::clamp(static_cast<int>(std::floor(value)), -128, 127);
}

double basis(int frequency, int sample, int points) {
    return std::cos((2 * sample + 1) * frequency * std::numbers::pi / (2 * points));
}

Pixels reference88(const Raster& c) {
    Pixels p;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v) {
                for (int h = 0; h < 8; ++h) {
                    const double coefficient = (v == 0 && h == 0 ? 2.0 : 1.0) * c[8 * v + h];
                    sum += kG[v] * kG[h] * coefficient * basis(v, y, 8) * basis(h, x, 8);
                }
            }
            p[8 * y + x] = static_cast<int8_t>(referencePixel(sum / 4));
        }
    }
    return p;
}

Pixels reference248(const Raster& c) {
    Pixels p;
    for (int n = 0; n < 4; ++n) {
        for (int f = 0; f < 2; ++f) {
            for (int x = 0; x < 8; ++x) {
                double sum = 0;
                for (int h = 0; h < 8; ++h) {
                    double column = 0;
                    for (int v = 0; v < 4; ++v) {
                        const double sumField = (v == 0 && h == 0 ? 2.0 : 1.0) * c[8 * v + h];
                        const double differenceField = c[8 * (v + 4) + h];
                        column += kG[2 * v] * basis(v, n, 4) *
                                  (sumField + (f == 0 ? differenceField : -differenceField));
                    }
                    sum += kG[h] * basis(h, x, 8) * column;
                }
                p[8 * (2 * n + f) + x] = static_cast<int8_t>(referencePixel(sum / 4));
            }
        }
    }
    return p;
}

// Blocks like the ones a sound stream gives: a DC anywhere in its range and
// a handful of moderate AC coefficients, more of them at low frequencies.
Raster randomBlock(std::mt19937& rng) {
    Raster c{};
    c[0] = std::uniform_int_distribution<int32_t>(-256, 255)(rng);
    const int count = std::uniform_int_distribution<int>(0, 12)(rng);
    std::uniform_int_distribution<int> place(1, 63);
    std::uniform_int_distribution<int32_t> amplitude(-60, 60);
    for (int i = 0; i < count; ++i) {
        c[place(rng)] = amplitude(rng);
    }
    return c;
}

TEST(InverseDct, StaysWithinOneUnitOfTheExactTransform) {
    std::mt19937 rng(20240611);
    for (int32_t mode : {0, 1}) {
        int worst = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            const Raster c = randomBlock(rng);
            const Pixels got = transform(c, mode);
            const Pixels want = mode == 0 ? reference88(c) : reference248(c);
            for (int i = 0; i < 64; ++i) {
                worst = std::max(worst, std::abs(got[i] - want[i]));
            }
            ASSERT_LE(worst, 1) << "mode " << mode << " trial " << trial;
        }
    }
}

// --------------------------------------------------------- damaged blocks

// Pairs of single coefficients that differ only in bits that the 16-bit
// intermediates drop, so they must give the same pixels: a DC of 1124 scales
// to 71936, stored as 6400 (the DC of 100); C[2][0] and C[1][0] are doubled
// to 16 bits in the vertical pass, where 562 and -462 meet.
struct CongruentCase {
    const char* name;
    int32_t mode;
    int32_t v, h, a, b;
};

const CongruentCase kCongruentCases[] = {
    {"horizontalResult_88", 0, 0, 0, 1124, 100},
    {"horizontalResult_248", 1, 0, 0, 1124, 100},
    {"verticalDoubling_88", 0, 2, 0, 562, -462},
    {"fieldDoubling_248", 1, 1, 0, 562, -462},
};

void PrintTo(const CongruentCase& c, std::ostream* os) {
    *os << c.name;
}

class CongruentBlocks : public testing::TestWithParam<CongruentCase> {};

TEST_P(CongruentBlocks, GiveTheSamePixels) {
    const CongruentCase& c = GetParam();
    Raster a{};
    Raster b{};
    a[8 * c.v + c.h] = c.a;
    b[8 * c.v + c.h] = c.b;
    EXPECT_EQ(transform(a, c.mode), transform(b, c.mode));
}

INSTANTIATE_TEST_SUITE_P(Dct, CongruentBlocks, testing::ValuesIn(kCongruentCases),
                         [](const auto& info) { return info.param.name; });

// Damaged blocks carry coefficients of any 32-bit value (the dequantiser
// does not bound them), and every step must wrap modulo 2^32 without signed
// overflow. Adding 2^26 to the DC or to C[v][2], 2^27 to the first or last
// three coefficients of the other rows, or 2^31 to C[v][4] changes the
// scaled input by a multiple of 2^32, so the pixels may not change. The
// unshifted block of every other trial is a sound one, so an implementation
// that saturates or widens instead of wrapping gives different pixels; the
// trials between put any 32-bit value everywhere, so that the scaled inputs
// and every sum of the butterflies overflow (run under UBSan).
uint32_t wrapStep(int v, int h) {
    if (h == 2 || (v == 0 && h == 0)) {
        return 1u << 26;
    }
    if (h == 0 || h >= 5) {
        return 1u << 27;
    }
    return h == 4 ? 1u << 31 : 0;
}

TEST(InverseDct, WrapsLargeCoefficientsModulo32Bits) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> any;
    for (int32_t mode : {0, 1}) {
        for (int trial = 0; trial < 1000; ++trial) {
            Raster c = randomBlock(rng);
            Raster shifted;
            for (int i = 0; i < 64; ++i) {
                const int v = i / 8;
                const int h = i % 8;
                if (trial % 2 == 1) {
                    c[i] = static_cast<int32_t>(any(rng));
                }
                const uint32_t multiple = any(rng);
                shifted[i] =
                    static_cast<int32_t>(static_cast<uint32_t>(c[i]) + multiple * wrapStep(v, h));
            }
            ASSERT_EQ(transform(c, mode), transform(shifted, mode))
                << "mode " << mode << " trial " << trial;
        }
    }
}

}  // namespace
}  // namespace zeb
