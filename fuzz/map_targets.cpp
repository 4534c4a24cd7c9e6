#include "map_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/block_map.h"
#include "target_support.h"

namespace zeb::fuzz {
namespace {

constexpr int32_t kStride = kPlaneRowBytes;  // 736
constexpr int32_t kWidth = 720;

int32_t valueAt(const uint8_t* bytes, int64_t i) {
    const uint8_t* v = bytes + 4 * i;
    return static_cast<int32_t>(v[0] | (v[1] << 8) | (v[2] << 16) |
                                (static_cast<uint32_t>(v[3]) << 24));
}

// Marks that must each be set exactly once.
class Canvas {
  public:
    Canvas(int32_t columns, int32_t rows)
        : columns_(columns), rows_(rows), marks_(static_cast<size_t>(columns * rows), 0) {}
    bool paint(int32_t x, int32_t y) {
        if (x < 0 || y < 0 || x >= columns_ || y >= rows_) {
            return false;
        }
        uint8_t& mark = marks_[static_cast<size_t>(y * columns_ + x)];
        if (mark != 0) {
            return false;
        }
        mark = 1;
        ++painted_;
        return true;
    }
    bool covered() const { return painted_ == columns_ * rows_; }

  private:
    int32_t columns_;
    int32_t rows_;
    std::vector<uint8_t> marks_;
    int32_t painted_ = 0;
};

// The picture position (x, y) of the macroblock's Y blocks relative to Y0,
// in pixels, for a 32 x 8 and a 16 x 16 macroblock.
constexpr int32_t kWide[4][2] = {{0, 0}, {8, 0}, {16, 0}, {24, 0}};
constexpr int32_t kSquare[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};

// The block section: the Y blocks on the 8 x 8 grid, each macroblock in its
// shape and on its system's grid, the luma painted pixel block by pixel
// block and the chroma sample by sample where the writers put them, each
// exactly once; Cr and Cb at Y0.
bool blocksSound(DvSystem system, const uint8_t* values, int32_t macroblocks, int32_t height) {
    const bool is525 = system == kSystem525;
    Canvas luma(kWidth / 8, height / 8);  // 8 x 8 blocks
    // 525: every fourth column of every row; 625: 2 x 2 pixels per sample.
    Canvas chroma(is525 ? kWidth / 4 : kWidth / 2, is525 ? height : height / 2);
    for (int32_t m = 0; m < macroblocks; ++m) {
        const int32_t y0 = valueAt(values, 6 * m);
        if (y0 < 0 || y0 >= height * kStride) {
            return false;
        }
        const int32_t x = y0 % kStride;
        const int32_t y = y0 / kStride;
        const bool square = !is525 || x == 704;
        if (x % 8 != 0 || y % 8 != 0) {
            return false;
        }
        if (is525 && !square && x % 32 != 0) {
            return false;
        }
        if (square && (y % 16 != 0 || (!is525 && x % 16 != 0))) {
            return false;
        }
        const int32_t(*shape)[2] = square ? kSquare : kWide;
        for (int32_t b = 0; b < 4; ++b) {
            const int32_t bx = x + shape[b][0];
            const int32_t by = y + shape[b][1];
            if (valueAt(values, 6 * m + b) != by * kStride + bx || bx + 8 > kWidth ||
                by + 8 > height || !luma.paint(bx / 8, by / 8)) {
                return false;
            }
        }
        for (int32_t b = 4; b < 6; ++b) {
            if (valueAt(values, 6 * m + b) != y0) {
                return false;
            }
        }
        // The chroma of the macroblock, as the block writers place it.
        for (int32_t r = 0; r < 8; ++r) {
            for (int32_t c = 0; c < 8; ++c) {
                bool inside = false;
                if (is525) {
                    // Sample column c at x + 4c, or past the right edge 16
                    // columns left and 8 rows lower.
                    const int32_t sx = x + 4 * c;
                    const bool folded = sx >= kWidth;
                    inside = chroma.paint((folded ? sx - 16 : sx) / 4, y + r + (folded ? 8 : 0));
                } else {
                    inside = chroma.paint(x / 2 + c, y / 2 + r);
                }
                if (!inside) {
                    return false;
                }
            }
        }
    }
    return luma.covered() && chroma.covered();
}

// The DC section: every value a byte of the preview work picture (92 x 72
// pixels of Y, Cb, Cr and a spare byte) in the component of its block, the
// Y values painting the coded 90 x (height / 8) pixels once in the
// macroblocks' shapes and grids, Cr and Cb at Y0's pixel.
bool dcSound(DvSystem system, const uint8_t* values, int32_t macroblocks, int32_t height) {
    const bool is525 = system == kSystem525;
    constexpr int32_t kPixelBytes = 4;
    constexpr int32_t kRowBytes = 92 * kPixelBytes;
    Canvas pixels(90, height / 8);
    for (int32_t m = 0; m < macroblocks; ++m) {
        const int32_t y0 = valueAt(values, 6 * m);
        if (y0 < 0 || y0 >= 72 * kRowBytes || y0 % kPixelBytes != 0) {
            return false;
        }
        const int32_t x = y0 % kRowBytes / kPixelBytes;
        const int32_t y = y0 / kRowBytes;
        const bool square = !is525 || x == 88;
        if ((is525 && !square && x % 4 != 0) ||
            (square && (y % 2 != 0 || (!is525 && x % 2 != 0)))) {
            return false;
        }
        for (int32_t b = 0; b < 4; ++b) {
            const int32_t px = x + (square ? kSquare : kWide)[b][0] / 8;
            const int32_t py = y + (square ? kSquare : kWide)[b][1] / 8;
            if (valueAt(values, 6 * m + b) != py * kRowBytes + px * kPixelBytes ||
                !pixels.paint(px, py)) {
                return false;
            }
        }
        // Cr is component 2 of Y0's pixel, Cb component 1.
        if (valueAt(values, 6 * m + 4) != y0 + 2 || valueAt(values, 6 * m + 5) != y0 + 1) {
            return false;
        }
    }
    return pixels.covered();
}

bool mapSound(DvSystem system, const uint8_t* bytes, int64_t size) {
    const int32_t sequences = system == kSystem525 ? 10 : 12;
    const int32_t macroblocks = sequences * kMacroblocksPerSequence;
    const int32_t height = system == kSystem525 ? 480 : 576;
    if (size != 2 * 6 * 4 * static_cast<int64_t>(macroblocks)) {
        return false;
    }
    return blocksSound(system, bytes, macroblocks, height) &&
           dcSound(system, bytes + 6 * 4 * macroblocks, macroblocks, height);
}

}  // namespace

int mapValidator(const uint8_t* data, size_t size) {
    static BlockMap map;
    const DvSystem system = size > 0 && (data[0] & 1) != 0 ? kSystem625 : kSystem525;
    const uint8_t* body = size > 0 ? data + 1 : data;
    const int64_t bodySize = size > 0 ? static_cast<int64_t>(size) - 1 : 0;
    const char* reason = nullptr;
    const bool passed = parseBlockMap(system, body, bodySize, &map, &reason) == StatusOk;
    const bool sound = mapSound(system, body, bodySize);
    if (passed != sound) {
        std::fprintf(stderr, "map_validator: parseBlockMap %s a map that the painting %s\n",
                     passed ? "accepts" : "refuses", sound ? "finds sound" : "finds broken");
        if (!passed) {
            std::fprintf(stderr, "  (its reason: %s)\n", reason != nullptr ? reason : "none");
        }
        std::abort();
    }
    if (!passed) {
        if (reason == nullptr) {
            broken("map_validator", "a map was refused without a reason");
        }
        return 0;
    }
    const int32_t values = map.macroblockCount * kMapValuesPerMacroblock;
    if (map.system != system || map.macroblockCount != static_cast<int32_t>(bodySize / 48)) {
        broken("map_validator", "an accepted map has the wrong system or count");
    }
    for (int32_t i = 0; i < values; ++i) {
        if (map.blockPositions[i] != valueAt(body, i) ||
            map.dcPositions[i] != valueAt(body, values + i)) {
            broken("map_validator", "an accepted map holds other values than its file");
        }
    }
    return 0;
}

}  // namespace zeb::fuzz
