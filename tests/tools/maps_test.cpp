// The map files made by dvmapgen: layout, the tiling of the picture by the
// Y blocks, where the chroma blocks land, the DC section's preview slots,
// a few macroblocks placed by hand from DV's shuffling, and the generator's
// own behaviour on the command line.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace zeb::test {
namespace {

namespace fs = std::filesystem;

constexpr int kStride = 736;  // decoder plane row length
constexpr int kPlaneRows = 576;
constexpr int kWidth = 720;
constexpr int kPreviewStride = 368;  // 92 pixels of 4 bytes
constexpr int kPreviewBytes = 72 * kPreviewStride;

struct MapCase {
    const char* file;
    int system;
    int sequences;
    int height;
    size_t bytes;
};

const MapCase kMapCases[] = {
    {"DV_NTSC.map", 525, 10, 480, 64800},
    {"DV_PAL.map", 625, 12, 576, 77760},
};

void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.file;
}

std::string caseName(const testing::TestParamInfo<MapCase>& info) {
    return "Lines" + std::to_string(info.param.system);
}

struct Pixel {
    int x;
    int y;
};

Pixel pixelAt(int32_t offset) {
    return {offset % kStride, offset / kStride};
}

// One macroblock's six values from each section.
struct Record {
    std::array<int32_t, 6> block;
    std::array<int32_t, 6> dc;
};

class MapData {
  public:
    explicit MapData(const MapCase& c) : case_(c) { bytes_ = readBytes(mapDir() + "/" + c.file); }

    size_t byteCount() const { return bytes_.size(); }
    int macroblocks() const { return case_.sequences * 27 * 5; }

    int32_t value(size_t index) const {
        const size_t at = index * 4;
        return static_cast<int32_t>(static_cast<uint32_t>(bytes_.at(at)) |
                                    static_cast<uint32_t>(bytes_.at(at + 1)) << 8 |
                                    static_cast<uint32_t>(bytes_.at(at + 2)) << 16 |
                                    static_cast<uint32_t>(bytes_.at(at + 3)) << 24);
    }

    Record record(int index) const {
        Record r;
        const size_t dcStart = static_cast<size_t>(macroblocks()) * 6;
        for (size_t b = 0; b < 6; ++b) {
            r.block[b] = value(static_cast<size_t>(index) * 6 + b);
            r.dc[b] = value(dcStart + static_cast<size_t>(index) * 6 + b);
        }
        return r;
    }

    // Macroblock m of video segment k in DIF sequence s.
    Record record(int s, int k, int m) const { return record((s * 27 + k) * 5 + m); }

  private:
    MapCase case_;
    Bytes bytes_;
};

