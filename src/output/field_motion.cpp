#include "output/field_motion.h"

#include <cmath>

#include "output/field_motion_avx2.h"

namespace zeb {
namespace {

// Motion vectors in half samples of the field.
constexpr int32_t kSearchHalves = 64;  // 32 samples either way at most
// A block whose best match still differs by this many times the noise on
// average (two samples of noise s differ by 1.13 s on average), or whose
// differences lean to one side by this many times the noise (a brighter or
// darker picture), has no match.
constexpr float kBlockMismatch = 2.0f;
constexpr float kBlockBias = 0.75f;
// A candidate within this many times the noise needs no search at whole
// samples around it.
constexpr float kGoodMatch = 1.4f;
// Blocks move at most this far (half samples) from the motion of the whole
// field or from rest: what moves faster keeps no match rather than risk one
// with some other part of the picture.
constexpr int32_t kLocalHalves = 16;
// A neighbour that matches fewer of the blocks than this is of another
// shot (a cut between the frames), and gives nothing.
constexpr float kLeastMatchedShare = 0.5f;
// The least noise the matches assume, in levels.
constexpr float kNoiseFloor = 0.5f;
// The margin of the padded neighbour fields: beyond the farthest a vector
// reaches (kSearchHalves / 2 samples across, half that down; the whole
// field's motion, a candidate, up to 35 across) and the sample after it
// that half samples read.
constexpr int32_t kFieldMargin = kSearchHalves / 2 + 8;

// `field` copied into `padded` (rows of `paddedWidth`) with kFieldMargin
// samples of its edges repeated all round; the copy as a field.
Field padField(const Field& field, float* padded, int32_t paddedWidth) {
    const int32_t paddedHeight = field.height + 2 * kFieldMargin;
    for (int32_t y = 0; y < paddedHeight; ++y) {
        const float* row =
            field.samples + std::clamp(y - kFieldMargin, 0, field.height - 1) * field.stride;
        float* to = padded + static_cast<int64_t>(y) * paddedWidth;
        std::fill(to, to + kFieldMargin, row[0]);
        std::copy(row, row + field.width, to + kFieldMargin);
        std::fill(to + kFieldMargin + field.width, to + paddedWidth, row[field.width - 1]);
    }
    Field copy;
    copy.samples = padded + static_cast<int64_t>(kFieldMargin) * paddedWidth + kFieldMargin;
    copy.width = field.width;
    copy.height = field.height;
    copy.stride = paddedWidth;
    copy.margin = kFieldMargin;
    return copy;
}

float blockDifferenceScalar(const Field& current, const Field& neighbour, int32_t x, int32_t y,
                            MotionVector v, float* bias) {
    const int32_t width = std::min(kMotionBlockWidth, current.width - x);
    const int32_t height = std::min(kMotionBlockHeight, current.height - y);
    float sum = 0;
    float signedSum = 0;
    const int32_t x0 = x + (v.hx >> 1);
    const int32_t y0 = y + (v.hy >> 1);
    const int32_t m = neighbour.margin;
    if (x0 >= -m && y0 >= -m && x0 + width + 1 <= neighbour.width + m &&
        y0 + height + 1 <= neighbour.height + m) {
        // Inside the field and its margin: the neighbour's samples straight
        // from its rows.
        const float wx = (v.hx & 1) != 0 ? 0.5f : 0.0f;
        const float wy = (v.hy & 1) != 0 ? 0.5f : 0.0f;
        if (width == kMotionBlockWidth) {
            // A whole block: its columns summed in lanes of their own (the
            // order the AVX2 kernel keeps, to the same sums).
            float lanes[kMotionBlockWidth] = {};
            float signedLanes[kMotionBlockWidth] = {};
            for (int32_t r = 0; r < height; ++r) {
                const float* own = current.samples + (y + r) * current.stride + x;
                const float* top = neighbour.samples + (y0 + r) * neighbour.stride + x0;
                const float* bottom = top + neighbour.stride;
                for (int32_t c = 0; c < kMotionBlockWidth; ++c) {
                    const float upper = top[c] + wx * (top[c + 1] - top[c]);
                    const float lower = bottom[c] + wx * (bottom[c + 1] - bottom[c]);
                    const float d = own[c] - (upper + wy * (lower - upper));
                    lanes[c] += std::fabs(d);
                    signedLanes[c] += d;
                }
            }
            for (int32_t c = 0; c < kMotionBlockWidth; ++c) {
                sum += lanes[c];
                signedSum += signedLanes[c];
            }
        } else {
            for (int32_t r = 0; r < height; ++r) {
                const float* own = current.samples + (y + r) * current.stride + x;
                const float* top = neighbour.samples + (y0 + r) * neighbour.stride + x0;
                const float* bottom = top + neighbour.stride;
                for (int32_t c = 0; c < width; ++c) {
                    const float upper = top[c] + wx * (top[c + 1] - top[c]);
                    const float lower = bottom[c] + wx * (bottom[c + 1] - bottom[c]);
                    const float d = own[c] - (upper + wy * (lower - upper));
                    sum += std::fabs(d);
                    signedSum += d;
                }
            }
        }
    } else {
        for (int32_t r = 0; r < height; ++r) {
            for (int32_t c = 0; c < width; ++c) {
                const float d =
                    current.at(x + c, y + r) - neighbour.atHalf(x + c, y + r, v.hx, v.hy);
                sum += std::fabs(d);
                signedSum += d;
            }
        }
    }
    if (bias != nullptr) {
        *bias = signedSum / static_cast<float>(width * height);
    }
    return sum / static_cast<float>(width * height);
}

// Whether a block may move by `v`: near the whole field's motion, or near rest.
bool withinReach(MotionVector v, MotionVector global) {
    const auto near = [](MotionVector a, MotionVector b) {
        return std::abs(a.hx - b.hx) <= kLocalHalves && std::abs(a.hy - b.hy) <= kLocalHalves;
    };
    return near(v, global) || near(v, MotionVector{});
}

// The mean absolute difference of the field and the neighbour moved by
// (dx, dy) whole samples, over every 8th sample of every 4th row of the
// middle of the field (`reachX` and `reachY` from its sides).
float sparseDifference(const Field& current, const Field& neighbour, int32_t dx, int32_t dy,
                       int32_t reachX, int32_t reachY) {
    float lanes[8] = {};
    int32_t n = 0;
    for (int32_t y = reachY; y < current.height - reachY; y += 4) {
        const float* own = current.samples + y * current.stride;
        const float* other = neighbour.samples + (y + dy) * neighbour.stride + dx;
        int32_t x = reachX;
        for (; x + 64 <= current.width - reachX; x += 64) {
            for (int32_t k = 0; k < 8; ++k) {
                lanes[k] += std::fabs(own[x + 8 * k] - other[x + 8 * k]);
            }
        }
        n += (x - reachX) / 8;
    }
    float sum = 0;
    for (float lane : lanes) {
        sum += lane;
    }
    return n > 0 ? sum / static_cast<float>(n) : 0;
}

// The motion of the whole field at whole samples, found coarse to fine over
// a sparse grid of the middle of the field (the blocks refine it); from
// `start` (whole samples), where given, the fine steps alone: the other
// field of the same two frames moves as this one does.
MotionVector globalMotion(const Field& current, const Field& neighbour, const MotionVector* start) {
    constexpr int32_t kReachX = 36;
    constexpr int32_t kReachY = 10;
    MotionVector best;
    if (current.width <= 2 * kReachX + 64 || current.height <= 2 * kReachY + 8) {
        return best;
    }
    int32_t bestX = 0;
    int32_t bestY = 0;
    float bestCost = sparseDifference(current, neighbour, 0, 0, kReachX, kReachY);
    const auto look = [&](int32_t dx, int32_t dy) {
        const float cost = sparseDifference(current, neighbour, dx, dy, kReachX, kReachY);
        if (cost < bestCost) {
            bestCost = cost;
            bestX = dx;
            bestY = dy;
        }
    };
    if (start != nullptr) {
        bestX = std::clamp(start->hx / 2, -32, 32);
        bestY = std::clamp(start->hy / 2, -8, 8);
        bestCost = sparseDifference(current, neighbour, bestX, bestY, kReachX, kReachY);
    } else {
        for (int32_t dy = -8; dy <= 8; dy += 2) {
            for (int32_t dx = -32; dx <= 32; dx += 4) {
                look(dx, dy);
            }
        }
    }
    const int32_t coarseX = bestX;
    const int32_t coarseY = bestY;
    for (int32_t dy = coarseY - 1; dy <= coarseY + 1; ++dy) {
        for (int32_t dx = coarseX - 3; dx <= coarseX + 3; ++dx) {
            look(dx, dy);
        }
    }
    best = {2 * bestX, 2 * bestY};
    return best;
}

// The best vector of a block, from the candidates around it, refined in
// steps of a whole and then a half sample.
MotionVector searchBlock(const Field& current, const Field& neighbour, int32_t x, int32_t y,
                         MotionVector global, const MotionVector* candidates,
                         int32_t candidateCount, float noise, VectorLevel level, float* cost) {
    MotionVector best;
    float bestCost = blockDifference(current, neighbour, x, y, best, nullptr, level);
    for (int32_t i = 0; i < candidateCount; ++i) {
        bool seen = candidates[i].hx == 0 && candidates[i].hy == 0;
        for (int32_t j = 0; j < i && !seen; ++j) {
            seen = candidates[j].hx == candidates[i].hx && candidates[j].hy == candidates[i].hy;
        }
        if (seen || !withinReach(candidates[i], global)) {
            continue;
        }
        const float c = blockDifference(current, neighbour, x, y, candidates[i], nullptr, level);
        if (c < bestCost) {
            best = candidates[i];
            bestCost = c;
        }
    }
    // Whole samples: the small diamond until it stays (not needed where a
    // candidate already matches within the noise), then half samples.
    const bool matched = bestCost <= kGoodMatch * noise;
    for (int32_t step : {2, 1}) {
        for (int32_t round = 0; round < (step == 2 ? (matched ? 0 : 8) : 1); ++round) {
            const MotionVector around[4] = {{best.hx - step, best.hy},
                                            {best.hx + step, best.hy},
                                            {best.hx, best.hy - step},
                                            {best.hx, best.hy + step}};
            bool moved = false;
            for (const MotionVector& v : around) {
                if (std::abs(v.hx) > kSearchHalves || std::abs(v.hy) > kSearchHalves / 2 ||
                    !withinReach(v, global)) {
                    continue;
                }
                const float c = blockDifference(current, neighbour, x, y, v, nullptr, level);
                if (c < bestCost) {
                    best = v;
                    bestCost = c;
                    moved = true;
                }
            }
            if (!moved) {
                break;
            }
        }
    }
    *cost = bestCost;
    return best;
}

// The blocks' motion; `global` receives the whole field's, found from
// `start` where given.
void motionOf(const Field& current, const Field& neighbour, float noise, VectorLevel level,
              const MotionVector* start, BlockMotion& motion, MotionVector* found) {
    motion.across = (current.width + kMotionBlockWidth - 1) / kMotionBlockWidth;
    motion.down = (current.height + kMotionBlockHeight - 1) / kMotionBlockHeight;
    const MotionVector global = globalMotion(current, neighbour, start);
    *found = global;
    int32_t matched = 0;
    for (int32_t by = 0; by < motion.down; ++by) {
        for (int32_t bx = 0; bx < motion.across; ++bx) {
            MotionVector candidates[4];
            int32_t count = 0;
            candidates[count++] = global;
            if (bx > 0) {
                candidates[count++] = motion.vectors[by * motion.across + bx - 1];
            }
            if (by > 0) {
                candidates[count++] = motion.vectors[(by - 1) * motion.across + bx];
                if (bx + 1 < motion.across) {
                    candidates[count++] = motion.vectors[(by - 1) * motion.across + bx + 1];
                }
            }
            float cost = 0;
            const size_t at = static_cast<size_t>(by) * motion.across + bx;
            const int32_t x = bx * kMotionBlockWidth;
            const int32_t y = by * kMotionBlockHeight;
            const MotionVector v = searchBlock(current, neighbour, x, y, global, candidates, count,
                                               noise, level, &cost);
            float bias = 0;
            (void)blockDifference(current, neighbour, x, y, v, &bias, level);
            motion.vectors[at] = v;
            motion.weights[at] =
                cost <= kBlockMismatch * noise && std::fabs(bias) <= kBlockBias * noise ? 1.0f
                                                                                        : 0.0f;
            matched += motion.weights[at] > 0 ? 1 : 0;
        }
    }
    const int32_t blocks = motion.across * motion.down;
    if (static_cast<float>(matched) < kLeastMatchedShare * static_cast<float>(blocks)) {
        std::fill(motion.weights, motion.weights + blocks, 0.0f);
    }
}

}  // namespace

Field fieldOf(const FloatPlane& plane, int32_t parity) {
    Field field;
    field.samples = plane.samples + static_cast<int64_t>(parity) * plane.stride;
    field.width = plane.width;
    field.height = (plane.height - parity + 1) / 2;
    field.stride = static_cast<int64_t>(plane.stride) * 2;
    return field;
}

float fieldNoise(const Field& field) {
    // |a - b| of two samples of deviation s has the median 0.954 s.
    uint32_t histogram[1024] = {};  // in 1/16 levels
    int64_t count = 0;
    for (int32_t y = 0; y < field.height; y += 2) {
        const float* row = field.samples + y * field.stride;
        for (int32_t x = 0; x + 1 < field.width; ++x) {
            const float d = std::fabs(row[x + 1] - row[x]) * 16.0f;
            ++histogram[static_cast<size_t>(std::min(d, 1023.0f))];
            ++count;
        }
    }
    int64_t seen = 0;
    for (size_t bin = 0; bin < 1024; ++bin) {
        seen += histogram[bin];
        if (2 * seen >= count) {
            return (static_cast<float>(bin) + 0.5f) / 16.0f / 0.954f;
        }
    }
    return 64.0f;
}

bool lendsFields(const HighPlanes* neighbour, const HighPlanes& planes) {
    return neighbour != nullptr && neighbour->system == planes.system &&
           neighbour->luma.samples != nullptr && neighbour->luma.width == planes.luma.width &&
           neighbour->luma.height == planes.luma.height;
}

float blockDifference(const Field& current, const Field& neighbour, int32_t x, int32_t y,
                      MotionVector v, float* bias, VectorLevel level) {
#if defined(ZEB_AVX2)
    if (level == VectorLevel::Avx2 && x + kMotionBlockWidth <= current.width &&
        y + kMotionBlockHeight <= current.height) {
        const int32_t x0 = x + (v.hx >> 1);
        const int32_t y0 = y + (v.hy >> 1);
        const int32_t m = neighbour.margin;
        if (x0 >= -m && y0 >= -m && x0 + kMotionBlockWidth + 1 <= neighbour.width + m &&
            y0 + kMotionBlockHeight + 1 <= neighbour.height + m) {
            return blockDifferenceAvx2(current, neighbour, x, y, v, bias);
        }
    }
#endif
    (void)level;
    return blockDifferenceScalar(current, neighbour, x, y, v, bias);
}

ConvStatus findFieldMotion(Heap& heap, const HighPlanes& planes, const HighNeighbours& neighbours,
                           int32_t parities, VectorLevel level, FieldMotion* motion) {
    *motion = FieldMotion{};
    if (planes.luma.samples == nullptr || planes.luma.width > 720 || planes.luma.height > 576) {
        return StatusOk;
    }
    level = usableVectorLevel(level);
    const HighPlanes* around[2] = {neighbours.previous, neighbours.next};
    // Each neighbour field is matched in a copy padded by its edge samples,
    // so that every block moved by any vector reads it the straight way.
    const int32_t paddedWidth = planes.luma.width + 2 * kFieldMargin;
    const int32_t paddedHeight = (planes.luma.height + 1) / 2 + 2 * kFieldMargin;
    float* padded = allocArray<float>(heap, static_cast<int64_t>(paddedWidth) * paddedHeight);
    if (padded == nullptr) {
        return StatusNoMemory;
    }
    // Each neighbour's whole-field motion, once one field has found it.
    MotionVector global[2];
    bool haveGlobal[2] = {false, false};
    for (int32_t parity = 0; parity < 2; ++parity) {
        if ((parities & (1 << parity)) == 0) {
            continue;
        }
        const Field luma = fieldOf(planes.luma, parity);
        const float noise = std::max(kNoiseFloor, fieldNoise(luma));
        motion->lumaNoise[parity] = noise;
        for (int32_t k = 0; k < 2; ++k) {
            if (!lendsFields(around[k], planes)) {
                continue;
            }
            BlockMotion& m = motion->motion[parity][k];
            m.vectors = allocArray<MotionVector>(heap, kMaxMotionBlocks);
            m.weights = allocArray<float>(heap, kMaxMotionBlocks);
            if (m.vectors == nullptr || m.weights == nullptr) {
                releaseFieldMotion(heap, *motion);
                freeBlock(heap, padded);
                return StatusNoMemory;
            }
            motionOf(luma, padField(fieldOf(around[k]->luma, parity), padded, paddedWidth), noise,
                     level, haveGlobal[k] ? &global[k] : nullptr, m, &global[k]);
            haveGlobal[k] = true;
        }
    }
    freeBlock(heap, padded);
    return StatusOk;
}

void releaseFieldMotion(Heap& heap, FieldMotion& motion) {
    for (auto& parity : motion.motion) {
        for (BlockMotion& m : parity) {
            freeBlock(heap, m.vectors);
            freeBlock(heap, m.weights);
            m = BlockMotion{};
        }
    }
}

}  // namespace zeb
