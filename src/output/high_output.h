// The high-quality output path: the float planes of an float-decoded
// frame rebuilt into a picture. Luma and chroma are resampled straight to
// the output columns, chroma from where its siting puts its samples
// (Lanczos-3 in one step from the coded samples; lines within each field
// first in 625 lines), optionally from a local linear model of chroma on
// luma; then BT.601 in float, rounded once to 8 bits. Eight rows at a time
// go through the band kernels of high_band.h.
#pragma once

#include <cstdint>

#include "base/cpu.h"
#include "base/memory.h"
#include "base/status.h"
#include "base/workers.h"
#include "output/high_band.h"
#include "output/high_options.h"
#include "output/high_taps.h"
#include "output/picture_sink.h"
#include "reconstruct/high_planes.h"

namespace zeb {

// Studio-range BT.601 Y, Cb, Cr (chroma signed) to R, G, B in 0..255 units,
// unrounded and unclamped.
void highYccToRgb(float y, float cb, float cr, float* rgb);

// The siting of the coded chroma samples. chromaColumn: the chroma sample
// coordinate (sample c centred on c) of picture column x (column c's centre
// on c). chromaLine: the picture line of coded chroma row `row` of Cr (cr)
// or Cb; 525 lines: the row itself. chromaLineTaps: the coded rows and
// weights that give the plane at picture line `line` (one row, weight 1, in
// 525 lines); `memo`, when given, keeps the weights of earlier calls.
double chromaColumn(DvSystem system, ChromaSiting siting, double x);
double chromaLine(DvSystem system, ChromaSiting siting, bool cr, int32_t row);
HighTaps chromaLineTaps(DvSystem system, ChromaSiting siting, bool cr, int32_t line,
                        TapMemo* memo = nullptr);

// The band tap tables of the last picture written, kept from `heap` for
// the next picture of the same line system, layout and siting (a
// converter's pictures are mostly all alike); release them before the heap.
struct HighTapCache {
    DvSystem system = 0;
    ChromaSiting siting = ChromaSiting::Dv;
    int32_t width = 0;
    int32_t chromaWidth = 0;
    double origin = 0.0;
    double step = 0.0;
    BandTaps luma;
    BandTaps chroma;
};
void releaseHighTapCache(Heap& heap, HighTapCache& cache);

// Delivers the picture of `planes` (aspect 0 4:3, 1 16:9) to `sink`: first
// its pixel aspect, then begin(), the rows bottom-up in bands of 8, end().
// Returns the first failing step's status (the sink's, StatusNoMemory for a
// work buffer, StatusInvalid for planes of no known system). `layout`, when
// given, receives the layout used. With `workers` of more than one thread
// the bands are made on all of them and the picture delivered whole. Every
// vector level and thread count gives the same bytes. `taps`, when given,
// lends its tables where they fit and keeps this picture's otherwise.
[[nodiscard]] ConvStatus writeHighPicture(const HighPlanes& planes, AspectFlag aspect,
                                          const HighOptions& options, Heap& heap, PictureSink& sink,
                                          VectorLevel level = VectorLevel::Avx2,
                                          HighLayout* layout = nullptr,
                                          WorkerPool* workers = nullptr,
                                          HighTapCache* taps = nullptr);

}  // namespace zeb
