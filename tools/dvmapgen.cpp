// dvmapgen: writes the macroblock map files "DV_NTSC.map" (525 lines) and
// "DV_PAL.map" (625 lines) into the folder given on the command line.
//
// Each file is a run of int32 little-endian values in two sections, both in
// decoding order (DIF sequence, video segment 0..26, macroblock 0..4 of the
// segment) with six values per macroblock for Y0, Y1, Y2, Y3, Cr, Cb:
// - block section: the offset (row * 736 + column) in a 576 x 736 plane of
//   each Y block's top-left pixel; Cr and Cb both hold the macroblock's
//   top-left luma pixel;
// - DC section: the byte offset (row * 368 + pixel * 4 + component) in the
//   72 x 92 x 4-byte preview picture where that block's DC byte goes, one
//   preview pixel per 8x8 luma block; component 0 for Y, 2 for Cr, 1 for Cb.
//
// The positions follow DV's shuffling: the five macroblocks of a video
// segment come from five superblocks spread over the picture, so that a
// damaged segment costs scattered macroblocks rather than one area.
//
// Standalone on purpose: the library reads these files, so the generator
// must not depend on it.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kPlaneStride = 736;    // bytes per row of a decoder plane
constexpr int kPictureWidth = 720;   // visible luma columns
constexpr int kPreviewStride = 368;  // bytes per row of the preview picture (92 pixels x 4)
constexpr int kPreviewBytes = 72 * kPreviewStride;
constexpr int kSegmentsPerSequence = 27;
constexpr int kMacroblocksPerSegment = 5;
constexpr int kSuperblockHeight = 48;  // picture rows per superblock row

// For macroblock m of a video segment: how many superblock rows below the
// DIF sequence number its superblock lies, and in which superblock column.
constexpr std::array<int, kMacroblocksPerSegment> kRowOffset = {2, 6, 8, 0, 4};
constexpr std::array<int, kMacroblocksPerSegment> kSuperblockColumn = {2, 1, 3, 0, 4};

enum class MacroblockShape {
    Wide,    // 32 x 8, four Y blocks side by side (525 lines, x < 704)
    Square,  // 16 x 16, Y blocks two by two
};

struct Macroblock {
    int x;  // top-left luma pixel
    int y;
    MacroblockShape shape;
};

struct Point {
    int x;
    int y;
};

struct LineSystem {
    const char* fileName;
    int sequences;  // DIF sequences per frame, also the number of superblock rows
    int height;     // visible luma rows
    // Macroblock n (0..26) of the superblock at superblock row and column.
    Macroblock (*inSuperblock)(int row, int column, int n);
};

// 625 lines: a superblock is 9 x 3 macroblocks of 16 x 16 (144 x 48 pixels).
// Its macroblocks run down the even macroblock columns and up the odd ones.
Macroblock inSuperblock625(int row, int column, int n) {
    const int mbColumn = n / 3;
    const int step = n % 3;
    const int mbRow = (mbColumn % 2 == 0) ? step : 2 - step;
    return {column * 144 + mbColumn * 16, row * kSuperblockHeight + mbRow * 16,
            MacroblockShape::Square};
}

// 525 lines: 22 columns of 32 x 8 macroblocks (x = 0..703) and a right-most
// column of 16 x 16 ones (x = 704..719). A superblock is six 8-line rows tall
// and holds 27 macroblocks: 4.5 wide columns in superblock columns 0..3 (the
// half column, three macroblocks, shared between columns 0 and 1, and between
// 2 and 3), and in column 4 four wide columns plus three square macroblocks.
// Macroblocks run down the even columns of a superblock and up the odd ones,
// the first (possibly half) column counting as column 0.
Macroblock inSuperblock525(int row, int column, int n) {
    // The wide column c each superblock column starts with. In columns 1 and 3
    // it is the lower half of a column shared with the left neighbour, so
    // their macroblocks are counted from 3 there, as if the upper half of
    // that column were their own.
    constexpr std::array<int, 5> kFirstColumn = {0, 4, 9, 13, 18};
    const int top = row * kSuperblockHeight;
    if (column == 4 && n >= 24) {
        return {704, top + (n - 24) * 16, MacroblockShape::Square};
    }
    const int shifted = (column == 1 || column == 3) ? n + 3 : n;
    const int localColumn = shifted / 6;
    const int step = shifted % 6;
    const int mbRow = (localColumn % 2 == 0) ? step : 5 - step;
    return {(kFirstColumn[column] + localColumn) * 32, top + mbRow * 8, MacroblockShape::Wide};
}

constexpr LineSystem k525 = {"DV_NTSC.map", 10, 480, inSuperblock525};
constexpr LineSystem k625 = {"DV_PAL.map", 12, 576, inSuperblock625};

// Macroblock m of video segment k in DIF sequence s is macroblock k of one
// superblock of its own superblock column, the rows of the five spread
// through the frame by the sequence number.
Macroblock macroblockAt(const LineSystem& system, int s, int k, int m) {
    const int row = (s + kRowOffset[m]) % system.sequences;
    return system.inSuperblock(row, kSuperblockColumn[m], k);
}

// Top-left pixels of Y0..Y3.
std::array<Point, 4> lumaBlocks(const Macroblock& mb) {
    if (mb.shape == MacroblockShape::Wide) {
        return {{{mb.x, mb.y}, {mb.x + 8, mb.y}, {mb.x + 16, mb.y}, {mb.x + 24, mb.y}}};
    }
    return {{{mb.x, mb.y}, {mb.x + 8, mb.y}, {mb.x, mb.y + 8}, {mb.x + 8, mb.y + 8}}};
}

