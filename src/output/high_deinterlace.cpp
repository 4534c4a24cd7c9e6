#include "output/high_deinterlace.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "output/high_output.h"
#include "output/high_taps.h"

namespace zeb {
namespace {

constexpr int32_t kMaxDirection = 2;  // pixels either way along an edge
// Combing: levels by which a woven pixel may depart from the other field's
// interpolation before it is taken for a moving one, and the soft band
// above (chosen on the interlaced pan and on progressive stills in modes 2
// and 3: lower thresholds rebuild more still detail, higher ones leave
// combing).
constexpr float kCombThreshold = 2.0f;
constexpr float kCombBand = 4.0f;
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

// Plain comparisons: the values are finite, and std::fmax is a library call.
inline float larger(float a, float b) {
    return a > b ? a : b;
}
inline float smaller(float a, float b) {
    return a < b ? a : b;
}

int32_t clampIndex(int32_t i, int32_t high) {
    return i < 0 ? 0 : i > high ? high : i;
}

// A kept line of the other field at distance `d` (odd) from line y, kept
// inside the picture and in that field.
const float* keptLine(const FloatPlane& plane, int32_t y, int32_t d) {
    int32_t line = y + d;
    while (line < 0) {
        line += 2;
    }
    while (line >= plane.height) {
        line -= 2;
    }
    return plane.row(line);
}

// Line y rebuilt from the lines of the other field into `out`.
void interpolateLine(const FloatPlane& plane, int32_t y, float* out) {
    const float* above2 = keptLine(plane, y, -3);
    const float* above = keptLine(plane, y, -1);
    const float* below = keptLine(plane, y, 1);
    const float* below2 = keptLine(plane, y, 3);
    const int32_t last = plane.width - 1;
    for (int32_t x = 0; x < plane.width; ++x) {
        const float cubic = (9.0f * (above[x] + below[x]) - (above2[x] + below2[x])) / 16.0f;
        // The direction d along which above[x + d] and below[x - d] agree
        // best over three pixels.
        const bool inside = x >= kMaxDirection + 2 && x + kMaxDirection + 2 <= last;
        const auto cost = [&](int32_t d) {
            float sum = 0.0f;
            for (int32_t k = -2; k <= 2; ++k) {
                const float a = inside ? above[x + d + k] : above[clampIndex(x + d + k, last)];
                const float b = inside ? below[x - d + k] : below[clampIndex(x - d + k, last)];
                sum += std::fabs(a - b);
            }
            return sum;
        };
        const float straight = cost(0);
        float best = straight;
        int32_t direction = 0;
        // Where the lines agree straight down there is no edge to follow.
        for (int32_t d = 1; straight > 8.0f && d <= kMaxDirection; ++d) {
            for (const int32_t s : {d, -d}) {
                const float c = cost(s);
                if (c < best) {
                    best = c;
                    direction = s;
                }
            }
        }
        float value = cubic;
        if (direction != 0 && best < 0.3f * straight) {
            const float a = above[clampIndex(x + direction, last)];
            const float b = below[clampIndex(x - direction, last)];
            value = 0.5f * (a + b);
            // Never outside what the lines around it hold there.
            const float low = smaller(smaller(above[x], below[x]), smaller(a, b));
            const float high = larger(larger(above[x], below[x]), larger(a, b));
            value = smaller(larger(value, low), high);
        }
        out[x] = value;
    }
}

// How much of the rebuilt value line y takes at x: 0 where the woven line
// agrees with what the other field gives there, 1 where it departs from it
// by more than the threshold and the band (combing, or detail the other
// field cannot tell from it).
float combWeight(const FloatPlane& plane, int32_t y, int32_t x, float rebuilt) {
    const float w = (std::fabs(plane.row(y)[x] - rebuilt) - kCombThreshold) / kCombBand;
    return w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
}

// The fields around the kept one, by time. DV sends the field of the odd
// lines first in every frame of both systems, so keeping the odd lines
// (rebuilding parity 0) shows the instant of the frame's first field, whose
// missing lines lie in the previous frame's even lines (a field earlier) and
// in its own even lines (a field later); keeping the even lines shows the
// second field's instant, between the frame's own odd lines and the next
// frame's. The kept field's parity two fields either way is in the previous
// and the next frame. Any entry may be null where a frame is missing.
struct FieldsAround {
    const FloatPlane* before = nullptr;      // rebuilt lines' parity, a field earlier
    const FloatPlane* after = nullptr;       // the same a field later
    const FloatPlane* keptBefore = nullptr;  // kept lines' parity, two fields earlier
    const FloatPlane* keptAfter = nullptr;   // two fields later
};

// The fields around for plane `current`, whose planes of the same kind in
// the previous and next frame are `previous` and `next` (either null).
FieldsAround fieldsAround(const FloatPlane& current, const FloatPlane* previous,
                          const FloatPlane* next, int32_t parity) {
    FieldsAround fields;
    fields.before = parity == 0 ? previous : &current;
    fields.after = parity == 0 ? &current : next;
    fields.keptBefore = previous;
    fields.keptAfter = next;
    return fields;
}

// Mean absolute difference of planes a and b on line y over columns
// x - 1 .. x + 1; 0 without both.
float lineChange(const FloatPlane* a, const FloatPlane* b, int32_t y, int32_t x) {
    if (a == nullptr || b == nullptr) {
        return 0.0f;
    }
    const float* ra = a->row(y);
    const float* rb = b->row(y);
    const int32_t last = a->width - 1;
    float sum = 0.0f;
    for (int32_t k = -1; k <= 1; ++k) {
        const int32_t c = clampIndex(x + k, last);
        sum += std::fabs(ra[c] - rb[c]);
    }
    return sum / 3.0f;
}

// How well time and space each predict kept line k of the current frame
// (the truth at the kept field's instant) at twice the distance that the
// rebuilt line needs: in time, from the kept parity two fields either way
// (their mean, or the one there is); in space, from the kept lines two
// above and two below. Errors are mean absolute ones over three pixels.
// Both kinds of error grow alike with the distance (as its square where
// the picture is smooth and moves evenly), so the ratio at twice the
// distance is the ratio at the rebuilt line.
struct PredictionErrors {
    float time = 0.0f;
    float space = 0.0f;
};

PredictionErrors predictionErrors(const FloatPlane& current, const FieldsAround& fields, int32_t k,
                                  int32_t x) {
    const int32_t last = current.width - 1;
    const int32_t up = k - 2 < 0 ? k + 2 : k - 2;
    const int32_t down = k + 2 >= current.height ? k - 2 : k + 2;
    const float* truth = current.row(k);
    const float* above = current.row(up);
    const float* below = current.row(down);
    const float* before = fields.keptBefore != nullptr ? fields.keptBefore->row(k) : nullptr;
    const float* after = fields.keptAfter != nullptr ? fields.keptAfter->row(k) : nullptr;
    PredictionErrors errors;
    for (int32_t d = -1; d <= 1; ++d) {
        const int32_t c = clampIndex(x + d, last);
        const float timed = before == nullptr  ? after[c]
                            : after == nullptr ? before[c]
                                               : 0.5f * (before[c] + after[c]);
        errors.time += std::fabs(truth[c] - timed);
        errors.space += std::fabs(truth[c] - 0.5f * (above[c] + below[c]));
    }
    errors.time /= 3.0f;
    errors.space /= 3.0f;
    return errors;
}

// Line y (of the rebuilt parity) at the kept field's instant into `out`:
// the fields a field before and after it in time (their mean, or the one
// there is) and `spatial`, the interpolation of the kept lines, mixed by
// how well each predicts the kept lines around (predictionErrors): time
// where the picture is still or moves slowly, space where it moves fast.
// `weight` receives how much that value replaces the woven line: 0 where
// no field around differs from the current one there, 1 from a mean change
// of threshold + band; `share` (when given) the part of time in it.
void rebuildFromFieldsAround(const FloatPlane& current, const FieldsAround& fields, int32_t y,
                             const float* spatial, float* out, float* weight, float* share) {
    const int32_t aboveLine = y - 1 < 0 ? y + 1 : y - 1;
    const int32_t belowLine = y + 1 >= current.height ? y - 1 : y + 1;
    const float* woven = current.row(y);
    const float* before = fields.before != nullptr ? fields.before->row(y) : woven;
    const float* after = fields.after != nullptr ? fields.after->row(y) : woven;
    const bool bothSides = fields.before != nullptr && fields.after != nullptr;
    // Errors below a level are noise: neither way is told apart there.
    constexpr float kNoise = 1.0f;
    for (int32_t x = 0; x < current.width; ++x) {
        const float across = lineChange(fields.before, fields.after, y, x);
        const float kept = larger(larger(lineChange(fields.keptBefore, &current, aboveLine, x),
                                         lineChange(fields.keptBefore, &current, belowLine, x)),
                                  larger(lineChange(fields.keptAfter, &current, aboveLine, x),
                                         lineChange(fields.keptAfter, &current, belowLine, x)));
        const float motion = larger(across, kept);
        const float w = (motion - kMotionThreshold) / kMotionBand;
        weight[x] = w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
        const PredictionErrors a = predictionErrors(current, fields, aboveLine, x);
        const PredictionErrors b = predictionErrors(current, fields, belowLine, x);
        // At twice the distance the error of time is a floor for fast
        // motion (it no longer grows once the picture has moved on), and
        // the fields either side of the instant differ by twice what the
        // nearer one errs at least: time is trusted only where it predicts
        // clearly better than space.
        const float timeError =
            kTimeDistrust * (larger(0.5f * (a.time + b.time), 0.5f * across) + kNoise);
        const float spaceError = 0.5f * (a.space + b.space) + kNoise;
        const float timeShare =
            spaceError * spaceError / (spaceError * spaceError + timeError * timeError);
        // Without the field before or after, the woven one alone stands
        // for time (half as far from the instant as the kept fields).
        const float timed = bothSides ? 0.5f * (before[x] + after[x]) : woven[x];
        out[x] = spatial[x] + timeShare * (timed - spatial[x]);
        if (share != nullptr) {
            share[x] = timeShare;
        }
    }
}

// What time says of chroma sample k of rebuilt row r: the mean of the rows
// a field before and after (or the woven one where one is missing), as for
// luma.
float timedChroma(const FloatPlane& current, const FieldsAround& fields, int32_t r, int32_t k) {
    const float woven = current.row(r)[k];
    if (fields.before == nullptr || fields.after == nullptr) {
        return woven;
    }
    return 0.5f * (fields.before->row(r)[k] + fields.after->row(r)[k]);
}

// The neighbours that can lend their fields: those of the same system and
// with a luma plane of the picture's size; the others stand as missing.
HighNeighbours fittingNeighbours(const HighPlanes& planes, const HighNeighbours& neighbours) {
    HighNeighbours around;
    for (const HighPlanes* const* neighbour : {&neighbours.previous, &neighbours.next}) {
        const HighPlanes* n = *neighbour;
        const bool fits = n != nullptr && n->system == planes.system &&
                          n->luma.samples != nullptr && n->luma.width == planes.luma.width &&
                          n->luma.height == planes.luma.height;
        (neighbour == &neighbours.previous ? around.previous : around.next) = fits ? n : nullptr;
    }
    return around;
}

// step(line, worker) for each of `lines` rebuilt lines, on the workers when
// there are.
template <typename Step>
void forEachRebuiltLine(WorkerPool* workers, int32_t lines, Step& step) {
    if (workers != nullptr) {
        workers->run(lines, step);
    } else {
        for (int32_t line = 0; line < lines; ++line) {
            step(line, 0);
        }
    }
}

// The work planes of the luma de-interlace: the weight of the rebuilt value
// at every pixel of the rebuilt lines (the other lines' entries unused), the
// rebuilt lines and, from the stream, the part of time in them for chroma
// (null where it cannot be had: chroma is then left to space alone).
struct RebuiltLuma {
    float* weight = nullptr;
    float* share = nullptr;
    float* rebuilt = nullptr;
};

// Every rebuilt line of luma into `work`: from the other field in space and,
// with `temporal`, from the fields around in time; its weight from combing
// when adaptive without neighbours, 1 when not adaptive. Each line reads the
// luma plane, which is not changed until they all are made, and writes its
// own rows of the work planes: the lines may be made in any order, on any
// worker, each with its own line of `lineBuffers`.
void rebuildLumaLines(const FloatPlane& luma, const HighNeighbours& around, int32_t parity,
                      bool adaptive, bool temporal, const RebuiltLuma& work, float* lineBuffers,
                      WorkerPool* workers) {
    const int32_t width = luma.width;
    const FieldsAround lumaFields =
        fieldsAround(luma, around.previous != nullptr ? &around.previous->luma : nullptr,
                     around.next != nullptr ? &around.next->luma : nullptr, parity);
    auto rebuildLine = [&](int32_t line, int32_t worker) {
        const int32_t y = parity + 2 * line;
        float* w = work.weight + static_cast<int64_t>(y) * width;
        float* r = work.rebuilt + static_cast<int64_t>(y) * width;
        interpolateLine(luma, y, r);
        if (temporal) {
            // The spatial value through the line buffer into the rebuilt one.
            float* spatial = lineBuffers + static_cast<int64_t>(worker) * width;
            std::memcpy(spatial, r, sizeof(float) * static_cast<size_t>(width));
            rebuildFromFieldsAround(
                luma, lumaFields, y, spatial, r, w,
                work.share != nullptr ? work.share + static_cast<int64_t>(y) * width : nullptr);
            return;
        }
        for (int32_t x = 0; x < width; ++x) {
            w[x] = adaptive ? combWeight(luma, y, x, r[x]) : 1.0f;
        }
    };
    forEachRebuiltLine(workers, (luma.height - parity + 1) / 2, rebuildLine);
}

// The combing area of `weight` widened by one pixel across and one line of
// the same field up and down, so that the edges of a moving area are taken
// in whole; left as it is without memory for the widened copy.
void spreadCombing(Heap& heap, float* weight, int32_t width, int32_t height, int32_t parity,
                   WorkerPool* workers) {
    float* spread = allocArray<float>(heap, width * height);
    if (spread == nullptr) {
        return;
    }
    auto spreadLine = [&](int32_t line, int32_t) {
        const int32_t y = parity + 2 * line;
        for (int32_t x = 0; x < width; ++x) {
            float m = 0.0f;
            for (int32_t dy = -2; dy <= 2; dy += 2) {
                const int32_t yy = y + dy < 0 || y + dy >= height ? y : y + dy;
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    m = larger(
                        m,
                        weight[static_cast<int64_t>(yy) * width + clampIndex(x + dx, width - 1)]);
                }
            }
            spread[static_cast<int64_t>(y) * width + x] = m;
        }
    };
    forEachRebuiltLine(workers, (height - parity + 1) / 2, spreadLine);
    std::memcpy(weight, spread, sizeof(float) * static_cast<size_t>(width) * height);
    freeBlock(heap, spread);
}

// The woven luma lines of the rebuilt parity moved toward the rebuilt ones
// by their weight.
void applyRebuiltLuma(FloatPlane& luma, int32_t parity, const RebuiltLuma& work,
                      WorkerPool* workers) {
    const int32_t width = luma.width;
    auto applyLine = [&](int32_t line, int32_t) {
        const int32_t y = parity + 2 * line;
        float* row = luma.row(y);
        const float* w = work.weight + static_cast<int64_t>(y) * width;
        const float* r = work.rebuilt + static_cast<int64_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            row[x] += w[x] * (r[x] - row[x]);
        }
    };
    forEachRebuiltLine(workers, (luma.height - parity + 1) / 2, applyLine);
}

