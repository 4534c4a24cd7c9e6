// The accurate inverse DCT: DV's transform of both modes, with its weighting
// undone, against a direct double-precision evaluation of the textbook
// formula (random blocks as IEEE 1180 makes them, and blocks of every
// coefficient range), a forward transform of DV's definition that it must
// invert to within float's precision, the DC alone and the fixed-point
// transform it refines. Its vector path is compared with the scalar one in
// the kernel inventory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "reconstruct/idct.h"
#include "reconstruct/idct_high.h"

namespace zeb {
namespace {

using Coefficients = std::array<double, 64>;  // raster: [8v + h]
using Samples = std::array<double, 64>;       // [8y + x]

double cs(int m) {
    return std::cos(m * std::numbers::pi / 16);
}

// DV's weights of the eight frequencies, written out from their definition.
double weight(int u) {
    const double w[8] = {1.0,
                         cs(4) / (4 * cs(7) * cs(2)),
                         cs(4) / (2 * cs(6)),
                         1.0 / (2 * cs(5)),
                         7.0 / 8.0,
                         cs(4) / cs(3),
                         cs(4) / cs(2),
                         cs(4) / cs(1)};
    return w[u];
}

// The weight of raster coefficient (v, h): 1/4 for the DC; else w(v) w(h)
// / 2 in 8-8 blocks and w(2 (v mod 4)) w(h) / 2 in 2-4-8 blocks.
double blockWeight(int mode, int v, int h) {
    if (v == 0 && h == 0) {
        return 0.25;
    }
    const int vertical = mode == 0 ? v : 2 * (v % 4);
    return weight(vertical) * weight(h) / 2;
}

double c(int u) {
    return u == 0 ? 1 / std::numbers::sqrt2 : 1.0;
}

double cos8(int u, int s) {
    return std::cos((2 * s + 1) * u * std::numbers::pi / 16);
}
double cos4(int u, int n) {
    return std::cos((2 * n + 1) * u * std::numbers::pi / 8);
}

// f = sum of c(v) c(h) / 4 F cos cos with F = C / W; in 2-4-8 blocks the
// rows 2n and 2n + 1 are the sum and the difference of the fields.
Samples direct(const Coefficients& weighted, int mode) {
    Samples f{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v) {
                for (int h = 0; h < 8; ++h) {
                    const double F = weighted[8 * v + h] / blockWeight(mode, v, h);
                    double vertical;
                    if (mode == 0) {
                        vertical = c(v) * cos8(v, y);
                    } else {
                        const int u = v % 4;
                        const double sign = (v >= 4 && y % 2 == 1) ? -1.0 : 1.0;
                        vertical = sign * c(u) * cos4(u, y / 2);
                    }
                    sum += vertical * c(h) * cos8(h, x) * F / 4;
                }
            }
            f[8 * y + x] = sum;
        }
    }
    return f;
}

// DV's forward transform, weighted: C = W F with F the 8-8 DCT, or the
// 4-point DCTs of the sum and the difference of the fields.
Coefficients forward(const Samples& f, int mode) {
    Coefficients C{};
    for (int v = 0; v < 8; ++v) {
        for (int h = 0; h < 8; ++h) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    if (mode == 0) {
                        sum += f[8 * y + x] * cos8(v, y) * cos8(h, x);
                    } else if (y % 2 == 0) {
                        const int u = v % 4;
                        const double other = f[8 * (y + 1) + x];
                        const double field = v < 4 ? f[8 * y + x] + other : f[8 * y + x] - other;
                        sum += field * cos4(u, y / 2) * cos8(h, x);
                    }
                }
            }
            const int u = mode == 0 ? v : v % 4;
            C[8 * v + h] = blockWeight(mode, v, h) * c(u) * c(h) / 4 * sum;
        }
    }
    return C;
}

std::array<int32_t, 64> toColumns(const std::array<int32_t, 64>& raster) {
    std::array<int32_t, 64> columns{};
    for (int v = 0; v < 8; ++v) {
        for (int h = 0; h < 8; ++h) {
            columns[8 * h + v] = raster[8 * v + h];
        }
    }
    return columns;
}