class MapFileTest : public testing::TestWithParam<MapCase> {
  protected:
    MapData map{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(BothSystems, MapFileTest, testing::ValuesIn(kMapCases), caseName);

TEST_P(MapFileTest, HoldsBlockAndDcSectionsOfSixValuesPerMacroblock) {
    EXPECT_EQ(map.byteCount(), GetParam().bytes);
    EXPECT_EQ(map.byteCount(), static_cast<size_t>(map.macroblocks()) * 6 * 4 * 2);
}

TEST_P(MapFileTest, LumaBlocksTileThePictureExactlyOnce) {
    ASSERT_EQ(map.byteCount(), GetParam().bytes);
    const int height = GetParam().height;
    std::vector<int> cover(static_cast<size_t>(kWidth) * height, 0);
    for (int i = 0; i < map.macroblocks(); ++i) {
        const Record r = map.record(i);
        for (int b = 0; b < 4; ++b) {
            ASSERT_GE(r.block[b], 0) << "macroblock " << i << " block " << b;
            const Pixel p = pixelAt(r.block[b]);
            ASSERT_TRUE(p.x + 8 <= kWidth && p.y + 8 <= height)
                << "macroblock " << i << " block " << b << " at " << p.x << "," << p.y;
            for (int row = 0; row < 8; ++row) {
                for (int col = 0; col < 8; ++col) {
                    ++cover[static_cast<size_t>(p.y + row) * kWidth + p.x + col];
                }
            }
        }
    }
    for (size_t i = 0; i < cover.size(); ++i) {
        ASSERT_EQ(cover[i], 1) << "pixel " << i % kWidth << "," << i / kWidth;
    }
}

TEST_P(MapFileTest, MacroblocksHaveTheShapesOfTheirSystem) {
    ASSERT_EQ(map.byteCount(), GetParam().bytes);
    for (int i = 0; i < map.macroblocks(); ++i) {
        const Record r = map.record(i);
        const int32_t y0 = r.block[0];
        const Pixel p = pixelAt(y0);
        const bool square = r.block[1] == y0 + 8 && r.block[2] == y0 + 8 * kStride &&
                            r.block[3] == y0 + 8 * kStride + 8;
        const bool wide = r.block[1] == y0 + 8 && r.block[2] == y0 + 16 && r.block[3] == y0 + 24;
        if (GetParam().system == 625) {
            EXPECT_TRUE(square && p.x % 16 == 0 && p.y % 16 == 0)
                << "macroblock " << i << " at " << p.x << "," << p.y;
        } else {
            const bool ordinary = wide && p.x % 32 == 0 && p.x < 704 && p.y % 8 == 0;
            const bool rightMost = square && p.x == 704 && p.y % 16 == 0;
            EXPECT_TRUE(ordinary || rightMost) << "macroblock " << i << " at " << p.x << "," << p.y;
        }
    }
}

TEST_P(MapFileTest, ChromaPositionIsTheTopLeftLumaPixel) {
    ASSERT_EQ(map.byteCount(), GetParam().bytes);
    for (int i = 0; i < map.macroblocks(); ++i) {
        const Record r = map.record(i);
        const int32_t topLeft = *std::min_element(r.block.begin(), r.block.begin() + 4);
        EXPECT_EQ(r.block[4], topLeft) << "Cr of macroblock " << i;
        EXPECT_EQ(r.block[5], topLeft) << "Cb of macroblock " << i;
    }
}

// Replays where the block writers put a chroma block's 64 samples: 4:1:1 at
// every fourth column, the right-most macroblocks' right halves folded eight
// rows down and 16 columns left; 4:2:0 spread over 2x2 luma pixels. Every
// sample must stay inside the plane, and together they must give each
// chroma sample place of the picture exactly one value.
TEST_P(MapFileTest, ChromaBlocksCoverTheirSamplePlacesInsideThePlane) {
    ASSERT_EQ(map.byteCount(), GetParam().bytes);
    const int height = GetParam().height;
    std::vector<int> cover(static_cast<size_t>(kWidth) * height, 0);
    auto place = [&](int row, int col, int macroblock) {
        ASSERT_TRUE(row >= 0 && row < kPlaneRows && col >= 0 && col < kStride)
            << "macroblock " << macroblock << " chroma at " << col << "," << row;
        ASSERT_TRUE(row < height && col < kWidth)
            << "macroblock " << macroblock << " chroma outside the picture at " << col << ","
            << row;
        ++cover[static_cast<size_t>(row) * kWidth + col];
    };
    for (int i = 0; i < map.macroblocks(); ++i) {
        const Pixel p = pixelAt(map.record(i).block[4]);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                if (GetParam().system == 525) {
                    const int x = p.x + 4 * c;
                    if (x < kWidth) {
                        place(p.y + r, x, i);
                    } else {
                        place(p.y + r + 8, x - 16, i);
                    }
                } else {
                    for (int dy = 0; dy < 2; ++dy) {
                        for (int dx = 0; dx < 2; ++dx) {
                            place(p.y + 2 * r + dy, p.x + 2 * c + dx, i);
                        }
                    }
                }
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool samplePlace = GetParam().system == 625 || x % 4 == 0;
            ASSERT_EQ(cover[static_cast<size_t>(y) * kWidth + x], samplePlace ? 1 : 0)
                << "chroma place " << x << "," << y;
        }
    }
}

TEST_P(MapFileTest, DcValuesFillDistinctPreviewSlotsOfTheirBlocks) {
    ASSERT_EQ(map.byteCount(), GetParam().bytes);
    std::vector<bool> used(kPreviewBytes, false);
    for (int i = 0; i < map.macroblocks(); ++i) {
        const Record r = map.record(i);
        for (int b = 0; b < 6; ++b) {
            const int32_t v = r.dc[b];
            ASSERT_TRUE(v >= 0 && v < kPreviewBytes) << "macroblock " << i << " block " << b;
            ASSERT_FALSE(used[static_cast<size_t>(v)])
                << "slot " << v << " reused by macroblock " << i << " block " << b;
            used[static_cast<size_t>(v)] = true;
        }
        auto slot = [](int32_t position, int component) {
            const Pixel p = pixelAt(position);
            return (p.y / 8) * kPreviewStride + (p.x / 8) * 4 + component;
        };
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(r.dc[b], slot(r.block[b], 0)) << "Y" << b << " of macroblock " << i;
        }
        EXPECT_EQ(r.dc[4], slot(r.block[0], 2)) << "Cr of macroblock " << i;
        EXPECT_EQ(r.dc[5], slot(r.block[0], 1)) << "Cb of macroblock " << i;
    }
}

