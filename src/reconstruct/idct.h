// Inverse zigzag and the fixed-point inverse DCT of DV, in its two modes:
// 8-8 (one 8x8 transform) and 2-4-8 (vertically two 4-point transforms on the
// sum and the difference of the block's fields). The transform also undoes
// the weighting of DV's coefficients.
#pragma once

#include <cstdint>

#include "base/cpu.h"
#include "base/status.h"

namespace zeb {

// raster[8v + h] = scan[Z[v][h]] for mode 0 (8-8) or 1 (2-4-8). Any other
// mode, or a missing array, gives StatusInvalid and writes nothing.
ConvStatus inverseZigzag(const int32_t* scan, int32_t mode, int32_t* raster);

// Transforms raster coefficients into 64 signed pixels, -128..127.
// Mode 0 is 8-8, any other value 2-4-8. Bit-exact: products wrap modulo 2^32.
// Eight lanes at a time where `level` and the processor allow AVX2, else
// inverseDctScalar.
void inverseDct(const int32_t* raster, int32_t mode, int8_t* pixels,
                VectorLevel level = VectorLevel::Avx2);

// The same transform of coefficients laid out by column: columns[8h + v]
// holds C[v][h], so that each horizontal frequency is one vector of the eight
// rows. The block decoder writes its coefficients straight into this order.
void inverseDctColumns(const int32_t* columns, int32_t mode, int8_t* pixels,
                       VectorLevel level = VectorLevel::Avx2);

// The transform one row and one column at a time: the live path where AVX2
// is not available, and the twin the vector transform is compared with.
void inverseDctScalar(const int32_t* raster, int32_t mode, int8_t* pixels);

// The one value of every pixel of a block whose only coefficient is the DC
// (in either mode): each butterfly passes the DC through, scaled by 64 into
// the 16-bit intermediate, and adds zeros.
inline int8_t dcOnlyPixel(int32_t dc) {
    const int32_t intermediate = static_cast<int16_t>(static_cast<uint32_t>(dc) * 64u);
    const int32_t value = intermediate >> 7;
    return static_cast<int8_t>(value < -128 ? -128 : value > 127 ? 127 : value);
}

}  // namespace zeb
