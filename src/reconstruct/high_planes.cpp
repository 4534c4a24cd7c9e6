/*
 * Turns the decoded coefficient blocks of one segment into float samples and places them in a luma
 * plane and two chroma planes. The planes are created cleared, filled by successive segment calls,
 * and finally destroyed with the same heap. For each block, the map position is split into a
 * picture row and column, checked against the plane's bounds, and the transform then writes into
 * the plane. Luma uses the position as it stands, while chroma scales it down according to the
 * line system recorded at creation.
 */
#include "reconstruct/high_planes.h"

#include <cstring>

#include "format/dif_layout.h"
#include "reconstruct/idct_high.h"

namespace zeb {
namespace {

// Dividing by the stride gives the row and the remainder the column: 5900 is row 8, column 12.
constexpr int32_t kMapStride = 736;  // map positions are row x 736 + column
constexpr int32_t kColumns = 720;

ConvStatus allocPlane(Heap& heap, int32_t width, int32_t height, FloatPlane& plane) {
    ConvStatus status = StatusOk;
    plane.samples = allocArray<float>(heap, width * height, &status);
    if (plane.samples == nullptr) {
        return StatusNoMemory;
    }
    std::memset(plane.samples, 0, sizeof(float) * static_cast<size_t>(width) * height);
    plane.width = width;
    plane.height = height;
    plane.stride = width;
    return StatusOk;
}

// Resetting the plane leaves null samples and zero dimensions, so inside() then rejects every
// block.
void freePlane(Heap& heap, FloatPlane& plane) {
    freeBlock(heap, plane.samples);
    plane = FloatPlane{};
}

bool inside(const FloatPlane& plane, int32_t row, int32_t column, int32_t rows, int32_t columns) {
    return row >= 0 && column >= 0 && row + rows <= plane.height && column + columns <= plane.width;
}

// A block of a single value, as the transform gives a DC alone.
void fillBlock(float* out, int32_t stride, float value) {
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            out[y * stride + x] = value;
        }
    }
}

// A DC-only block skips the transform, so its dctMode is not consulted: a DC of 100 with bias 128
// fills the block with 178.
void transformInto(const ColumnBlock& block, float* out, int32_t stride, float bias,
                   VectorLevel level) {
    if (block.dcOnly != 0) {
        fillBlock(out, stride, static_cast<float>(0.5 * block.columns[0] + bias));
    } else {
        inverseDctHigh(block.columns, block.dctMode, out, stride, bias, level);
    }
}

void placeChroma525(const ColumnBlock& block, FloatPlane& plane, int32_t position,
                    VectorLevel level) {
    const int32_t row0 = position / kMapStride;
    const int32_t col0 = position % kMapStride;
    // The last sample column lies 28 picture columns after the first, so a block at column 688
    // ends at 716 and goes straight in, while one at 704 must be folded.
    if (col0 % 4 == 0 && col0 + 4 * 7 < kColumns && inside(plane, row0, col0 / 4, 8, 8)) {
        // Its eight sample columns side by side in the plane: straight there.
        transformInto(block, plane.row(row0) + col0 / 4, plane.stride, 0.0f, level);
        return;
    }
    alignas(32) float values[64];
    transformInto(block, values, 8, 0.0f, level);
    // Sample column c belongs to picture column col0 + 4c; past the right
    // edge, the right-most macroblocks carry their second half 8 rows lower
    // and 16 columns left.
    for (int32_t c = 0; c < 8; ++c) {
        // With col0 = 704, c = 3 stays at 716, but c = 4 reaches 720 and becomes column 704, 8
        // rows down.
        int32_t x = col0 + 4 * c;
        int32_t y = row0;
        if (x >= kColumns) {
            x -= 16;
            y += 8;
        }
        // Bounds are tested for each sample column, so one that falls outside is dropped without
        // losing the others.
        if (x % 4 != 0 || !inside(plane, y, x / 4, 8, 1)) {
            continue;
        }
        for (int32_t r = 0; r < 8; ++r) {
            plane.row(y + r)[x / 4] = values[8 * r + c];
        }
    }
}

