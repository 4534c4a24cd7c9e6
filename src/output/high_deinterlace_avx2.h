// The per-sample part of rebuilding a line of an interlaced still from the
// fields around it and from space (high_deinterlace.h), on rows prepared
// beforehand, with its AVX2 twin. The AVX2 kernel is only to be called
// where the processor has AVX2.
#pragma once

#include <cstdint>

#include "base/cpu.h"

namespace zeb {

// Motion between fields of one parity: levels of mean difference over three
// pixels that DV's quantisation noise of a still picture stays below, and
// the soft band above them where the rebuilt value takes over (chosen on
// the sequences of the quality benchmark: 1.5 gains a few hundredths of a
// dB more there, 3 loses a tenth; 2 keeps a margin for noisier material).
constexpr float kMotionThreshold = 2.0f;
constexpr float kMotionBand = 6.0f;
// How many times better than space time must predict to get half the say
// (chosen on the pan, zoom and moving-object sequences of the quality
// benchmark: motion of a few pixels a field makes time a poor guess).
constexpr float kTimeDistrust = 3.0f;
// Errors below a level are noise: neither way is told apart there.
constexpr float kPredictionNoise = 1.0f;

// The rows one rebuilt line is made from, each `width` samples: the
// absolute differences whose means over three samples (the edge samples
// repeated) say how the fields around differ and how well time and space
// predict the kept lines beside the line, and the values mixed.
struct FieldsAroundRows {
    const float* across = nullptr;   // the fields a field before and after (0 without both)
    const float* kept[4] = {};       // the kept field against the kept parity of each frame around
    const float* time[2] = {};       // the kept lines above and below against time's guess
    const float* space[2] = {};      // the same against space's
    const float* timed = nullptr;    // time's value of the rebuilt line
    const float* spatial = nullptr;  // space's
};

// Samples x0 .. x1 - 1 of the line: the value into `out`, how far it
// replaces the woven one into `weight`, the part of time in it into
// `share`.
void mixFieldsAround(const FieldsAroundRows& rows, int32_t width, int32_t x0, int32_t x1,
                     float* out, float* weight, float* share);

// Pixels either way along an edge that the spatial line follows.
constexpr int32_t kMaxDirection = 2;

// The edge-directed spatial value of a rebuilt line (high_deinterlace.h)
// from the kept lines three and one above it and one and three below it,
// samples x0 .. x1 - 1 of a line `width` samples wide, into `out`.
void interpolateRun(const float* above2, const float* above, const float* below,
                    const float* below2, int32_t width, int32_t x0, int32_t x1, float* out);

// Samples i0 .. n - 1 of a field's rows read between its samples with
// separable cubic taps: out[i] the sum over the four rows from `first` on
// (`stride` apart) of wy[r] times the sum of wx[t] times row[i + t], rows of
// weight 0 left out.
void cubicRows(const float* first, int64_t stride, const float* wx, const float* wy, int32_t i0,
               int32_t n, float* out);

#if defined(ZEB_AVX2)
// cubicRows from 0, to the bit.
void cubicRowsAvx2(const float* first, int64_t stride, const float* wx, const float* wy, int32_t n,
                   float* out);
// interpolateRun over the whole line, to the bit.
void interpolateLineAvx2(const float* above2, const float* above, const float* below,
                         const float* below2, int32_t width, float* out);
// mixFieldsAround over the whole line, to the bit.
void mixFieldsAroundAvx2(const FieldsAroundRows& rows, int32_t width, float* out, float* weight,
                         float* share);
#endif

}  // namespace zeb
