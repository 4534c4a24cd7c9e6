#include "format/block_map.h"

#include <cstring>

namespace zeb {
namespace {

constexpr int32_t kStride = kPlaneRowBytes;  // 736
constexpr int32_t kPictureWidth = 720;
constexpr int32_t kRightColumn = 704;                 // first column of 525's 16 x 16 macroblocks
constexpr int32_t kPreviewWidth = kPictureWidth / 8;  // 90 pixels

int32_t readValue(const uint8_t* bytes) {
    const uint32_t v = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                       (static_cast<uint32_t>(bytes[2]) << 16) |
                       (static_cast<uint32_t>(bytes[3]) << 24);
    return static_cast<int32_t>(v);
}

int32_t sequencesOf(DvSystem system) {
    return system == kSystem525 ? 10 : system == kSystem625 ? 12 : 0;
}

int32_t pictureHeight(DvSystem system) {
    return system == kSystem525 ? 480 : 576;
}

// A grid of cells each of which must be covered exactly once.
class CoverGrid {
  public:
    CoverGrid(int32_t columns, int32_t rows) : columns_(columns), rows_(rows) {
        std::memset(cells_, 0, sizeof cells_);
    }
    // Marks the cell; false when it lies outside or was marked before.
    bool mark(int32_t column, int32_t row) {
        if (column < 0 || column >= columns_ || row < 0 || row >= rows_) {
            return false;
        }
        uint8_t& cell = cells_[row * columns_ + column];
        if (cell != 0) {
            return false;
        }
        cell = 1;
        ++marked_;
        return true;
    }
    bool full() const { return marked_ == columns_ * rows_; }

  private:
    int32_t columns_;
    int32_t rows_;
    int32_t marked_ = 0;
    uint8_t cells_[kPreviewWidth * kPreviewRows];  // 90 x 72 cells at most
};

// Column and row offsets of Y1..Y3 from Y0, in cells (8 x 8 picture blocks
// or preview pixels), for a 32 x 8 and a 16 x 16 macroblock.
constexpr int32_t kWideOffsets[4][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
constexpr int32_t kSquareOffsets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// Whether a macroblock whose Y0 is at cell (column, row) may be a 32 x 8
// (wide) one or must be 16 x 16, and whether its corner fits its system.
bool macroblockShape(DvSystem system, int32_t column, int32_t row, bool* wide) {
    if (system == kSystem525) {
        if (column * 8 == kRightColumn) {
            *wide = false;
            return row % 2 == 0;
        }
        *wide = true;
        return column % 4 == 0;
    }
    *wide = false;
    return column % 2 == 0 && row % 2 == 0;
}

// Checks the six values of one macroblock against `grid`, given how a value
// turns into a cell (column, row) and which component it must address.
template <class CellOf>
bool checkMacroblock(DvSystem system, const int32_t* values, CoverGrid& grid, CellOf cellOf) {
    int32_t column0 = 0;
    int32_t row0 = 0;
    if (!cellOf(values[0], 0, &column0, &row0)) {
        return false;
    }
    bool wide = false;
    if (!macroblockShape(system, column0, row0, &wide)) {
        return false;
    }
    const int32_t(*offsets)[2] = wide ? kWideOffsets : kSquareOffsets;
    for (int32_t b = 0; b < 4; ++b) {
        int32_t column = 0;
        int32_t row = 0;
        if (!cellOf(values[b], 0, &column, &row) || column != column0 + offsets[b][0] ||
            row != row0 + offsets[b][1] || !grid.mark(column, row)) {
            return false;
        }
    }
    // Cr (component 2 in the preview) and Cb (component 1) at Y0's cell.
    for (int32_t b = 4; b < kMapValuesPerMacroblock; ++b) {
        int32_t column = 0;
        int32_t row = 0;
        if (!cellOf(values[b], b == 4 ? 2 : 1, &column, &row) || column != column0 || row != row0) {
            return false;
        }
    }
    return true;
}

}  // namespace

const char* mapFileName(DvSystem system) {
    return system == kSystem525 ? "DV_NTSC.map" : "DV_PAL.map";
}

int32_t mapFileBytes(DvSystem system) {
    return 2 * sequencesOf(system) * kMacroblocksPerSequence * kMapValuesPerMacroblock * 4;
}

ConvStatus parseBlockMap(DvSystem system, const uint8_t* bytes, int64_t size, BlockMap* map,
                         const char** reason) {
    const auto refuse = [&](const char* why) {
        if (reason != nullptr) {
            *reason = why;
        }
        if (map != nullptr) {
            map->macroblockCount = 0;
        }
        return StatusInvalid;
    };
    if (map == nullptr || sequencesOf(system) == 0) {
        return refuse("no map or no line system");
    }
    if (bytes == nullptr || size != mapFileBytes(system)) {
        return refuse("wrong size");
    }
    map->system = system;
    const int32_t macroblocks = sequencesOf(system) * kMacroblocksPerSequence;
    const int32_t values = macroblocks * kMapValuesPerMacroblock;
    for (int32_t i = 0; i < values; ++i) {
        map->blockPositions[i] = readValue(bytes + 4 * i);
        map->dcPositions[i] = readValue(bytes + 4 * (values + i));
    }

    const int32_t height = pictureHeight(system);
    // Block section: cells are the 8 x 8 blocks of the visible picture. Cr and
    // Cb name the plane offset of Y0 (component 0).
    CoverGrid blocks(kPictureWidth / 8, height / 8);
    const auto blockCell = [&](int32_t value, int32_t /*component*/, int32_t* column,
                               int32_t* row) {
        if (value < 0 || value >= height * kStride) {
            return false;
        }
        const int32_t x = value % kStride;
        const int32_t y = value / kStride;
        if (x % 8 != 0 || y % 8 != 0 || x + 8 > kPictureWidth) {
            return false;
        }
        *column = x / 8;
        *row = y / 8;
        return true;
    };
    // DC section: cells are the pixels of the preview's coded part.
    CoverGrid pixels(kPreviewWidth, height / 8);
    const auto dcCell = [&](int32_t value, int32_t component, int32_t* column, int32_t* row) {
        if (value < 0 || value >= kPreviewPictureBytes || value % kPreviewPixelBytes != component) {
            return false;
        }
        *column = value % kPreviewRowBytes / kPreviewPixelBytes;
        *row = value / kPreviewRowBytes;
        return *column < kPreviewWidth && *row < height / 8;
    };
    for (int32_t m = 0; m < macroblocks; ++m) {
        const int32_t first = m * kMapValuesPerMacroblock;
        if (!checkMacroblock(system, map->blockPositions + first, blocks, blockCell)) {
            return refuse("a block position lies outside its place");
        }
        if (!checkMacroblock(system, map->dcPositions + first, pixels, dcCell)) {
            return refuse("a DC position lies outside its place");
        }
    }
    if (!blocks.full() || !pixels.full()) {
        return refuse("the positions do not cover the picture");
    }
    map->macroblockCount = macroblocks;
    return StatusOk;
}

}  // namespace zeb
