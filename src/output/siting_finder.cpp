#include "output/siting_finder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output/high_output.h"
#include "output/siting_measure.h"

namespace zeb {
namespace {

constexpr int32_t kColumns = kSitingColumns;
constexpr float kLumaEdge = kSitingLumaEdge;
// The share of the correlation's peak that stands above its floor in a
// picture with enough colour detail to tell, and the confidence below which
// the frames are taken not to decide.
constexpr double kSitingDetail = 0.2;
constexpr double kSitingConfidence = 0.5;
// How much nearer zero field-centred must come than centred to be chosen
// over it: a progressive picture measures them alike.
constexpr double kCentringMargin = 0.2;
// DV's 625-line siting puts a field's Cr a picture line above the middle of
// the lines it covers and its Cb a line below; both centrings put the two on
// one line. Read with the wrong one of the two kinds, the planes show their
// Cb and Cr edges this many lines further apart (or nearer) down the fields
// than with the right one, while an offset of the picture's own colour
// edges, which Cb and Cr share, leaves that distance as it is. A difference
// of half of it decides.
constexpr double kSplitChange = 2.0;
// The least number of edge votes (525 lines) that can decide.
constexpr int64_t kSitingVoters = 50;
// The share of the areas with detail whose lines lie further from their
// frame neighbours than from their field neighbours above which the fields
// are taken to show two instants; and the detail (mean distance from the
// frame and the field neighbours together, in levels) an area needs to
// count.
constexpr double kFieldsDiffer = 0.05;
constexpr float kAreaDetail = 4.0f;

double lagOf(int32_t l) {
    return sitingLag(l);
}

bool candidateOf(DvSystem system, int32_t c) {
    return sitingCandidateOf(system, c);
}

// `plane` (a coded chroma plane) interpolated onto every luma sample of the
// picture as `siting` places its samples: down the lines with the high
// path's own line taps, across with Lanczos-3 as well (`columns`): between
// samples four columns apart a linear ramp would give a flat gradient, whose
// peak could be anywhere in the interval.
void chromaOnLumaGrid(const FloatPlane& plane, DvSystem system, ChromaSiting siting, bool cr,
                      int32_t height, const SitingColumnTaps& columns, float* line, float* out) {
    const bool pal = system == kSystem625;
    const int32_t rowStep = pal && sitedByField(siting) ? 2 : 1;
    TapMemo memo;
    for (int32_t y = 0; y < height; ++y) {
        const float* source = plane.row(y);
        if (pal) {
            const HighTaps taps = chromaLineTaps(system, siting, cr, y, &memo);
            for (int32_t k = 0; k < plane.width; ++k) {
                float sum = 0.0f;
                for (int32_t t = 0; t < taps.count; ++t) {
                    sum += taps.weights[t] * plane.row(taps.first + t * rowStep)[k];
                }
                line[k] = sum;
            }
            source = line;
        }
        float* target = out + static_cast<int64_t>(y) * kColumns;
        for (int32_t x = 0; x < kColumns; ++x) {
            const HighTaps& taps = columns.columns[x];
            float sum = 0.0f;
            for (int32_t t = 0; t < taps.count; ++t) {
                sum += taps.weights[t] * source[taps.first + t];
            }
            target[x] = sum;
        }
    }
}

// Sum over x of weight[x] times the gradients at x + lag, for every lag.
// Sample x of `values` is values[x]; a lag of one sample is `lagStep`
// floats on (1 along a line, two rows down a field). The gradients are
// interpolated between samples with a cubic (Catmull-Rom): with a straight
// line between them the correlation would be straight between whole lags
// too, and its peak would always fall on one. `values` must reach
// 4 lagScale * 3 + 2 samples beyond either end of 0 .. count - 1.
void correlate(const float* weight, const float* values, int32_t count, int64_t lagStep,
               double lagScale, double* sums) {
    // Most weights are 0 (only luma edges count): the others' places once,
    // in order, so that every lag sums the same terms in the same order.
    int32_t places[kColumns];
    int32_t used = 0;
    for (int32_t x = 0; x < count && used < kColumns; ++x) {
        if (weight[x] != 0.0f) {
            places[used++] = x;
        }
    }
    const bool sparse = count <= kColumns;
    for (int32_t l = 0; l < kSitingLags; ++l) {
        int32_t whole = 0;
        float w[4];
        sitingCubicWeights(l, lagScale, &whole, w);
        const float w0 = w[0];
        const float w1 = w[1];
        const float w2 = w[2];
        const float w3 = w[3];
        const float* b = values + whole * lagStep;
        const float* a = b - lagStep;
        const float* c = b + lagStep;
        const float* d = c + lagStep;
        float sum = 0.0f;
        if (sparse) {
            for (int32_t i = 0; i < used; ++i) {
                const int32_t x = places[i];
                sum += weight[x] * (w0 * a[x] + w1 * b[x] + w2 * c[x] + w3 * d[x]);
            }
        } else {
            for (int32_t x = 0; x < count; ++x) {
                sum += weight[x] * (w0 * a[x] + w1 * b[x] + w2 * c[x] + w3 * d[x]);
            }
        }
        sums[l] += sum;
    }
}

}  // namespace

void sitingEdgeWeights(const float* luma, int32_t step, int32_t count, float* steps,
                       float* weights) {
    steps[count - 1] = 0.0f;
    for (int32_t x = 0; x + 1 < count; ++x) {
        steps[x] = std::fabs(luma[(x + 1) * step] - luma[x * step]);
    }
    weights[0] = 0.0f;
    weights[count - 1] = 0.0f;
    for (int32_t x = 1; x + 1 < count; ++x) {
        const float s = steps[x];
        weights[x] = s >= kLumaEdge && s > steps[x - 1] && s >= steps[x + 1] ? s : 0.0f;
    }
}

float sitingDownEdge(const FloatPlane& luma, int32_t y, int32_t x) {
    const auto stepAt = [&](int32_t line) {
        return std::fabs(luma.row(line + 2)[x] - luma.row(line)[x]);
    };
    const float s = stepAt(y);
    return s >= kLumaEdge && s > stepAt(y - 2) && s >= stepAt(y + 2) ? s : 0.0f;
}

namespace {

// The lag of the curve's peak, refined by a parabola through it and its
// neighbours; `prominence` receives its height above the curve's lowest.
double peakOf(const double* curve, double* prominence) {
    int32_t best = 0;
    double low = curve[0];
    for (int32_t l = 1; l < kSitingLags; ++l) {
        if (curve[l] > curve[best]) {
            best = l;
        }
        if (curve[l] < low) {
            low = curve[l];
        }
    }
    *prominence = curve[best] - low;
    double lag = lagOf(best);
    if (best > 0 && best + 1 < kSitingLags) {
        const double left = curve[best - 1];
        const double right = curve[best + 1];
        const double bend = left - 2.0 * curve[best] + right;
        if (bend < 0.0) {
            lag += 0.5 * (left - right) / bend * kSitingLagStep;
        }
    }
    return lag;
}

// Adds the groups of one direction to the prominence-weighted sum of their
// peaks' distances from zero (*sum, *weight) and their peaks' heights
// (*height). A peak at the end of the lags is no peak: that group says
// nothing.
void addDirection(const double (&groups)[4][kSitingLags], double* sum, double* weight,
                  double* height) {
    for (const auto& curve : groups) {
        double prominence = 0.0;
        const double lag = peakOf(curve, &prominence);
        double top = curve[0];
        for (double value : curve) {
            top = value > top ? value : top;
        }
        *height += top;
        if (std::fabs(lag) < lagOf(kSitingLags - 1)) {
            *sum += prominence * std::fabs(lag);
            *weight += prominence;
        }
    }
}

// How far apart the Cb and Cr edges of each field lie down the lines, in
// picture lines: the prominence-weighted mean over the fields whose Cb and
// Cr curves both have a peak; negative where no field has both.
double splitOf(const double (&groups)[4][kSitingLags]) {
    double sum = 0.0;
    double weight = 0.0;
    for (int32_t f = 0; f < 2; ++f) {
        double cbProminence = 0.0;
        double crProminence = 0.0;
        const double cb = peakOf(groups[f], &cbProminence);
        const double cr = peakOf(groups[2 + f], &crProminence);
        if (std::fabs(cb) < lagOf(kSitingLags - 1) && std::fabs(cr) < lagOf(kSitingLags - 1)) {
            const double w = std::fmin(cbProminence, crProminence);
            sum += w * std::fabs(cr - cb);
            weight += w;
        }
    }
    return weight > 0.0 ? sum / weight : -1.0;
}

// Whether the planes are a whole frame of one system that the evidence
// gathered so far can take: `*height` receives its lines.
bool planesFitEvidence(const HighPlanes& planes, const SitingEvidence& evidence, int32_t* height) {
    const DvSystem system = planes.system;
    *height = system == kSystem625 ? 576 : (system == kSystem525 ? 480 : 0);
    return !(*height == 0 || planes.luma.samples == nullptr || planes.luma.width != kColumns ||
             planes.luma.height != *height || planes.cb.samples == nullptr ||
             planes.cr.samples == nullptr || planes.cb.width != planes.cr.width ||
             planes.cb.height != planes.cr.height ||
             (evidence.frames > 0 && evidence.system != system));
}

// Along the lines: every line's luma edges against the steps of both chroma
// planes on the luma grid, into the groups of `sums` by plane and field.
void correlateAlongLines(const FloatPlane& luma, float* const (&onGrid)[2], int32_t height,
                         float* gradients, float* weights, double (&sums)[4][kSitingLags]) {
    for (int32_t y = 0; y < height; ++y) {
        sitingEdgeWeights(luma.row(y), 1, kColumns, gradients, weights);
        for (int32_t k = 0; k < 2; ++k) {
            const float* values = onGrid[k] + static_cast<int64_t>(y) * kColumns;
            gradients[kColumns - 1] = 0.0f;
            for (int32_t x = 0; x + 1 < kColumns; ++x) {
                gradients[x] = std::fabs(values[x + 1] - values[x]);
            }
            correlate(weights + kSitingMargin, gradients + kSitingMargin,
                      kColumns - 2 * kSitingMargin, 1, 1.0, sums[2 * k + (y & 1)]);
        }
    }
}

// The steps of a chroma plane on the luma grid down the lines of each
// field, from line y to y + 2, into `down`; 0 on the last two lines.
void fieldSteps(const float* values, int32_t height, float* down) {
    for (int32_t y = 0; y < height; ++y) {
        float* target = down + static_cast<int64_t>(y) * kColumns;
        if (y + 2 >= height) {
            for (int32_t x = 0; x < kColumns; ++x) {
                target[x] = 0.0f;
            }
            continue;
        }
        const float* line = values + static_cast<int64_t>(y) * kColumns;
        const float* below = values + static_cast<int64_t>(y + 2) * kColumns;
        for (int32_t x = 0; x < kColumns; ++x) {
            target[x] = std::fabs(below[x] - line[x]);
        }
    }
}

// Down the lines of each field (625 lines only, where chroma is coded at
// half height): the luma edges down a field against the chroma steps there,
// into the groups of `sums` by plane and field.
void correlateDownFields(const FloatPlane& luma, float* const (&onGrid)[2], int32_t height,
                         float* down, float* weights, double (&sums)[4][kSitingLags]) {
    for (int32_t k = 0; k < 2; ++k) {
        fieldSteps(onGrid[k], height, down);
        for (int32_t y = 2 * kSitingMargin; y + 2 * kSitingMargin < height; ++y) {
            for (int32_t x = 0; x < kColumns; ++x) {
                weights[x] = sitingDownEdge(luma, y, x);
            }
            // A lag of L picture lines is L / 2 lines of the field.
            correlate(weights, down + static_cast<int64_t>(y) * kColumns, kColumns, 2 * kColumns,
                      0.5, sums[2 * k + (y & 1)]);
        }
    }
}

// Areas of 16 x 16: a line of a progressive or still area lies nearer
// the mean of its frame neighbours than of its field neighbours (about
// half as far); where the scene moved between the fields, further. Counts
// the areas with detail and those of them that look combed.
void countCombedAreas(const FloatPlane& luma, int32_t height, SitingEvidence& evidence) {
    constexpr int32_t kArea = 16;
    for (int32_t top = 2; top + kArea + 2 <= height; top += kArea) {
        for (int32_t left = 0; left + kArea <= kColumns; left += kArea) {
            float frameSum = 0.0f;
            float fieldSum = 0.0f;
            for (int32_t y = top; y < top + kArea; ++y) {
                const float* line = luma.row(y) + left;
                const float* above = luma.row(y - 1) + left;
                const float* below = luma.row(y + 1) + left;
                const float* fieldAbove = luma.row(y - 2) + left;
                const float* fieldBelow = luma.row(y + 2) + left;
                for (int32_t x = 0; x < kArea; ++x) {
                    frameSum += std::fabs(line[x] - 0.5f * (above[x] + below[x]));
                    fieldSum += std::fabs(line[x] - 0.5f * (fieldAbove[x] + fieldBelow[x]));
                }
            }
            if (frameSum + fieldSum < kAreaDetail * kArea * kArea) {
                continue;  // flat: it shows no motion either way
            }
            ++evidence.detailedAreas;
            evidence.combedAreas += frameSum > fieldSum ? 1 : 0;
        }
    }
}

// The edge votes of one frame of 525 lines into `votes` (see
// SitingEvidence::edgeVotes), the candidates' chroma put onto the luma grid
// only around each edge, with the taps of `columns` (one set a candidate).
void countEdgeVotes(const HighPlanes& planes, int32_t height, const SitingColumnTaps* columns,
                    int64_t (&votes)[kSitingCandidates][kSitingLags]) {
    constexpr int32_t kReach = 4;        // chroma steps looked at either side of an edge
    constexpr int32_t kAlone = 6;        // samples either side free of another edge
    constexpr float kChromaStep = 2.0f;  // the least chroma peak that votes
    const int32_t candidates[2] = {static_cast<int32_t>(ChromaSiting::Dv),
                                   static_cast<int32_t>(ChromaSiting::Centred)};
    float steps[kColumns];
    for (int32_t y = 0; y < height; ++y) {
        const float* luma = planes.luma.row(y);
        for (int32_t x = 0; x + 1 < kColumns; ++x) {
            steps[x] = std::fabs(luma[x + 1] - luma[x]);
        }
        const float* cb = planes.cb.row(y);
        const float* cr = planes.cr.row(y);
        const int32_t first = kSitingMargin + kAlone + kReach;
        for (int32_t x = first; x + first + 1 < kColumns; ++x) {
            const float s = steps[x];
            if (s < kLumaEdge || s <= steps[x - 1] || s < steps[x + 1]) {
                continue;
            }
            bool alone = true;
            for (int32_t d = 2; alone && d <= kAlone; ++d) {
                alone = steps[x - d] <= 0.5f * s && steps[x + d] <= 0.5f * s;
            }
            if (!alone) {
                continue;
            }
            int32_t bins[2] = {-1, -1};
            for (int32_t k = 0; k < 2; ++k) {
                const SitingColumnTaps& taps = columns[k];
                float values[2][2 * kReach + 2];
                for (int32_t i = 0; i < 2 * kReach + 2; ++i) {
                    const HighTaps& column = taps.columns[x - kReach + i];
                    float blue = 0.0f;
                    float red = 0.0f;
                    for (int32_t t = 0; t < column.count; ++t) {
                        blue += column.weights[t] * cb[column.first + t];
                        red += column.weights[t] * cr[column.first + t];
                    }
                    values[0][i] = blue;
                    values[1][i] = red;
                }
                float chroma[2 * kReach + 1];
                int32_t best = 0;
                for (int32_t i = 0; i < 2 * kReach + 1; ++i) {
                    chroma[i] = std::fabs(values[0][i + 1] - values[0][i]) +
                                std::fabs(values[1][i + 1] - values[1][i]);
                    best = chroma[i] > chroma[best] ? i : best;
                }
                if (best == 0 || best == 2 * kReach || chroma[best] < kChromaStep) {
                    break;
                }
                const float left = chroma[best - 1];
                const float right = chroma[best + 1];
                const float bend = left - 2.0f * chroma[best] + right;
                const double lag =
                    best - kReach + (bend < 0.0f ? 0.5 * (left - right) / bend : 0.0);
                bins[k] = std::clamp(
                    static_cast<int32_t>(std::lround(lag / kSitingLagStep)) + kSitingCentreLag, 0,
                    kSitingLags - 1);
            }
            if (bins[0] >= 0 && bins[1] >= 0) {
                ++votes[candidates[0]][bins[0]];
                ++votes[candidates[1]][bins[1]];
            }
        }
    }
}

// The median lag of a candidate's votes; negative without votes.
double medianVote(const int64_t (&votes)[kSitingLags], int64_t* count) {
    int64_t total = 0;
    for (int64_t v : votes) {
        total += v;
    }
    *count = total;
    if (total == 0) {
        return -1.0;
    }
    int64_t below = 0;
    for (int32_t l = 0; l < kSitingLags; ++l) {
        if (2 * (below + votes[l]) >= total) {
            return std::fabs(lagOf(l));
        }
        below += votes[l];
    }
    return std::fabs(lagOf(kSitingLags - 1));
}

}  // namespace

const char* sitingName(ChromaSiting siting) {
    switch (siting) {
        case ChromaSiting::Centred:
            return "centred";
        case ChromaSiting::FieldCentred:
            return "field-centred";
        case ChromaSiting::Dv:
            break;
    }
    return "dv";
}

void makeSitingColumnTaps(DvSystem system, ChromaSiting siting, int32_t chromaWidth,
                          SitingColumnTaps& taps) {
    // The taps across are the same on every line.
    TapMemo across;
    for (int32_t x = 0; x < kColumns; ++x) {
        taps.columns[x] = across.at(chromaColumn(system, siting, x), chromaWidth);
    }
    const int32_t factor = system == kSystem625 ? 2 : 4;
    taps.factor = factor;
    // Each phase's pattern from a column in the middle of the line.
    for (int32_t p = 0; p < factor; ++p) {
        const int32_t x = kColumns / 2 + p;
        const HighTaps& column = taps.columns[x];
        taps.first[p] = column.first - x / factor;
        taps.count[p] = std::min(column.count, kSitingPhaseTaps);
        for (int32_t t = 0; t < kSitingPhaseTaps; ++t) {
            taps.weight[p][t] = t < column.count ? column.weights[t] : 0.0f;
        }
    }
    const auto ofPattern = [&](int32_t x) {
        const HighTaps& column = taps.columns[x];
        const int32_t p = x % factor;
        if (column.count != taps.count[p] || column.first != x / factor + taps.first[p]) {
            return false;
        }
        for (int32_t t = 0; t < column.count; ++t) {
            if (column.weights[t] != taps.weight[p][t]) {
                return false;
            }
        }
        return true;
    };
    const int32_t block = 8 * factor;
    for (int32_t b = 0; b < kColumns / 16; ++b) {
        bool regular = (b + 1) * block <= kColumns;
        for (int32_t x = b * block; regular && x < (b + 1) * block; ++x) {
            regular = ofPattern(x);
        }
        taps.regular[b] = regular;
    }
}

namespace {

// The scalar form: each candidate's chroma planes whole on the luma grid,
// then the correlations along the lines and down the fields.
ConvStatus correlateSitingsScalar(Heap& heap, const HighPlanes& planes, int32_t height,
                                  SitingEvidence& evidence) {
    const DvSystem system = planes.system;
    const int32_t planeSize = kColumns * height;
    ConvStatus status = StatusOk;
    // Two chroma planes on the luma grid, the vertical chroma gradients of
    // one, and the rows of luma weights and chroma gradients.
    auto* work = static_cast<float*>(allocBlock(
        heap, static_cast<int32_t>(sizeof(float)) * (3 * planeSize + 3 * kColumns), &status));
    if (work == nullptr) {
        return status;
    }
    auto* columns = static_cast<SitingColumnTaps*>(
        allocBlock(heap, static_cast<int32_t>(sizeof(SitingColumnTaps)), &status));
    if (columns == nullptr) {
        freeBlock(heap, work);
        return status;
    }
    float* const onGrid[2] = {work, work + planeSize};
    float* down = work + 2 * planeSize;
    float* weights = down + planeSize;
    float* gradients = weights + kColumns;
    float* line = gradients + kColumns;
    const FloatPlane* chroma[2] = {&planes.cb, &planes.cr};
    const bool pal = system == kSystem625;

    for (int32_t c = 0; c < kSitingCandidates; ++c) {
        if (!candidateOf(system, c)) {
            continue;
        }
        const auto siting = static_cast<ChromaSiting>(c);
        auto& sums = evidence.correlation[c];
        makeSitingColumnTaps(system, siting, planes.cb.width, *columns);
        for (int32_t k = 0; k < 2; ++k) {
            chromaOnLumaGrid(*chroma[k], system, siting, k == 1, height, *columns, line, onGrid[k]);
        }
        correlateAlongLines(planes.luma, onGrid, height, gradients, weights, sums[0]);
        if (pal) {
            correlateDownFields(planes.luma, onGrid, height, down, weights, sums[1]);
        }
    }
    freeBlock(heap, work);
    freeBlock(heap, columns);
    return StatusOk;
}

}  // namespace

ConvStatus gatherSitingEvidence(Heap& heap, const HighPlanes& planes, SitingEvidence& evidence,
                                VectorLevel level) {
    int32_t height = 0;
    if (!planesFitEvidence(planes, evidence, &height)) {
        return StatusInvalid;
    }
    // The taps for the edge votes first: a failure leaves the evidence as
    // it was.
    SitingColumnTaps* voteTaps = nullptr;
    if (planes.system == kSystem525) {
        ConvStatus taken = StatusOk;
        voteTaps = static_cast<SitingColumnTaps*>(
            allocBlock(heap, static_cast<int32_t>(2 * sizeof(SitingColumnTaps)), &taken));
        if (voteTaps == nullptr) {
            return taken;
        }
        makeSitingColumnTaps(planes.system, ChromaSiting::Dv, planes.cb.width, voteTaps[0]);
        makeSitingColumnTaps(planes.system, ChromaSiting::Centred, planes.cb.width, voteTaps[1]);
    }
    ConvStatus status = StatusFailed;
#if defined(ZEB_AVX2)
    if (usableVectorLevel(level) == VectorLevel::Avx2) {
        status = correlateSitingsAvx2(heap, planes, height, evidence);
    }
#else
    (void)level;
#endif
    if (status == StatusFailed) {  // no vector form here
        status = correlateSitingsScalar(heap, planes, height, evidence);
    }
    if (status == StatusOk && voteTaps != nullptr) {
        countEdgeVotes(planes, height, voteTaps, evidence.edgeVotes);
    }
    if (voteTaps != nullptr) {
        freeBlock(heap, voteTaps);
    }
    if (status != StatusOk) {
        return status;
    }
    countCombedAreas(planes.luma, height, evidence);
    evidence.system = planes.system;
    ++evidence.frames;
    return StatusOk;
}

namespace {

// Each candidate's offset between chroma and luma edges and its colour
// detail, from the correlations along the lines (and, in 625 lines, down the
// fields).
void measureCandidates(const SitingEvidence& evidence, SitingChoice& choice) {
    const bool pal = evidence.system == kSystem625;
    for (int32_t c = 0; c < kSitingCandidates; ++c) {
        if (!candidateOf(evidence.system, c)) {
            continue;
        }
        double sum = 0.0;
        double weight = 0.0;
        double height = 0.0;
        // Along the lines every group has the same siting: one curve.
        double along[4][kSitingLags] = {};
        for (int32_t g = 0; g < 4; ++g) {
            for (int32_t l = 0; l < kSitingLags; ++l) {
                along[0][l] += evidence.correlation[c][0][g][l];
            }
        }
        addDirection(along, &sum, &weight, &height);
        if (pal) {
            addDirection(evidence.correlation[c][1], &sum, &weight, &height);
        }
        choice.detail[c] = height > 0.0 ? weight / height : 0.0;
        choice.offset[c] = weight > 0.0 ? sum / weight : lagOf(kSitingLags - 1);
    }
}

// The candidates the choice weighs and its figures so far: `best` the
// siting chosen, `centring` the centring weighed against DV's own,
// `expected` half the distance between their samples.
struct SitingContest {
    int32_t best = 0;
    int32_t centring = 0;
    double expected = 0.0;
};

// 525 lines: the edges' votes, one each, where there are enough of them and
// they part DV's siting and the centring by half the sitings' distance;
// whether they told them apart.
bool weighEdgeVotes(const SitingEvidence& evidence, SitingContest& contest, SitingChoice& choice) {
    const int32_t dv = static_cast<int32_t>(ChromaSiting::Dv);
    for (int32_t c = 0; c < kSitingCandidates; ++c) {
        if (candidateOf(evidence.system, c)) {
            choice.voted[c] = medianVote(evidence.edgeVotes[c], &choice.voters);
        }
    }
    if (choice.voters < kSitingVoters) {
        return false;
    }
    const double apart = choice.voted[contest.centring] - choice.voted[dv];
    if (std::fabs(apart) < 0.5 * contest.expected) {
        return false;
    }
    const int32_t told = apart > 0.0 ? dv : contest.centring;
    const double sure = std::fmin(1.0, std::fabs(apart) / contest.expected);
    if (told == contest.best) {
        choice.confidence = std::fmax(choice.confidence, sure);
    } else {
        choice.confidence = sure;
        choice.byVotes = true;
        contest.best = told;
    }
    return true;
}

// 625 lines: the distance between Cb and Cr down the fields, which decides
// between DV's siting and the centrings where it tells them apart; the
// nearest centring's distance (negative where none was measured).
double weighFieldSplit(const SitingEvidence& evidence, SitingContest& contest,
                       SitingChoice& choice) {
    const int32_t dv = static_cast<int32_t>(ChromaSiting::Dv);
    double centringSplit = -1.0;
    for (int32_t c = 0; c < kSitingCandidates; ++c) {
        choice.split[c] = splitOf(evidence.correlation[c][1]);
        if (c != dv && choice.split[c] >= 0.0 &&
            (centringSplit < 0.0 || choice.split[c] < centringSplit)) {
            centringSplit = choice.split[c];
        }
    }
    if (choice.split[dv] < 0.0 || centringSplit < 0.0) {
        return centringSplit;
    }
    const double apart = choice.split[dv] - centringSplit;
    if (std::fabs(apart) >= 0.5 * kSplitChange) {
        // As sure as the distance is clear and the colour detail of the
        // siting it names is enough; the surer of the two measures wins.
        const int32_t told = apart > 0.0 ? contest.centring : dv;
        const double sure = std::fmin(1.0, std::fabs(apart) / kSplitChange) *
                            std::fmin(1.0, choice.detail[told] / kSitingDetail);
        if (told == contest.best) {
            choice.confidence = std::fmax(choice.confidence, sure);
        } else if (sure > choice.confidence) {
            choice.confidence = sure;
            choice.bySplit = true;
            contest.best = told;
        }
    }
    return centringSplit;
}

// The line for a person: each candidate's offset, the frames, and what
// besides the offsets decided, or why nothing did.
std::string sitingReason(const SitingEvidence& evidence, const SitingChoice& choice,
                         const SitingContest& contest, bool votesTell, double centringSplit) {
    const int32_t dv = static_cast<int32_t>(ChromaSiting::Dv);
    char text[384];
    int32_t used = std::snprintf(text, sizeof text, "%s: chroma edges", sitingName(choice.siting));
    bool first = true;
    for (int32_t c = 0; c < kSitingCandidates; ++c) {
        if (choice.offset[c] < 0.0) {
            continue;
        }
        used += std::snprintf(text + used, sizeof text - used,
                              first ? " %.1f px off luma with %s%s" : ", %.1f px with %s%s",
                              choice.offset[c], sitingName(static_cast<ChromaSiting>(c)),
                              first ? " siting" : "");
        first = false;
    }
    used += std::snprintf(text + used, sizeof text - used, ", over %d frame%s", evidence.frames,
                          evidence.frames == 1 ? "" : "s");
    if (choice.decided && choice.siting == ChromaSiting::FieldCentred && choice.fieldsDiffer) {
        used += std::snprintf(text + used, sizeof text - used,
                              "; its fields show two instants, so made field by field");
    }
    if (votesTell) {
        used += std::snprintf(text + used, sizeof text - used,
                              "; %s%lld lone luma edges put the chroma %.1f px off with dv siting, "
                              "%.1f with centred",
                              choice.byVotes ? "but " : "", static_cast<long long>(choice.voters),
                              choice.voted[dv], choice.voted[contest.centring]);
    }
    if (choice.bySplit) {
        used += std::snprintf(text + used, sizeof text - used,
                              "; but Cb and Cr edges %.1f lines apart down the fields with dv "
                              "siting, %.1f with %s",
                              choice.split[dv], centringSplit,
                              sitingName(static_cast<ChromaSiting>(contest.centring)));
    }
    if (!choice.decided) {
        std::snprintf(text + used, sizeof text - used, "; %s, DV's own siting",
                      choice.detail[contest.best] < kSitingDetail
                          ? "too little colour detail to tell"
                          : "too close to tell");
    }
    return text;
}

}  // namespace

SitingChoice chooseSiting(const SitingEvidence& evidence) {
    SitingChoice choice;
    choice.frames = evidence.frames;
    if (evidence.frames == 0) {
        choice.reason = "dv: no frame to measure, DV's own siting";
        return choice;
    }
    const bool pal = evidence.system == kSystem625;
    measureCandidates(evidence, choice);
    // DV's own siting against the nearer of the centrings first: they are a
    // line and a half (525 lines: a column and a half) apart, the centrings
    // only half a line, which a still picture shows far less clearly.
    const int32_t dv = static_cast<int32_t>(ChromaSiting::Dv);
    SitingContest contest;
    contest.centring = static_cast<int32_t>(ChromaSiting::Centred);
    const int32_t field = static_cast<int32_t>(ChromaSiting::FieldCentred);
    // Between the centrings the picture says little; how it was made says
    // more. Frames whose fields show the scene at two instants were made
    // within each field (an interlaced converter's 4:2:0); others as one
    // picture.
    choice.fieldsDiffer =
        evidence.detailedAreas > 0 && evidence.combedAreas > kFieldsDiffer * evidence.detailedAreas;
    if (pal && (choice.fieldsDiffer ||
                choice.offset[field] + kCentringMargin < choice.offset[contest.centring])) {
        contest.centring = field;
    }
    contest.best = choice.offset[dv] <= choice.offset[contest.centring] ? dv : contest.centring;
    const int32_t other = contest.best == dv ? contest.centring : dv;
    // Half the distance between the two sitings' samples: a whole column and
    // a half in 525 lines, half a column and a line in 625.
    contest.expected = pal ? std::sqrt(0.5 * 0.5 + 1.0) : 1.5;
    const double gap = choice.offset[other] - choice.offset[contest.best];
    const double separation = std::fmax(0.0, std::fmin(1.0, gap / (0.5 * contest.expected)));
    // A picture without colour edges gives a flat correlation whose peak
    // says nothing.
    const double colour = std::fmin(1.0, choice.detail[contest.best] / kSitingDetail);
    choice.confidence = separation * colour;
    // The offsets nearest zero are fooled by a picture whose own colour
    // edges lie off its luma edges by about the distance between the
    // sitings; in 625 lines the distance between Cb and Cr down the fields
    // is not, and decides between DV's siting and the centrings where it
    // tells them apart.
    // In 525 lines the correlations are fooled the same way, the more so
    // as a photograph's strongest edges are the ones whose colour lies off;
    // the edges' votes, one each, are not, where there are enough of them
    // and they part the candidates by half the sitings' distance.
    const bool votesTell = !pal && weighEdgeVotes(evidence, contest, choice);
    const double centringSplit = pal ? weighFieldSplit(evidence, contest, choice) : -1.0;
    choice.decided = choice.confidence >= kSitingConfidence;
    choice.siting = choice.decided ? static_cast<ChromaSiting>(contest.best) : ChromaSiting::Dv;
    choice.reason = sitingReason(evidence, choice, contest, votesTell, centringSplit);
    return choice;
}

}  // namespace zeb
