// The vector inverse DCT against the scalar one, bit for bit: random
// blocks of every kind the decoder can hand over (sparse, dense, DC only,
// coefficients up to the largest dequantised value) and of any 32-bit value,
// whose products wrap; from raster order and from column order, with and
// without the short way for a DC alone; both modes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <random>

#include "reconstruct/idct.h"
#include "reconstruct/idct_avx2.h"

namespace zeb {
namespace {

using Block = std::array<int32_t, 64>;

void expectSameAsScalar(const Block& raster, int32_t mode, const char* kind, int round) {
    std::array<int8_t, 64> expected;
    std::array<int8_t, 64> fromRaster;
    std::array<int8_t, 64> fromColumns;
    expected.fill(11);
    fromRaster.fill(22);
    fromColumns.fill(33);
    Block columns;
    for (int v = 0; v < 8; ++v) {
        for (int h = 0; h < 8; ++h) {
            columns[8 * h + v] = raster[8 * v + h];
        }
    }
    inverseDctScalar(raster.data(), mode, expected.data());
    inverseDct(raster.data(), mode, fromRaster.data());
    inverseDctColumns(columns.data(), mode, fromColumns.data());
    // The placement's transform, without the short way for a DC alone.
    std::array<int8_t, 64> coded;
    coded.fill(44);
    if (processorVectorLevel() == VectorLevel::Avx2) {
        inverseDctColumnsAvx2Coded(columns.data(), mode, coded.data());
    } else {
        coded = expected;
    }
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(fromRaster[i], expected[i])
            << kind << ", round " << round << ", mode " << mode << ", pixel " << i;
        ASSERT_EQ(fromColumns[i], expected[i])
            << kind << ", round " << round << ", mode " << mode << ", pixel " << i;
        ASSERT_EQ(coded[i], expected[i]) << kind << ", round " << round << ", mode " << mode
                                         << ", pixel " << i << " (no short way)";
    }
}

TEST(VectorInverseDct, MatchesTheScalarTransformOnRandomBlocks) {
    if (processorVectorLevel() != VectorLevel::Avx2) {
        GTEST_SKIP() << "no AVX2 here: inverseDct is the scalar transform itself";
    }
    std::mt19937 random(1983);
    const auto draw = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    struct Kind {
        const char* name;
        int32_t nonZero;  // expected coefficients out of 64 that are not zero
        int32_t limit;    // largest magnitude
    };
    // 8160 = 255 << 4, doubled by class 3: the largest coefficient the
    // block decoder makes. Beyond it only damaged input in other hands.
    const Kind kinds[] = {
        {"sparse", 3, 8160},
        {"dense", 64, 8160},
        {"dense, small values", 64, 64},
        {"a few huge values", 2, std::numeric_limits<int32_t>::max()},
        {"any 32-bit values", 64, std::numeric_limits<int32_t>::max()},
    };
    for (const Kind& kind : kinds) {
        for (int round = 0; round < 20000; ++round) {
            Block raster{};
            for (int32_t& c : raster) {
                if (draw(0, 63) < kind.nonZero) {
                    c = draw(-kind.limit, kind.limit);
                }
            }
            if (draw(0, 3) == 0) {
                raster[0] = draw(-256, 255);
            }
            for (const int32_t mode : {0, 1, -7}) {
                expectSameAsScalar(raster, mode, kind.name, round);
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// Blocks whose only coefficient is the DC take a short way; its 16-bit wrap
// and final clamp must be those of the full transform.
TEST(VectorInverseDct, DcOnlyBlocksMatchTheScalarTransformAtEveryDc) {
    const int32_t extremes[] = {std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max(),
                                511,
                                512,
                                -513,
                                1 << 26,
                                -(1 << 26) - 1};
    Block raster{};
    for (int32_t dc = -2048; dc <= 2048; ++dc) {
        raster[0] = dc;
        for (const int32_t mode : {0, 1}) {
            expectSameAsScalar(raster, mode, "DC only", dc);
        }
    }
    for (const int32_t dc : extremes) {
        raster[0] = dc;
        for (const int32_t mode : {0, 1}) {
            expectSameAsScalar(raster, mode, "DC only, extreme", dc);
        }
    }
    // A single AC coefficient, anywhere, leaves the short way.
    for (int i = 1; i < 64; ++i) {
        Block one{};
        one[0] = 100;
        one[i] = 1;
        expectSameAsScalar(one, 0, "DC and one AC coefficient", i);
        expectSameAsScalar(one, 1, "DC and one AC coefficient", i);
    }
}

}  // namespace
}  // namespace zeb