void placeChroma625(const ColumnBlock& block, FloatPlane& plane, int32_t position,
                    VectorLevel level) {
    const int32_t row0 = position / kMapStride;
    const int32_t col0 = position % kMapStride;
    // Positions count luma rows and columns, and both are halved here: row 8, column 12 becomes
    // row 4, column 6. Odd values have no chroma sample and are skipped.
    if (row0 % 2 != 0 || col0 % 2 != 0 || !inside(plane, row0 / 2, col0 / 2, 8, 8)) {
        return;
    }
    transformInto(block, plane.row(row0 / 2) + col0 / 2, plane.stride, 0.0f, level);
}

}  // namespace

// Planes already held in the structure are overwritten without being freed, so destroy them first.
ConvStatus createHighPlanes(Heap& heap, DvSystem system, HighPlanes* planes) {
    if (planes == nullptr || (system != kSystem525 && system != kSystem625)) {
        return StatusInvalid;
    }
    *planes = HighPlanes{};
    planes->system = system;
    const bool pal = system == kSystem625;
    const int32_t rows = pal ? 576 : 480;
    const int32_t chromaColumns = pal ? kColumns / 2 : kColumns / 4;
    const int32_t chromaRows = pal ? rows / 2 : rows;
    if (allocPlane(heap, kColumns, rows, planes->luma) != StatusOk ||
        allocPlane(heap, chromaColumns, chromaRows, planes->cb) != StatusOk ||
        allocPlane(heap, chromaColumns, chromaRows, planes->cr) != StatusOk) {
        destroyHighPlanes(heap, *planes);
        return StatusNoMemory;
    }
    return StatusOk;
}

void destroyHighPlanes(Heap& heap, HighPlanes& planes) {
    freePlane(heap, planes.luma);
    freePlane(heap, planes.cb);
    freePlane(heap, planes.cr);
    planes.system = 0;
}

// An invalid mode stops the segment midway, and blocks placed before it stay in the planes.
ConvStatus placeSegmentHigh(const int32_t* positions, HighPlanes& planes,
                            int32_t blocksPerMacroblock, const ColumnBlock* blocks,
                            VectorLevel level) {
    if (positions == nullptr || blocks == nullptr || planes.luma.samples == nullptr ||
        blocksPerMacroblock < 4 || blocksPerMacroblock > kBlocksPerMacroblock) {
        return StatusInvalid;
    }
    const bool pal = planes.system == kSystem625;
    for (int32_t m = 0; m < kMacroblocksPerSegment; ++m) {
        // Both arrays keep six entries per macroblock even when fewer blocks are processed, so
        // macroblock 2 starts at entry 12.
        const ColumnBlock* macroblock = blocks + m * kBlocksPerMacroblock;
        const int32_t* at = positions + m * kBlocksPerMacroblock;
        for (int32_t b = 0; b < blocksPerMacroblock; ++b) {
            const ColumnBlock& block = macroblock[b];
            if (block.dctMode != 0 && block.dctMode != 1) {
                return StatusInvalid;
            }
            // Negative positions must stop here: -4 would split into row 0, column -4, and the
            // 525-line chroma path would still place its later columns.
            if (at[b] < 0) {
                continue;
            }
            if (b < 4) {
                const int32_t row = at[b] / kMapStride;
                const int32_t column = at[b] % kMapStride;
                if (inside(planes.luma, row, column, 8, 8)) {
                    transformInto(block, planes.luma.row(row) + column, planes.luma.stride, 128.0f,
                                  level);
                }
                continue;
            }
            FloatPlane& plane = b == 4 ? planes.cr : planes.cb;
            if (pal) {
                placeChroma625(block, plane, at[b], level);
            } else {
                placeChroma525(block, plane, at[b], level);
            }
        }
    }
    return StatusOk;
}

}  // namespace zeb