// The spatial value of each sample of 625-line chroma row r (of the rebuilt
// field, DV's siting) into `out`: its line lies a quarter of the field's
// sample spacing before the kept field's sample of the same j (rebuilding
// field 0) or after it (field 1). Returns the rebuilt field's luma line the
// sample lies on or just above (a field-centred sample lies between two).
int32_t sitedChromaRow(const FloatPlane& plane, DvSystem system, ChromaSiting siting, bool cr,
                       int32_t parity, int32_t r, float* out) {
    const int32_t kept = 1 - parity;
    const double line = chromaLine(system, siting, cr, r);
    const double first = chromaLine(system, siting, cr, kept);
    const HighTaps taps = tapsAt((line - first) / 4.0, plane.height / 2, 1.0, kept, 2);
    for (int32_t k = 0; k < plane.width; ++k) {
        float value = 0.0f;
        for (int32_t t = 0; t < taps.count; ++t) {
            value += taps.weights[t] * plane.row(taps.first + 2 * t)[k];
        }
        out[k] = value;
    }
    int32_t y = static_cast<int32_t>(line);
    y -= (y - parity) & 1;
    return y < parity ? parity : y;
}

// The rows of one chroma plane (cb, or cr with `cr`) that belong to the
// rebuilt field, after luma: each sample from its spatial value and, from
// the stream, time by the mean part luma gave it over the sample's columns
// of its luma line; then the woven sample replaced by the most that luma
// was there. `lineBuffer` holds a row of the plane.
void deinterlaceChromaPlane(HighPlanes& planes, bool cr, int32_t parity, ChromaSiting siting,
                            const HighNeighbours& around, const RebuiltLuma& work,
                            float* lineBuffer) {
    const bool pal = planes.system == kSystem625;
    const int32_t width = planes.luma.width;
    FloatPlane& plane = cr ? planes.cr : planes.cb;
    const int32_t factor = pal ? 2 : 4;
    const auto planeOf = [cr](const HighPlanes* p) {
        return p == nullptr ? nullptr : cr ? &p->cr : &p->cb;
    };
    const FieldsAround fields =
        fieldsAround(plane, planeOf(around.previous), planeOf(around.next), parity);
    const auto rebuild = [&](int32_t r, int32_t y, int32_t k, float spatial) {
        const int64_t at = static_cast<int64_t>(y) * width + factor * k;
        float m = 0.0f;
        float value = spatial;
        if (work.share != nullptr) {
            float timeShare = 0.0f;
            for (int32_t x = 0; x < factor; ++x) {
                timeShare += work.share[at + x];
            }
            timeShare /= static_cast<float>(factor);
            value += timeShare * (timedChroma(plane, fields, r, k) - spatial);
        }
        for (int32_t x = 0; x < factor; ++x) {
            m = larger(m, work.weight[at + x]);
        }
        float* row = plane.row(r);
        row[k] += m * (value - row[k]);
    };
    for (int32_t r = parity; r < plane.height; r += 2) {
        int32_t y = r;
        if (pal) {
            y = sitedChromaRow(plane, planes.system, siting, cr, parity, r, lineBuffer);
        } else {
            interpolateLine(plane, r, lineBuffer);
        }
        for (int32_t k = 0; k < plane.width; ++k) {
            rebuild(r, y, k, lineBuffer[k]);
        }
    }
}

}  // namespace