// Macroblocks placed by hand. Macroblock m of a segment sits in superblock
// row (s + (2, 6, 8, 0, 4)[m]) mod S and superblock column (2, 1, 3, 0, 4)[m];
// superblock rows are 48 lines tall.
struct HandPlaced {
    const char* file;
    int s;
    int k;
    int m;
    int x;
    int y;
    const char* why;
};

const HandPlaced kHandPlaced[] = {
    // Sequence 0, segment 0: the first macroblock of five superblocks.
    // 625 superblock columns start at 144j.
    {"DV_PAL.map", 0, 0, 0, 288, 96, "superblock row 2, column 2"},
    {"DV_PAL.map", 0, 0, 1, 144, 288, "superblock row 6, column 1"},
    {"DV_PAL.map", 0, 0, 2, 432, 384, "superblock row 8, column 3"},
    {"DV_PAL.map", 0, 0, 3, 0, 0, "superblock row 0, column 0"},
    {"DV_PAL.map", 0, 0, 4, 576, 192, "superblock row 4, column 4"},
    // 525: column 0 starts at wide column 0, 1 at the lower half of wide
    // column 4 (x 128, row 3 of the superblock), 2 at 9, 3 at the lower
    // half of 13, 4 at 18.
    {"DV_NTSC.map", 0, 0, 0, 288, 96, "superblock row 2, column 2"},
    {"DV_NTSC.map", 0, 0, 1, 128, 312, "superblock row 6, lower half of wide column 4"},
    {"DV_NTSC.map", 0, 0, 2, 416, 408, "superblock row 8, lower half of wide column 13"},
    {"DV_NTSC.map", 0, 0, 3, 0, 0, "superblock row 0, column 0"},
    {"DV_NTSC.map", 0, 0, 4, 576, 192, "superblock row 4, column 4"},
    // Superblock rows wrap around the frame.
    {"DV_PAL.map", 11, 0, 0, 288, 48, "(11 + 2) mod 12 = row 1"},
    {"DV_NTSC.map", 9, 0, 2, 416, 360, "(9 + 8) mod 10 = row 7"},
    // 625: macroblocks go down even macroblock columns, up odd ones.
    {"DV_PAL.map", 0, 2, 3, 0, 32, "column 0, third going down"},
    {"DV_PAL.map", 0, 3, 3, 16, 32, "column 1 starts at the bottom"},
    {"DV_PAL.map", 0, 5, 3, 16, 0, "column 1 ends at the top"},
    {"DV_PAL.map", 0, 26, 3, 128, 32, "column 8 ends at the bottom"},
    // 525: six 8-line rows per wide column, alternating direction.
    {"DV_NTSC.map", 0, 5, 3, 0, 40, "wide column 0 ends at the bottom"},
    {"DV_NTSC.map", 0, 6, 3, 32, 40, "wide column 1 starts at the bottom"},
    {"DV_NTSC.map", 0, 24, 3, 128, 0, "upper half of wide column 4 goes down"},
    {"DV_NTSC.map", 0, 26, 3, 128, 16, "upper half of wide column 4 ends at row 2"},
    {"DV_NTSC.map", 0, 2, 1, 128, 328, "lower half of wide column 4 ends at row 5"},
    {"DV_NTSC.map", 0, 3, 1, 160, 328, "wide column 5 starts at the bottom"},
    {"DV_NTSC.map", 0, 23, 4, 672, 192, "wide column 21 ends at the top"},
    // 525: the three 16x16 macroblocks end superblock column 4.
    {"DV_NTSC.map", 0, 24, 4, 704, 192, "first 16x16 macroblock"},
    {"DV_NTSC.map", 0, 25, 4, 704, 208, "second 16x16 macroblock"},
    {"DV_NTSC.map", 0, 26, 4, 704, 224, "third 16x16 macroblock"},
};

