// Row planes: byte images held as a table of separately allocated rows,
// addressed by row or by the linear offset row x rowBytes + column.
#pragma once

#include <cstdint>

#include "base/cpu.h"
#include "base/memory.h"
#include "base/status.h"

namespace zeb {

struct RowPlane {
    uint8_t** rowTable;  // rowCount rows of rowBytes bytes
    int32_t rowBytes;
    int32_t rowCount;
    int32_t totalBytes;  // rowBytes x rowCount
};

// Creates a plane with every byte cleared to zero (so pixels that no block
// reaches read as Y 0 and no colour), or, with `clear` false, with whatever
// its rows' memory held (for a caller that writes or clears every byte
// itself). Returns null with StatusNoMemory when any allocation fails,
// leaving nothing allocated.
[[nodiscard]] RowPlane* createRowPlane(Heap& heap, int32_t rowBytes, int32_t rowCount,
                                       ConvStatus* status, bool clear = true);

// Clears the rectangle of `rows` x `columns` bytes whose top-left byte is at
// (row, column), as far as it lies inside the plane.
void clearPlaneRectangle(RowPlane* plane, int32_t row, int32_t column, int32_t rows,
                         int32_t columns);

// Frees every row, the table and the record; empties the place.
void destroyRowPlane(Heap& heap, RowPlane*& plane);

// Copy bytes in or out at a linear offset. StatusInvalid for a missing
// buffer or a range outside the plane (nothing copied).
ConvStatus writePlaneBytes(RowPlane* plane, int32_t offset, const uint8_t* source, int32_t count);
ConvStatus readPlaneBytes(const RowPlane* plane, int32_t offset, uint8_t* destination,
                          int32_t count);

// Sets bits in one byte. StatusInvalid when the offset lies outside.
ConvStatus orPlaneByte(RowPlane* plane, int32_t offset, uint8_t bits);

// Writes an 8x8 block of signed pixels at the linear offset of its top-left
// pixel, each as pixel + bias modulo 256. A block that would reach outside
// the plane is skipped whole with StatusInvalid.
ConvStatus writeBlock8x8(RowPlane* plane, int32_t position, const int8_t* pixels, int32_t bias);

// Writes one 8x8 chroma block of a 4:1:1 picture at every fourth column;
// samples that fall at column 720 or beyond fold to 8 rows lower, 16 columns
// left (the right-most 16x16 macroblocks of a 525-line picture). Skipped
// whole with StatusInvalid when any sample would fall outside.
// Rows of a block left of the fold are merged into the plane 32 bytes at a
// time (SSE2) where the plane's rows hold those bytes.
ConvStatus writeChromaBlock411(RowPlane* plane, int32_t position, const int8_t* pixels);

// writeChromaBlock411 one sample at a time: the path for folded blocks and
// for processors without SSE2, and the twin the merged rows are compared
// with; both leave every byte alike.
ConvStatus writeChromaBlock411Scalar(RowPlane* plane, int32_t position, const int8_t* pixels);

// Fills the three columns between the 4:1:1 chroma samples of rows 0..479,
// columns 0..719 (step truncated once, then accumulated); columns 717..719
// repeat column 716. A plane of fewer rows is filled as far as it goes; one
// narrower than 720 columns is left alone with StatusInvalid. Eight samples
// per vector (AVX2) or four (SSE2) where `level` and the processor allow it,
// else interpolateChroma411Scalar.
ConvStatus interpolateChroma411(RowPlane* plane, VectorLevel level = VectorLevel::Avx2);

// interpolateChroma411 one column at a time: the live path without SSE2 and
// the twin the vector version is compared with; both leave every byte alike.
ConvStatus interpolateChroma411Scalar(RowPlane* plane);

}  // namespace zeb
