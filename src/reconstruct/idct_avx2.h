// The AVX2 inverse DCT behind inverseDct. Only to be called when the
// processor has AVX2 (processorVectorLevel() is VectorLevel::Avx2).
#pragma once

#include <cstdint>

namespace zeb {

// columns[8h + v] = C[v][h]; pixels[8y + x] as inverseDctScalar gives them.
void inverseDctColumnsAvx2(const int32_t* columns, int32_t mode, int8_t* pixels);

// inverseDctColumnsAvx2 without its short way for a block that holds a DC
// alone, for the placement, which fills such blocks (dcOnly) itself: a
// block that holds AC coefficients saves the test, and one whose AC
// coefficients are all zero still gets the same pixels.
void inverseDctColumnsAvx2Coded(const int32_t* columns, int32_t mode, int8_t* pixels);

// The same from raster order (raster[8v + h] = C[v][h]).
void inverseDctRasterAvx2(const int32_t* raster, int32_t mode, int8_t* pixels);

}  // namespace zeb