TEST(MapFileHandPlaced, MacroblocksLandWhereTheShufflingPutsThem) {
    for (const HandPlaced& c : kHandPlaced) {
        const MapCase& system = std::string(c.file) == "DV_NTSC.map" ? kMapCases[0] : kMapCases[1];
        const MapData map(system);
        ASSERT_EQ(map.byteCount(), system.bytes);
        const Pixel p = pixelAt(map.record(c.s, c.k, c.m).block[0]);
        EXPECT_TRUE(p.x == c.x && p.y == c.y)
            << c.file << " s " << c.s << " k " << c.k << " m " << c.m << " (" << c.why << "): at "
            << p.x << "," << p.y << ", expected " << c.x << "," << c.y;
    }
}

TEST(MapFileHandPlaced, SquareMacroblockDcSlots) {
    // 525, the 16x16 macroblock at (704, 208): preview rows 26 and 27,
    // pixels 88 and 89, chroma at pixel 88 of row 26.
    const MapData map(kMapCases[0]);
    ASSERT_EQ(map.byteCount(), kMapCases[0].bytes);
    const Record r = map.record(0, 25, 4);
    const std::array<int32_t, 6> expected = {26 * 368 + 88 * 4,     26 * 368 + 89 * 4,
                                             27 * 368 + 88 * 4,     27 * 368 + 89 * 4,
                                             26 * 368 + 88 * 4 + 2, 26 * 368 + 88 * 4 + 1};
    EXPECT_EQ(r.dc, expected);
}

// The generator run as a command: it writes both files complete or fails
// with a non-zero exit, leaving no temporary file behind.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

int runGenerator(const std::string& arguments) {
    const std::string command =
        quoted((fs::path(mapDir()) / "dvmapgen").string()) + " " + arguments + " 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> folderContents(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MapGenerator, WritesBothFilesIntoTheFolderGiven) {
    ASSERT_TRUE(fs::exists(fs::path(mapDir()) / "dvmapgen"));
    TempDir dir;
    ASSERT_EQ(runGenerator(quoted(dir.path().string())), 0);
    EXPECT_EQ(folderContents(dir.path()), (std::vector<std::string>{"DV_NTSC.map", "DV_PAL.map"}));
    for (const MapCase& c : kMapCases) {
        EXPECT_EQ(readBytes(dir.file(c.file)), readBytes(mapDir() + "/" + c.file)) << c.file;
    }
}

TEST(MapGenerator, FailsWithoutAUsableFolder) {
    ASSERT_TRUE(fs::exists(fs::path(mapDir()) / "dvmapgen"));
    TempDir dir;
    EXPECT_NE(runGenerator(""), 0) << "no folder given";
    EXPECT_NE(runGenerator(quoted(dir.file("missing"))), 0) << "folder does not exist";
    EXPECT_FALSE(fs::exists(dir.file("missing")));

    // A folder standing where DV_PAL.map should go: the rename fails and the
    // temporary file is removed; the 525 file, written first, is complete.
    fs::create_directory(dir.file("DV_PAL.map"));
    EXPECT_NE(runGenerator(quoted(dir.path().string())), 0) << "DV_PAL.map is a folder";
    EXPECT_EQ(folderContents(dir.path()), (std::vector<std::string>{"DV_NTSC.map", "DV_PAL.map"}));
    EXPECT_TRUE(fs::is_directory(dir.file("DV_PAL.map")));
    EXPECT_EQ(fs::file_size(dir.file("DV_NTSC.map")), kMapCases[0].bytes);
}

}  // namespace
}  // namespace zeb::test
