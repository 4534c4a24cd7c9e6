// Making a DcFile from the block headers of a DvfFile.
#include <gtest/gtest.h>

#include <cstring>

#include "format/containers.h"
#include "picture/dc_file_maker.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;

// One line system under test; the tag in the header and the count of sequences must agree, as the
// refusal cases below show.
struct SystemCase {
    const char* tag;
    int32_t sequences;
};

// GoogleTest finds this by argument lookup and prints the tag in failures instead of the struct's
// raw bytes.
void PrintTo(const SystemCase& c, std::ostream* os) {
    *os << c.tag;
}

// Byte offset of a macroblock's block in the file: 149 blocks of 80 bytes a sequence, the first 6
// skipped, then one more skipped after every 15 macroblocks (s / 3). So q 2, s 3, k 0 gives 32 +
// 23840 + 480 + 80 * 16 = 25632.
size_t difBlockAt(int32_t q, int32_t s, int32_t k) {
    return static_cast<size_t>(32 + q * 11920 + 480 + 80 * (5 * s + k + s / 3));
}

// Offset past the 32-byte header of one DC byte, 810 to a sequence. With 10 sequences the last is
// ((9 * 27 + 26) * 5 + 4) * 6 + 5 = 8099, the end of an 8100-byte payload.
size_t payloadIndex(int32_t q, int32_t s, int32_t k, int32_t b) {
    return static_cast<size_t>(((q * 27 + s) * 5 + k) * 6 + b);
}

Bytes makeDvf(const char* tag, int32_t sequences) {
    Bytes dvf = test::makeHeader("DVF", "1.00", tag);
    for (size_t i = 12; i < 32; ++i) {
        dvf[i] = static_cast<uint8_t>(i);  // carried over unexamined
    }
    dvf.resize(32 + static_cast<size_t>(sequences) * 11920, 0);
    return dvf;
}

// Offsets in the 80-byte block where its six areas start: four of 14 bytes, then two of 10.
constexpr size_t kAreaStart[6] = {4, 18, 32, 46, 60, 70};

// First 16-bit unit of a block area and the DC byte it gives: the 9-bit DC
// in the top bits, halved; the low 7 bits (mode, class, AC) do not count.
constexpr std::pair<uint16_t, uint8_t> kUnits[6] = {{0x8000, 0x80}, {0x7FFF, 0x7F}, {0xFF80, 0xFF},
                                                    {0x00FF, 0x00}, {0x017F, 0x01}, {0xC07F, 0xC0}};

class DcFileMaker : public ::testing::TestWithParam<SystemCase> {};

TEST_P(DcFileMaker, TakesTheHalvedDcOfEveryBlockInDecodingOrder) {
    const SystemCase& c = GetParam();
    Bytes dvf = makeDvf(c.tag, c.sequences);
    const int32_t last = c.sequences - 1;
    // Marked macroblocks: the first, one inside, one after an audio block
    // (segment 3), and the last.
    const int32_t marked[4][3] = {{0, 0, 0}, {1, 13, 2}, {2, 3, 0}, {last, 26, 4}};
    for (const auto& m : marked) {
        const size_t block = difBlockAt(m[0], m[1], m[2]);
        for (int32_t b = 0; b < 6; ++b) {
            // High byte first, whatever the host's byte order.
            dvf[block + kAreaStart[b]] = static_cast<uint8_t>(kUnits[b].first >> 8);
            dvf[block + kAreaStart[b] + 1] = static_cast<uint8_t>(kUnits[b].first);
        }
    }
    std::vector<uint8_t> dc;
    ASSERT_EQ(makeDcFile(dvf.data(), dvf.size(), &dc), StatusOk);
    ASSERT_EQ(dc.size(), 32 + static_cast<size_t>(c.sequences) * 135 * 6);
    EXPECT_EQ(std::memcmp(dc.data(), "DC ", 3), 0);
    EXPECT_TRUE(std::equal(dvf.begin() + 3, dvf.begin() + 32, dc.begin() + 3));

    // Unmarked blocks stay zero, so a value put in the wrong place fails as surely as one missing.
    Bytes expected(dc.size() - 32, 0);
    for (const auto& m : marked) {
        for (int32_t b = 0; b < 6; ++b) {
            expected[payloadIndex(m[0], m[1], m[2], b)] = kUnits[b].second;
        }
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dc.begin() + 32));

    DvSystem system = 0;
    AspectFlag aspect = -1;
    EXPECT_TRUE(parseDcHeader(dc.data(), &system, &aspect));
    EXPECT_EQ(system, c.sequences == 10 ? kSystem525 : kSystem625);
}

INSTANTIATE_TEST_SUITE_P(Preview, DcFileMaker,
                         ::testing::Values(SystemCase{"SD5", 10}, SystemCase{"SD6", 12}),
                         [](const auto& info) { return std::string(info.param.tag); });

TEST(DcFileMakerInput, RefusesAnythingButACompleteDvfFile) {
    struct Case {
        const char* name;
        const char* magic;
        const char* version;
        const char* tag;
        // Whole file length, header included: 32 + 10 * 11920 = 119232, or 143072 with 12
        // sequences.
        size_t bytes;
    };
    const Case cases[] = {
        {"DcMagic", "DC ", "1.00", "SD5", 119232},
        {"LowerCase", "dvf", "1.00", "SD5", 119232},
        {"Version", "DVF", "1.01", "SD5", 119232},
        {"Tag", "DVF", "1.00", "SD7", 119232},
        {"Short525", "DVF", "1.00", "SD5", 119231},
        {"Long525", "DVF", "1.00", "SD5", 119233},
        {"Tag525Size625", "DVF", "1.00", "SD5", 143072},
        {"Tag625Size525", "DVF", "1.00", "SD6", 119232},
        {"HeaderOnly", "DVF", "1.00", "SD6", 32},
        {"InsideHeader", "DVF", "1.00", "SD5", 31},
    };
    for (const Case& c : cases) {
        Bytes dvf = test::makeHeader(c.magic, c.version, c.tag);
        dvf.resize(c.bytes, 0);
        // Filled beforehand, so that the check for empty proves a refusal clears old output.
        std::vector<uint8_t> dc = {1, 2, 3};
        EXPECT_EQ(makeDcFile(dvf.data(), dvf.size(), &dc), StatusInvalid) << c.name;
        EXPECT_TRUE(dc.empty()) << c.name;
    }
    // A complete file, so that only the null pointer can cause each refusal; a null output has its
    // own status.
    const Bytes dvf = makeDvf("SD5", 10);
    EXPECT_EQ(makeDcFile(dvf.data(), dvf.size(), nullptr), StatusFailed);
    std::vector<uint8_t> dc;
    EXPECT_EQ(makeDcFile(nullptr, dvf.size(), &dc), StatusInvalid);
}

}  // namespace
}  // namespace zeb