ConvStatus deinterlaceHigh(Heap& heap, HighPlanes& planes, int32_t mode, ChromaSiting siting,
                           const HighNeighbours& neighbours, WorkerPool* workers) {
    if (mode != 1 && mode != 2 && mode != 3) {
        return StatusOk;
    }
    FloatPlane& luma = planes.luma;
    if (luma.samples == nullptr || luma.height < 4) {
        return StatusInvalid;
    }
    const int32_t parity = mode == 3 ? 1 : 0;  // the lines rebuilt
    const bool adaptive = mode != 1;
    const int32_t width = luma.width;
    const int32_t height = luma.height;
    const HighNeighbours around = fittingNeighbours(planes, neighbours);
    const bool temporal = adaptive && (around.previous != nullptr || around.next != nullptr);
    RebuiltLuma work;
    work.weight = allocArray<float>(heap, width * height);
    work.share = temporal ? allocArray<float>(heap, width * height) : nullptr;
    work.rebuilt = allocArray<float>(heap, width * height);
    // One line buffer per worker; the first is also the chroma's.
    const int32_t threads = workers != nullptr ? workers->threads() : 1;
    float* lineBuffers = allocArray<float>(heap, threads * width);
    if (work.weight == nullptr || work.rebuilt == nullptr || lineBuffers == nullptr ||
        (temporal && work.share == nullptr)) {
        freeBlock(heap, work.weight);
        freeBlock(heap, work.share);
        freeBlock(heap, work.rebuilt);
        freeBlock(heap, lineBuffers);
        return StatusNoMemory;
    }
    rebuildLumaLines(luma, around, parity, adaptive, temporal, work, lineBuffers, workers);
    if (adaptive) {
        spreadCombing(heap, work.weight, width, height, parity, workers);
    }
    applyRebuiltLuma(luma, parity, work, workers);

    // Chroma where it belongs to the rebuilt field.
    if (planes.system != kSystem625 || sitedByField(siting)) {
        for (const bool cr : {false, true}) {
            deinterlaceChromaPlane(planes, cr, parity, siting, around, work, lineBuffers);
        }
    }
    freeBlock(heap, lineBuffers);
    freeBlock(heap, work.rebuilt);
    freeBlock(heap, work.share);
    freeBlock(heap, work.weight);
    return StatusOk;
}

}  // namespace zeb