Samples accurate(const std::array<int32_t, 64>& raster, int mode) {
    const std::array<int32_t, 64> columns = toColumns(raster);
    std::array<float, 64> values{};
    inverseDctHigh(columns.data(), mode, values.data(), 8, 0.0f);
    Samples out{};
    std::copy(values.begin(), values.end(), out.begin());
    return out;
}

// IEEE 1180's random blocks: pixels uniform in [low, high], transformed,
// weighted and rounded to whole coefficients as a DV stream carries them.
std::array<int32_t, 64> ieeeBlock(std::mt19937& rng, int low, int high, int mode) {
    std::uniform_int_distribution<int> pixel(low, high);
    Samples f{};
    for (double& p : f) {
        p = pixel(rng);
    }
    const Coefficients C = forward(f, mode);
    std::array<int32_t, 64> raster{};
    for (int i = 0; i < 64; ++i) {
        raster[i] = static_cast<int32_t>(std::lround(C[i]));
    }
    return raster;
}

struct RangeCase {
    int mode;
    int low;
    int high;
};

class HighIdctIeee : public testing::TestWithParam<RangeCase> {};

// Beside the error of the float sums themselves (float's 2^-24 of terms of
// up to a few thousand: about 1e-4 of a level at worst), IEEE 1180's measures of the rounded
// outputs against the rounded direct evaluation: peak 1, mean square 0.06 per pixel and 0.02
// overall, mean 0.015 per pixel and 0.0015 overall.
TEST_P(HighIdctIeee, MatchesTheDirectEvaluation) {
    const RangeCase& range = GetParam();
    std::mt19937 rng(1180 + range.mode * 7 + range.high);
    constexpr int kBlocks = 4000;
    std::array<double, 64> squared{};
    std::array<double, 64> signedSum{};
    double worst = 0;
    int peak = 0;
    for (int b = 0; b < kBlocks; ++b) {
        const std::array<int32_t, 64> raster = ieeeBlock(rng, range.low, range.high, range.mode);
        const Samples got = accurate(raster, range.mode);
        Coefficients weighted{};
        std::copy(raster.begin(), raster.end(), weighted.begin());
        const Samples want = direct(weighted, range.mode);
        for (int i = 0; i < 64; ++i) {
            worst = std::max(worst, std::fabs(got[i] - want[i]));
            const auto rounded = [](double v) {
                return std::clamp(static_cast<int>(std::lround(v)), -256, 255);
            };
            const int e = rounded(got[i]) - rounded(want[i]);
            peak = std::max(peak, std::abs(e));
            squared[i] += e * e;
            signedSum[i] += e;
        }
    }
    EXPECT_LT(worst, 5e-4);
    EXPECT_LE(peak, 1);
    double overallSquared = 0;
    double overallMean = 0;
    for (int i = 0; i < 64; ++i) {
        EXPECT_LE(squared[i] / kBlocks, 0.06) << i;
        EXPECT_LE(std::fabs(signedSum[i]) / kBlocks, 0.015) << i;
        overallSquared += squared[i];
        overallMean += signedSum[i];
    }
    EXPECT_LE(overallSquared / (64.0 * kBlocks), 0.02);
    EXPECT_LE(std::fabs(overallMean) / (64.0 * kBlocks), 0.0015);
}

INSTANTIATE_TEST_SUITE_P(Ranges, HighIdctIeee,
                         testing::Values(RangeCase{0, -256, 255}, RangeCase{0, -5, 5},
                                         RangeCase{0, -300, 300}, RangeCase{1, -256, 255},
                                         RangeCase{1, -5, 5}, RangeCase{1, -300, 300}),
                         [](const testing::TestParamInfo<RangeCase>& info) {
                             return std::string(info.param.mode == 0 ? "mode88" : "mode248") + "_" +
                                    std::to_string(info.param.high);
                         });

