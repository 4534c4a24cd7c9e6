// The inverse DCT of DV evaluated directly in float: the transform that the
// fixed-point one of idct.h approximates, with DV's coefficient weighting
// undone by the basis tables and no rounding to whole levels on the way.
// Both modes are separable: a vertical pass (8-8: one eight-point
// transform; 2-4-8: four-point transforms of the sum and the difference
// field, even rows their sum, odd rows their difference) and an eight-point
// horizontal pass. With float's 24-bit mantissa a pixel of a block as DV
// carries it stays within about 1e-3 of a level of the exact value, far
// inside IEEE 1180's bounds, and the planes that follow are float anyway.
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
// where a block of DC alone gives DC / 2 everywhere. Every vector level
// gives the same values.
void inverseDctHigh(const int32_t* columns, int32_t mode, float* out, ptrdiff_t stride, float bias,
                    VectorLevel level = VectorLevel::Avx2);

}  // namespace zeb
