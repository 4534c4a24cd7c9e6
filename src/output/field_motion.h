// Block motion between the fields of a frame and the same fields of the
// frames just before and after it in a stream.
//
// The two fields of a DV frame are a field apart in time, the same field of
// two frames a frame apart: each field is matched with the same field of a
// neighbour, never with the other one, so the vertical offset of the fields
// never reads as motion. Blocks of 16 x 8 field samples are matched at
// half-sample precision, starting from the motion of the whole field and
// from the blocks already found around them. One motion serves both users:
// the averaging of a still with its neighbours (high_temporal.h) and the
// rebuild of the missing field of an interlaced still (high_deinterlace.h),
// which halves it for the fields one field away.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/cpu.h"
#include "base/memory.h"
#include "base/status.h"
#include "reconstruct/high_planes.h"

namespace zeb {

// The frames before and after the one being made in a stream, decoded the
// same way; either may be null. A neighbour of another system or size is
// left out.
struct HighNeighbours {
    const HighPlanes* previous = nullptr;
    const HighPlanes* next = nullptr;
};

// A block's motion in half samples of the field (luma columns across, field
// rows down): its picture lies at (x + hx / 2, y + hy / 2) of the
// neighbour's field.
struct MotionVector {
    int32_t hx = 0;
    int32_t hy = 0;
};

constexpr int32_t kMotionBlockWidth = 16;
constexpr int32_t kMotionBlockHeight = 8;  // field rows
// The blocks of the largest field: 720 / 16 across, 288 / 8 down.
constexpr int32_t kMaxMotionBlocks = 45 * 36;

// The motion of one field to one neighbour's field, block by block (row by
// row of blocks); `weights` 1 where the block's match lies within the
// noise, 0 where it has none (all 0 for a neighbour of another shot).
struct BlockMotion {
    MotionVector* vectors = nullptr;
    float* weights = nullptr;
    int32_t across = 0;
    int32_t down = 0;

    bool found() const { return vectors != nullptr && across > 0 && down > 0; }
    // The block holding field sample (x, y), edges included.
    int32_t blockAt(int32_t x, int32_t y) const {
        const int32_t bx = std::min(x / kMotionBlockWidth, across - 1);
        const int32_t by = std::min(y / kMotionBlockHeight, down - 1);
        return by * across + bx;
    }
};

// The motion of each field of a frame: `motion[parity][0]` to the previous
// frame's field of that parity, `[parity][1]` to the next one's (not found
// where the neighbour is missing or does not fit, or the parity was not
// asked for), and the luma noise measured in each field (the standard
// deviation, in levels).
struct FieldMotion {
    BlockMotion motion[2][2];
    float lumaNoise[2] = {0.0f, 0.0f};
};

// One field of a plane: rows parity, parity + 2, ...
struct Field {
    const float* samples = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int64_t stride = 0;  // between the field's rows
    // Samples readable this far beyond every edge, each the edge sample
    // repeated (a padded copy of the field); 0 for a plane's own rows.
    int32_t margin = 0;

    float at(int32_t x, int32_t y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return samples[y * stride + x];
    }
    // Bilinear at (x + hx / 2, y + hy / 2).
    float atHalf(int32_t x, int32_t y, int32_t hx, int32_t hy) const {
        const int32_t x0 = x + (hx >> 1);
        const int32_t y0 = y + (hy >> 1);
        const bool halfX = (hx & 1) != 0;
        const bool halfY = (hy & 1) != 0;
        if (!halfX && !halfY) {
            return at(x0, y0);
        }
        if (!halfY) {
            return 0.5f * (at(x0, y0) + at(x0 + 1, y0));
        }
        if (!halfX) {
            return 0.5f * (at(x0, y0) + at(x0, y0 + 1));
        }
        return 0.25f * (at(x0, y0) + at(x0 + 1, y0) + at(x0, y0 + 1) + at(x0 + 1, y0 + 1));
    }
};

Field fieldOf(const FloatPlane& plane, int32_t parity);

// The noise of a field: the median of the absolute differences of
// horizontally adjacent samples (which the flat areas of a picture rule),
// as the standard deviation of the white noise that gives it.
float fieldNoise(const Field& field);

// Whether `neighbour` can lend its luma fields to `planes`: there, of the
// same system and size.
bool lendsFields(const HighPlanes* neighbour, const HighPlanes& planes);

// The motion of the fields of `planes` asked for in `parities` (bit 0 the
// even lines' field, bit 1 the odd lines') to each neighbour that lends its
// fields, into `motion`, whose buffers come from `heap`
// (releaseFieldMotion gives them back). The block match runs its widest
// kernel up to `level`, to the same vectors. StatusNoMemory, with nothing
// held, when the buffers cannot be had.
[[nodiscard]] ConvStatus findFieldMotion(Heap& heap, const HighPlanes& planes,
                                         const HighNeighbours& neighbours, int32_t parities,
                                         VectorLevel level, FieldMotion* motion);
void releaseFieldMotion(Heap& heap, FieldMotion& motion);

// The mean absolute difference of the block of `current` at field sample
// (x, y) (16 x 8, or what of it lies in the field) and the neighbour's
// picture moved by `v`; `bias`, when given, receives the mean of the
// signed differences. The AVX2 kernel gives the scalar one's value to a
// rounding of the float sums.
float blockDifference(const Field& current, const Field& neighbour, int32_t x, int32_t y,
                      MotionVector v, float* bias, VectorLevel level);

}  // namespace zeb