// Undoing the weighting exactly: a block transformed forward without any
// rounding comes back to its pixels.
TEST(HighIdct, InvertsDvsForwardTransform) {
    std::mt19937 rng(61834);
    std::uniform_real_distribution<double> pixel(-128, 127);
    for (int mode : {0, 1}) {
        for (int trial = 0; trial < 200; ++trial) {
            Samples f{};
            for (double& p : f) {
                p = pixel(rng);
            }
            const Coefficients C = forward(f, mode);
            // The transform takes whole coefficients: scale the block so that
            // they are whole to within 2^-20, then scale back.
            std::array<int32_t, 64> raster{};
            for (int i = 0; i < 64; ++i) {
                raster[i] = static_cast<int32_t>(std::lround(C[i] * 1024));
            }
            const Samples got = accurate(raster, mode);
            Coefficients weighted{};
            std::copy(raster.begin(), raster.end(), weighted.begin());
            const Samples want = direct(weighted, mode);
            for (int i = 0; i < 64; ++i) {
                // The rounding of the scaled coefficients moves a pixel by
                // at most 64 x 0.5 x the largest basis value / 1024.
                ASSERT_NEAR(got[i] / 1024, f[i], 0.05) << "mode " << mode << " pixel " << i;
                // Float sums of coefficients 1024 times as large as usual.
                ASSERT_NEAR(got[i] / 1024, want[i] / 1024, 5e-4);
            }
        }
    }
}

TEST(HighIdct, DcAloneIsHalfTheDcEverywhere) {
    for (int mode : {0, 1}) {
        for (int32_t dc : {-256, -255, -1, 0, 1, 77, 254, 255}) {
            std::array<int32_t, 64> raster{};
            raster[0] = dc;
            const Samples got = accurate(raster, mode);
            for (double value : got) {
                ASSERT_EQ(value, dc / 2.0) << "mode " << mode << " dc " << dc;
            }
            // The fixed-point transform floors the same value.
            EXPECT_EQ(dcOnlyPixel(dc), static_cast<int8_t>(std::floor(dc / 2.0))) << dc;
        }
    }
}

// The fixed-point transform floors an approximation of the same transform:
// each of its pixels lies within one level of the accurate value's floor,
// for single basis functions of every frequency and for mixed blocks.
TEST(HighIdct, IsTheTransformTheFixedPointOneApproximates) {
    std::mt19937 rng(27);
    std::uniform_int_distribution<int32_t> amplitude(-60, 60);
    std::uniform_int_distribution<int> place(1, 63);
    for (int mode : {0, 1}) {
        for (int trial = 0; trial < 64 + 2000; ++trial) {
            std::array<int32_t, 64> raster{};
            if (trial < 64) {
                raster[trial] = trial == 0 ? 90 : 100;  // one basis function
            } else {
                raster[0] = std::uniform_int_distribution<int32_t>(-200, 200)(rng);
                for (int k = 0; k < 8; ++k) {
                    raster[place(rng)] = amplitude(rng);
                }
            }
            const Samples exact = accurate(raster, mode);
            int8_t fixed[64];
            inverseDctScalar(raster.data(), mode, fixed);
            for (int i = 0; i < 64; ++i) {
                if (exact[i] < -127 || exact[i] > 126) {
                    continue;  // clamped by the fixed-point transform
                }
                ASSERT_LE(std::fabs(fixed[i] - std::floor(exact[i])), 1.0)
                    << "mode " << mode << " trial " << trial << " pixel " << i;
            }
        }
    }
}

// The output is the pixel plus the bias, laid out with the stride asked for.
TEST(HighIdct, WritesBiasedFloatsAtTheStride) {
    std::array<int32_t, 64> raster{};
    raster[0] = 41;
    raster[8 * 1 + 2] = -33;
    raster[8 * 5 + 0] = 12;
    const std::array<int32_t, 64> columns = toColumns(raster);
    for (int mode : {0, 1}) {
        Coefficients weighted{};
        std::copy(raster.begin(), raster.end(), weighted.begin());
        const Samples want = direct(weighted, mode);
        std::array<float, 8 * 20> out;
        out.fill(-1.0f);
        inverseDctHigh(columns.data(), mode, out.data(), 20, 128.0f);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 20; ++x) {
                const float got = out[20 * y + x];
                if (x < 8) {
                    EXPECT_NEAR(got, want[8 * y + x] + 128.0, 1e-4) << y << "," << x;
                } else {
                    EXPECT_EQ(got, -1.0f) << "wrote past the block at " << y << "," << x;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zeb
