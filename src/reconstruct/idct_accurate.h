// The inverse DCT of DV evaluated in double precision: the transform that the
// fixed-point one of idct.h approximates, with DV's coefficient weighting
// undone exactly and no rounding on the way. Both modes are separable: a
// vertical pass (8-8: one eight-point transform; 2-4-8: four-point
// transforms of the sum and the difference field, even rows their sum, odd
// rows their difference) and an eight-point horizontal pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cpu.h"

namespace zeb {

// DV's weight of frequency u of an eight-point transform (w(0) = 1,
// w(4) = 7/8, ...). A coefficient C(v, h) of a block is the DCT coefficient
// times w(v) w(h) / 2 (w(2v') for the rows v' of either field of a 2-4-8
// block), the DC times 1/4.
double dvWeight(int32_t frequency);

// Transforms one block of weighted coefficients in column order
// (columns[8h + v] = C(v, h), as ColumnBlock holds them; mode 0 is 8-8, any
// other value 2-4-8) into 64 values: out[y * stride + x] = pixel + bias,
// where a block of DC alone gives DC / 2 everywhere. The float results are
// the double sums rounded once. Every vector level gives the same values.
void inverseDctAccurate(const int32_t* columns, int32_t mode, float* out, ptrdiff_t stride,
                        float bias, VectorLevel level = VectorLevel::Avx2);

// The same transform with double results, out[8y + x], no bias.
void inverseDctAccurateDouble(const int32_t* columns, int32_t mode, double* out);

}  // namespace zeb
