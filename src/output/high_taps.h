// Interpolation taps of the high-quality path: Lanczos-3 weights in float
// for every output position of a one-dimensional resampling, with the
// samples beyond either edge taken as the edge sample.
#pragma once

#include <cstdint>

#include "base/memory.h"

namespace zeb {

// sinc(x) sinc(x / 3) for |x| < 3, else 0.
double lanczos3(double x);

// The taps of one output position: weights[t] applies to input sample
// first + t * step (t < count), all inside 0 .. inputCount - 1; the weights
// sum to 1.
constexpr int32_t kMaxHighTaps = 28;
struct HighTaps {
    int32_t first = 0;
    int32_t count = 0;
    float weights[kMaxHighTaps] = {};
};

// The weights at input coordinate `position` (sample k centred on k) over
// `inputCount` samples that lie `step` apart in memory from sample `base`
// (a field of a frame: base f, step 2). `scale` >= 1 widens the kernel by
// that factor for a narrowing resampling, so that its cut-off follows the
// output spacing (at most 4).
HighTaps tapsAt(double position, int32_t inputCount, double scale = 1.0, int32_t base = 0,
                int32_t step = 1);

// tapsAt, remembering the weights of the positions it was asked for by
// their fraction: positions that differ by whole samples weigh their taps
// by the same differences, so a resampling whose phases repeat (720 to 768
// columns: every 16 outputs) evaluates its kernel once per phase. Its
// answers are tapsAt's to the bit.
class TapMemo {
  public:
    HighTaps at(double position, int32_t inputCount, double scale = 1.0, int32_t base = 0,
                int32_t step = 1);

  private:
    struct Entry {
        bool used = false;
        double fraction;
        double scale;
        int32_t low;  // the first tap's sample less floor(position)
        int32_t count;
        float weights[8];  // positions of more taps are not kept
    };
    static constexpr int32_t kSlotBits = 6;
    static constexpr int32_t kSlots = 1 << kSlotBits;
    static constexpr int32_t kProbes = 4;
    Entry slots_[kSlots];
};

// tapsAt for positions origin + i * increment, i = 0 .. outputCount - 1, in
// a table from `heap` (freeBlock releases it); null when it cannot be had.
[[nodiscard]] HighTaps* makeTapTable(Heap& heap, int32_t outputCount, double origin,
                                     double increment, int32_t inputCount, double scale = 1.0,
                                     int32_t base = 0, int32_t step = 1);

}  // namespace zeb
