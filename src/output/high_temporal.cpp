#include "output/high_temporal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zeb {
namespace {

constexpr int32_t kBlockWidth = 16;
constexpr int32_t kBlockHeight = 8;  // field rows
// Motion vectors in half samples of the field: luma columns across, field
// rows down.
constexpr int32_t kSearchHalves = 64;  // 32 samples either way at most
// A block whose best match still differs by this many times the noise on
// average (two samples of noise s differ by 1.13 s on average), or whose
// differences lean to one side by this many times the noise (a brighter or
// darker picture), takes nothing of the neighbour.
constexpr float kBlockMismatch = 2.0f;
constexpr float kBlockBias = 0.75f;
// A candidate within this many times the noise needs no search at whole
// samples around it.
constexpr float kGoodMatch = 1.4f;
// Blocks move at most this far (half samples) from the motion of the whole
// field or from rest: what moves faster keeps the frame's own samples
// rather than risk a match with some other part of the picture.
constexpr int32_t kLocalHalves = 16;
// A neighbour that matches fewer of the blocks than this is of another
// shot (a cut between the frames), and gives nothing.
constexpr float kLeastMatchedShare = 0.5f;
// A sample takes all of the neighbour's where the two differ (averaged over
// the 3 x 3 around it) by up to kFullAgreement times the noise, none from
// kNoAgreement times.
constexpr float kFullAgreement = 1.0f;
constexpr float kNoAgreement = 2.0f;
// The least noise the weights assume, in levels: pictures cleaner than that
// still average where they agree to within a fraction of a level.
constexpr float kNoiseFloor = 0.5f;

// One field of a plane: rows parity, parity + 2, ...
struct Field {
    const float* samples = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int64_t stride = 0;  // between the field's rows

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

Field fieldOf(const FloatPlane& plane, int32_t parity) {
    Field field;
    field.samples = plane.samples + static_cast<int64_t>(parity) * plane.stride;
    field.width = plane.width;
    field.height = (plane.height - parity + 1) / 2;
    field.stride = static_cast<int64_t>(plane.stride) * 2;
    return field;
}

struct Vector {
    int32_t hx = 0;  // half samples
    int32_t hy = 0;
};

// Mean absolute difference of the block at (x, y) of `current` and the
// neighbour's block moved by `v`; `bias`, when given, receives the mean of
// the signed differences.
float blockDifference(const Field& current, const Field& neighbour, int32_t x, int32_t y, Vector v,
                      float* bias = nullptr) {
    const int32_t width = std::min(kBlockWidth, current.width - x);
    const int32_t height = std::min(kBlockHeight, current.height - y);
    float sum = 0;
    float signedSum = 0;
    const int32_t x0 = x + (v.hx >> 1);
    const int32_t y0 = y + (v.hy >> 1);
    if (x0 >= 0 && y0 >= 0 && x0 + width + 1 <= neighbour.width &&
        y0 + height + 1 <= neighbour.height) {
        // Inside the field: the neighbour's samples straight from its rows.
        const float wx = (v.hx & 1) != 0 ? 0.5f : 0.0f;
        const float wy = (v.hy & 1) != 0 ? 0.5f : 0.0f;
        if (width == kBlockWidth) {
            // A whole block: its columns summed in lanes of their own, which
            // the compiler turns into vector arithmetic.
            float lanes[kBlockWidth] = {};
            float signedLanes[kBlockWidth] = {};
            for (int32_t r = 0; r < height; ++r) {
                const float* own = current.samples + (y + r) * current.stride + x;
                const float* top = neighbour.samples + (y0 + r) * neighbour.stride + x0;
                const float* bottom = top + neighbour.stride;
                for (int32_t c = 0; c < kBlockWidth; ++c) {
                    const float upper = top[c] + wx * (top[c + 1] - top[c]);
                    const float lower = bottom[c] + wx * (bottom[c + 1] - bottom[c]);
                    const float d = own[c] - (upper + wy * (lower - upper));
                    lanes[c] += std::fabs(d);
                    signedLanes[c] += d;
                }
            }
            for (int32_t c = 0; c < kBlockWidth; ++c) {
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
bool withinReach(Vector v, Vector global) {
    const auto near = [](Vector a, Vector b) {
        return std::abs(a.hx - b.hx) <= kLocalHalves && std::abs(a.hy - b.hy) <= kLocalHalves;
    };
    return near(v, global) || near(v, Vector{});
}

// The noise of a field: the median of the absolute differences of
// horizontally adjacent samples, which flat areas rule in a picture, as the
// standard deviation of white noise that gives it (|a - b| of two samples
// of deviation s has the median 0.954 s).
float noiseOf(const Field& field) {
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
// a sparse grid of the middle of the field (the blocks refine it).
Vector globalMotion(const Field& current, const Field& neighbour) {
    constexpr int32_t kReachX = 36;
    constexpr int32_t kReachY = 10;
    Vector best;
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
    for (int32_t dy = -8; dy <= 8; dy += 2) {
        for (int32_t dx = -32; dx <= 32; dx += 4) {
            look(dx, dy);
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
Vector searchBlock(const Field& current, const Field& neighbour, int32_t x, int32_t y,
                   Vector global, const Vector* candidates, int32_t candidateCount, float noise,
                   float* cost) {
    Vector best;
    float bestCost = blockDifference(current, neighbour, x, y, best);
    for (int32_t i = 0; i < candidateCount; ++i) {
        bool seen = candidates[i].hx == 0 && candidates[i].hy == 0;
        for (int32_t j = 0; j < i && !seen; ++j) {
            seen = candidates[j].hx == candidates[i].hx && candidates[j].hy == candidates[i].hy;
        }
        if (seen || !withinReach(candidates[i], global)) {
            continue;
        }
        const float c = blockDifference(current, neighbour, x, y, candidates[i]);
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
            const Vector around[4] = {{best.hx - step, best.hy},
                                      {best.hx + step, best.hy},
                                      {best.hx, best.hy - step},
                                      {best.hx, best.hy + step}};
            bool moved = false;
            for (const Vector& v : around) {
                if (std::abs(v.hx) > kSearchHalves || std::abs(v.hy) > kSearchHalves / 2 ||
                    !withinReach(v, global)) {
                    continue;
                }
                const float c = blockDifference(current, neighbour, x, y, v);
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

struct BlockMotion {
    Vector* vectors = nullptr;
    float* weights = nullptr;  // 0 where the block has no match
    int32_t across = 0;
    int32_t down = 0;
};

// The blocks of the largest field: 720 / 16 across, 288 / 8 down.
constexpr int32_t kMaxBlocks = 45 * 36;
// The samples of the largest field.
constexpr int32_t kMaxFieldSamples = 720 * 288;

// The work buffers, taken from the converter's heap at once.
struct Work {
    Vector* vectors[2] = {nullptr, nullptr};
    float* weights[2] = {nullptr, nullptr};
    float* sum = nullptr;
    float* total = nullptr;
    float* difference = nullptr;
    float* moved = nullptr;

    bool take(Heap& heap) {
        for (int32_t k = 0; k < 2; ++k) {
            vectors[k] = allocArray<Vector>(heap, kMaxBlocks);
            weights[k] = allocArray<float>(heap, kMaxBlocks);
        }
        sum = allocArray<float>(heap, kMaxFieldSamples);
        total = allocArray<float>(heap, kMaxFieldSamples);
        difference = allocArray<float>(heap, kMaxFieldSamples);
        moved = allocArray<float>(heap, kMaxFieldSamples);
        return vectors[0] != nullptr && vectors[1] != nullptr && weights[0] != nullptr &&
               weights[1] != nullptr && sum != nullptr && total != nullptr &&
               difference != nullptr && moved != nullptr;
    }
    void give(Heap& heap) {
        for (int32_t k = 0; k < 2; ++k) {
            freeBlock(heap, vectors[k]);
            freeBlock(heap, weights[k]);
        }
        freeBlock(heap, sum);
        freeBlock(heap, total);
        freeBlock(heap, difference);
        freeBlock(heap, moved);
    }
};

void motionOf(const Field& current, const Field& neighbour, float noise, BlockMotion& motion) {
    motion.across = (current.width + kBlockWidth - 1) / kBlockWidth;
    motion.down = (current.height + kBlockHeight - 1) / kBlockHeight;
    const Vector global = globalMotion(current, neighbour);
    int32_t matched = 0;
    for (int32_t by = 0; by < motion.down; ++by) {
        for (int32_t bx = 0; bx < motion.across; ++bx) {
            Vector candidates[4];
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
            const Vector v = searchBlock(current, neighbour, bx * kBlockWidth, by * kBlockHeight,
                                         global, candidates, count, noise, &cost);
            float bias = 0;
            (void)blockDifference(current, neighbour, bx * kBlockWidth, by * kBlockHeight, v,
                                  &bias);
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

// Adds the weighted, moved samples of one neighbour's field of one plane
// into the work's sums and totals (field samples, row-major). `scaleX` and
// `scaleY`: luma field samples per sample of this plane's field (1 for
// luma).
void accumulate(const Field& current, const Field& neighbour, const BlockMotion& motion,
                int32_t scaleX, int32_t scaleY, float noise, Work& work, int64_t* taken) {
    const int32_t width = current.width;
    const int32_t height = current.height;
    float* difference = work.difference;
    float* moved = work.moved;
    float* sum = work.sum;
    float* total = work.total;
    // The blocks in samples of this plane.
    const int32_t blockWidth = std::max(1, kBlockWidth / scaleX);
    const int32_t blockHeight = std::max(1, kBlockHeight / scaleY);
    for (int32_t by = 0; by < motion.down; ++by) {
        for (int32_t bx = 0; bx < motion.across; ++bx) {
            const size_t block = static_cast<size_t>(by) * motion.across + bx;
            const Vector v = motion.vectors[block];
            // The vector in half samples of this plane, to the nearest half.
            const int32_t hx = (2 * v.hx + (v.hx >= 0 ? scaleX : -scaleX)) / (2 * scaleX);
            const int32_t hy = (2 * v.hy + (v.hy >= 0 ? scaleY : -scaleY)) / (2 * scaleY);
            const int32_t right = std::min(width, (bx + 1) * blockWidth);
            const int32_t below = std::min(height, (by + 1) * blockHeight);
            const int32_t left = bx * blockWidth;
            const int32_t top = by * blockHeight;
            const int32_t x0 = left + (hx >> 1);
            const int32_t y0 = top + (hy >> 1);
            const bool inside = x0 >= 0 && y0 >= 0 && x0 + (right - left) + 1 <= width &&
                                y0 + (below - top) + 1 <= height;
            const float wx = (hx & 1) != 0 ? 0.5f : 0.0f;
            const float wy = (hy & 1) != 0 ? 0.5f : 0.0f;
            for (int32_t y = top; y < below; ++y) {
                float* movedRow = moved + static_cast<size_t>(y) * width;
                float* differenceRow = difference + static_cast<size_t>(y) * width;
                const float* own = current.samples + y * current.stride;
                if (inside) {
                    // Inside the field: straight from the neighbour's rows.
                    const float* upper =
                        neighbour.samples + (y0 + y - top) * neighbour.stride + (x0 - left);
                    const float* lower = upper + neighbour.stride;
                    for (int32_t x = left; x < right; ++x) {
                        const float a = upper[x] + wx * (upper[x + 1] - upper[x]);
                        const float b = lower[x] + wx * (lower[x + 1] - lower[x]);
                        movedRow[x] = a + wy * (b - a);
                        differenceRow[x] = own[x] - movedRow[x];
                    }
                } else {
                    for (int32_t x = left; x < right; ++x) {
                        movedRow[x] = neighbour.atHalf(x, y, hx, hy);
                        differenceRow[x] = own[x] - movedRow[x];
                    }
                }
            }
        }
    }
    // The differences averaged over the 3 x 3 around each sample (the edge
    // rows and columns repeated): the sums of three across first, in place,
    // then of three of those down.
    for (int32_t y = 0; y < height; ++y) {
        float* row = difference + static_cast<size_t>(y) * width;
        float left = row[0];
        for (int32_t x = 0; x < width; ++x) {
            const float here = row[x];
            const float next = row[std::min(x + 1, width - 1)];
            row[x] = left + here + next;
            left = here;
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        const float* up = difference + static_cast<size_t>(std::max(y - 1, 0)) * width;
        const float* mid = difference + static_cast<size_t>(y) * width;
        const float* down = difference + static_cast<size_t>(std::min(y + 1, height - 1)) * width;
        const int32_t by = std::min(y * scaleY / kBlockHeight, motion.down - 1);
        const float* weights = motion.weights + static_cast<size_t>(by) * motion.across;
        float* sumRow = sum + static_cast<size_t>(y) * width;
        float* totalRow = total + static_cast<size_t>(y) * width;
        const float* movedRow = moved + static_cast<size_t>(y) * width;
        const float scale = 1.0f / (9.0f * noise);
        constexpr float kSpan = 1.0f / (kNoAgreement - kFullAgreement);
        int64_t count = 0;
        for (int32_t x = 0; x < width; ++x) {
            const float blockWeight =
                weights[std::min(x * scaleX / kBlockWidth, motion.across - 1)];
            // The agreement of the sample: 1 up to kFullAgreement times the
            // noise, 0 from kNoAgreement times.
            const float t = std::fabs(up[x] + mid[x] + down[x]) * scale;
            const float w = blockWeight * std::clamp((kNoAgreement - t) * kSpan, 0.0f, 1.0f);
            sumRow[x] += w * movedRow[x];
            totalRow[x] += w;
            count += w > 0 ? 1 : 0;
        }
        *taken += count;
    }
}

bool usable(const HighPlanes* neighbour, const HighPlanes& planes) {
    return neighbour != nullptr && neighbour->system == planes.system &&
           neighbour->luma.width == planes.luma.width &&
           neighbour->luma.height == planes.luma.height && neighbour->cb.width == planes.cb.width &&
           neighbour->cb.height == planes.cb.height && neighbour->luma.samples != nullptr &&
           neighbour->cb.samples != nullptr && neighbour->cr.samples != nullptr;
}

// Averages one field of `plane` with the same field of each neighbour's
// plane, moved by the luma field's block motion.
void averagePlane(FloatPlane& plane, const FloatPlane* const* around, int32_t aroundCount,
                  const BlockMotion* motions, int32_t parity, int32_t scaleX, int32_t scaleY,
                  float noise, Work& work, int64_t* taken) {
    const Field current = fieldOf(plane, parity);
    float* sum = work.sum;
    float* total = work.total;
    for (int32_t y = 0; y < current.height; ++y) {
        for (int32_t x = 0; x < current.width; ++x) {
            sum[static_cast<size_t>(y) * current.width + x] = current.at(x, y);
            total[static_cast<size_t>(y) * current.width + x] = 1.0f;
        }
    }
    for (int32_t k = 0; k < aroundCount; ++k) {
        accumulate(current, fieldOf(*around[k], parity), motions[k], scaleX, scaleY, noise, work,
                   &taken[k]);
    }
    for (int32_t y = 0; y < current.height; ++y) {
        float* row = plane.row(2 * y + parity);
        for (int32_t x = 0; x < current.width; ++x) {
            const size_t at = static_cast<size_t>(y) * current.width + x;
            row[x] = sum[at] / total[at];
        }
    }
}

}  // namespace

ConvStatus averageFramesAround(Heap& heap, HighPlanes& planes, const HighNeighbours& neighbours,
                               TemporalReport* report) {
    if (report != nullptr) {
        *report = TemporalReport{};
    }
    const HighPlanes* around[2] = {nullptr, nullptr};
    int32_t count = 0;
    int32_t slot[2] = {-1, -1};
    for (int32_t k = 0; k < 2; ++k) {
        const HighPlanes* neighbour = k == 0 ? neighbours.previous : neighbours.next;
        if (usable(neighbour, planes)) {
            slot[k] = count;
            around[count++] = neighbour;
        }
    }
    if (count == 0 || planes.luma.samples == nullptr || planes.luma.width > 720 ||
        planes.luma.height > 576 || planes.cb.width <= 0 || planes.cb.height <= 0) {
        return StatusOk;
    }
    Work work;
    if (!work.take(heap)) {
        work.give(heap);
        return StatusNoMemory;
    }
    const int32_t chromaScaleX = planes.luma.width / planes.cb.width;
    const int32_t chromaScaleY = planes.luma.height / planes.cb.height;
    int64_t taken[2] = {0, 0};
    int64_t chromaTaken[2] = {0, 0};
    double noiseSum = 0;
    for (int32_t parity = 0; parity < 2; ++parity) {
        const Field luma = fieldOf(planes.luma, parity);
        const float noise = std::max(kNoiseFloor, noiseOf(luma));
        noiseSum += noise;
        BlockMotion motions[2];
        for (int32_t k = 0; k < count; ++k) {
            motions[k].vectors = work.vectors[k];
            motions[k].weights = work.weights[k];
            motionOf(luma, fieldOf(around[k]->luma, parity), noise, motions[k]);
        }
        const FloatPlane* lumaAround[2] = {&around[0]->luma,
                                           count > 1 ? &around[1]->luma : nullptr};
        averagePlane(planes.luma, lumaAround, count, motions, parity, 1, 1, noise, work, taken);
        for (const bool cr : {false, true}) {
            FloatPlane& plane = cr ? planes.cr : planes.cb;
            const float chromaNoise = std::max(kNoiseFloor, noiseOf(fieldOf(plane, parity)));
            const FloatPlane* chromaAround[2] = {
                cr ? &around[0]->cr : &around[0]->cb,
                count > 1 ? (cr ? &around[1]->cr : &around[1]->cb) : nullptr};
            averagePlane(plane, chromaAround, count, motions, parity, chromaScaleX, chromaScaleY,
                         chromaNoise, work, chromaTaken);
        }
    }
    work.give(heap);
    if (report != nullptr) {
        const double samples = static_cast<double>(planes.luma.width) * planes.luma.height;
        if (slot[0] >= 0) {
            report->previousShare = static_cast<double>(taken[slot[0]]) / samples;
        }
        if (slot[1] >= 0) {
            report->nextShare = static_cast<double>(taken[slot[1]]) / samples;
        }
        report->lumaNoise = noiseSum / 2;
    }
    return StatusOk;
}

}  // namespace zeb