int planeOffset(Point p) {
    return p.y * kPlaneStride + p.x;
}

// Preview byte for the block whose top-left luma pixel is p.
int previewOffset(Point p, int component) {
    return (p.y / 8) * kPreviewStride + (p.x / 8) * 4 + component;
}

struct MapFile {
    std::vector<int32_t> blocks;
    std::vector<int32_t> dc;
};

MapFile buildMap(const LineSystem& system) {
    MapFile map;
    for (int s = 0; s < system.sequences; ++s) {
        for (int k = 0; k < kSegmentsPerSequence; ++k) {
            for (int m = 0; m < kMacroblocksPerSegment; ++m) {
                const Macroblock mb = macroblockAt(system, s, k, m);
                const Point origin = {mb.x, mb.y};
                for (const Point& p : lumaBlocks(mb)) {
                    map.blocks.push_back(planeOffset(p));
                    map.dc.push_back(previewOffset(p, 0));
                }
                map.blocks.push_back(planeOffset(origin));  // Cr
                map.blocks.push_back(planeOffset(origin));  // Cb
                map.dc.push_back(previewOffset(origin, 2));
                map.dc.push_back(previewOffset(origin, 1));
            }
        }
    }
    return map;
}

bool fail(const LineSystem& system, const std::string& message) {
    std::fprintf(stderr, "dvmapgen: %s: %s\n", system.fileName, message.c_str());
    return false;
}

// The Y blocks must cover every visible luma pixel exactly once and the DC
// values must land on distinct bytes of the preview picture; anything else
// means the placement above is wrong, and no file is written.
bool checkMap(const LineSystem& system, const MapFile& map) {
    const size_t macroblocks =
        static_cast<size_t>(system.sequences) * kSegmentsPerSequence * kMacroblocksPerSegment;
    if (macroblocks * 6 != map.blocks.size() || map.blocks.size() != map.dc.size()) {
        return fail(system, "wrong number of values");
    }
    if (macroblocks * 16 * 16 != static_cast<size_t>(kPictureWidth) * system.height) {
        return fail(system, "macroblock count does not match the picture area");
    }
    std::vector<int> cover(static_cast<size_t>(kPictureWidth) * system.height, 0);
    for (size_t i = 0; i < map.blocks.size(); ++i) {
        if (i % 6 >= 4) {
            continue;
        }
        const int x = map.blocks[i] % kPlaneStride;
        const int y = map.blocks[i] / kPlaneStride;
        if (x < 0 || x + 8 > kPictureWidth || y < 0 || y + 8 > system.height) {
            return fail(system, "Y block at " + std::to_string(x) + "," + std::to_string(y) +
                                    " outside the picture");
        }
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                ++cover[static_cast<size_t>(y + r) * kPictureWidth + x + c];
            }
        }
    }
    for (size_t i = 0; i < cover.size(); ++i) {
        if (cover[i] != 1) {
            return fail(system, "pixel " + std::to_string(i % kPictureWidth) + "," +
                                    std::to_string(i / kPictureWidth) + " covered " +
                                    std::to_string(cover[i]) + " times");
        }
    }
    std::vector<bool> used(kPreviewBytes, false);
    for (int32_t v : map.dc) {
        if (v < 0 || v >= kPreviewBytes || used[static_cast<size_t>(v)]) {
            return fail(system, "DC value " + std::to_string(v) + " outside or reused");
        }
        used[static_cast<size_t>(v)] = true;
    }
    return true;
}

std::vector<uint8_t> serialise(const MapFile& map) {
    std::vector<uint8_t> bytes;
    bytes.reserve((map.blocks.size() + map.dc.size()) * 4);
    for (const std::vector<int32_t>* section : {&map.blocks, &map.dc}) {
        for (int32_t v : *section) {
            const auto u = static_cast<uint32_t>(v);
            for (int shift = 0; shift < 32; shift += 8) {
                bytes.push_back(static_cast<uint8_t>(u >> shift));
            }
        }
    }
    return bytes;
}

// Writes under a temporary name and renames, so a reader never sees a
// partial map file.
bool writeAtomically(const fs::path& target, const std::vector<uint8_t>& bytes) {
    fs::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            std::fprintf(stderr, "dvmapgen: cannot write %s\n", temporary.string().c_str());
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        std::fprintf(stderr, "dvmapgen: cannot rename %s: %s\n", temporary.string().c_str(),
                     ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dvmapgen <output folder>\n");
        return 2;
    }
    const fs::path folder = argv[1];
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::fprintf(stderr, "dvmapgen: %s is not a folder\n", argv[1]);
        return 1;
    }

    // Both maps are built and checked before either is written.
    const std::array<const LineSystem*, 2> systems = {&k525, &k625};
    std::array<std::vector<uint8_t>, 2> files;
    for (size_t i = 0; i < systems.size(); ++i) {
        const MapFile map = buildMap(*systems[i]);
        if (!checkMap(*systems[i], map)) {
            return 1;
        }
        files[i] = serialise(map);
    }
    for (size_t i = 0; i < systems.size(); ++i) {
        if (!writeAtomically(folder / systems[i]->fileName, files[i])) {
            return 1;
        }
    }
    return 0;
}
