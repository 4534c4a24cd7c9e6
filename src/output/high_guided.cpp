#include "output/high_guided.h"

#include <cmath>
#include <cstring>

#include "output/high_output.h"
#include "output/high_taps.h"

namespace zeb {
namespace {

constexpr int32_t kColumns = 720;

ConvStatus allocLike(Heap& heap, const FloatPlane& like, FloatPlane& plane) {
    plane.samples = allocArray<float>(heap, like.width * like.height);
    if (plane.samples == nullptr) {
        return StatusNoMemory;
    }
    plane.width = like.width;
    plane.height = like.height;
    plane.stride = like.width;
    return StatusOk;
}

// Added to the variance of luma (in squared levels) before the slope is
// taken: it keeps flat areas, whose luma varies by its noise alone, from
// borrowing that noise as chroma. Chosen on the photographic stills: 300
// gains on every one of them, 30 already loses on some.
constexpr double kRegularisation = 300.0;

// Rows of the window around coded row r: the same field's rows in 625
// lines with a siting by field (r - 2, r, r + 2), else r - 1, r, r + 1.
int32_t windowRowStep(DvSystem system, ChromaSiting siting) {
    return system == kSystem625 && sitedByField(siting) ? 2 : 1;
}

// Chroma follows luma by less than its own range: a slope beyond 2 levels
// of chroma per level of luma (or none at all, from damaged blocks' huge
// values) is no model of a picture.
double clampSlope(double slope) {
    return slope > -2.0 && slope < 2.0 ? slope : (slope >= 2.0 ? 2.0 : -2.0);
}

int32_t clampIndex(int32_t i, int32_t low, int32_t high) {
    return i < low ? low : i > high ? high : i;
}

// Row r + d * step kept inside the plane, and within r's field when step
// is 2.
int32_t neighbourRow(int32_t r, int32_t d, int32_t step, int32_t rows) {
    int32_t n = r + d * step;
    while (n < 0) {
        n += step;
    }
    while (n >= rows) {
        n -= step;
    }
    return n;
}

}  // namespace

void lumaAtChromaSamples(const HighPlanes& planes, ChromaSiting siting, bool cr, FloatPlane& out,
                         float* scratch) {
    const bool pal = planes.system == kSystem625;
    const FloatPlane& chroma = cr ? planes.cr : planes.cb;
    const int32_t width = chroma.width;
    const int32_t height = planes.luma.height;
    const double factor = pal ? 2.0 : 4.0;
    // Horizontally, onto each sample's column, low-passed for the
    // subsampling: scratch holds every luma row at the chroma columns.
    for (int32_t k = 0; k < width; ++k) {
        // Picture column of sample k: the inverse of chromaColumn.
        const double x = factor * k + (siting == ChromaSiting::Dv ? 0.0 : (factor - 1.0) / 2.0);
        const HighTaps taps = tapsAt(x, kColumns, factor);
        for (int32_t y = 0; y < height; ++y) {
            const float* row = planes.luma.row(y);
            float sum = 0.0f;
            for (int32_t t = 0; t < taps.count; ++t) {
                sum += taps.weights[t] * row[taps.first + t];
            }
            scratch[static_cast<int64_t>(y) * width + k] = sum;
        }
    }
    for (int32_t r = 0; r < chroma.height; ++r) {
        float* target = out.row(r);
        if (!pal) {
            std::memcpy(target, scratch + static_cast<int64_t>(r) * width,
                        sizeof(float) * static_cast<size_t>(width));
            continue;
        }
        const double line = chromaLine(planes.system, siting, cr, r);
        HighTaps taps;
        int32_t step = 1;
        if (sitedByField(siting)) {
            // Within the row's field, whose lines are 2 apart in the frame.
            const int32_t field = r & 1;
            taps = tapsAt((line - field) / 2.0, height / 2, 2.0, field, 2);
            step = 2;
        } else {
            taps = tapsAt(line, height, 2.0);
        }
        for (int32_t k = 0; k < width; ++k) {
            target[k] = 0.0f;
        }
        for (int32_t t = 0; t < taps.count; ++t) {
            const float w = taps.weights[t];
            const float* source = scratch + static_cast<int64_t>(taps.first + t * step) * width;
            for (int32_t k = 0; k < width; ++k) {
                target[k] += w * source[k];
            }
        }
    }
}

ConvStatus fitLumaModel(Heap& heap, const HighPlanes& planes, ChromaSiting siting,
                        LumaModel* model) {
    if (model == nullptr || planes.cb.samples == nullptr || planes.luma.samples == nullptr) {
        return StatusInvalid;
    }
    *model = LumaModel{};
    FloatPlane low;
    float* scratch = allocArray<float>(heap, planes.cb.width * planes.luma.height);
    ConvStatus status = scratch == nullptr ? StatusNoMemory : allocLike(heap, planes.cb, low);
    for (int32_t c = 0; c < 2 && status == StatusOk; ++c) {
        status = allocLike(heap, planes.cb, model->slope[c]);
        if (status == StatusOk) {
            status = allocLike(heap, planes.cb, model->offset[c]);
        }
    }
    if (status != StatusOk) {
        freeBlock(heap, scratch);
        freeBlock(heap, low.samples);
        releaseLumaModel(heap, *model);
        return StatusNoMemory;
    }
    const int32_t width = planes.cb.width;
    const int32_t rows = planes.cb.height;
    const int32_t step = windowRowStep(planes.system, siting);
    const double eps = kRegularisation;
    for (int32_t c = 0; c < 2; ++c) {
        const FloatPlane& chroma = c == 0 ? planes.cb : planes.cr;
        lumaAtChromaSamples(planes, siting, c == 1, low, scratch);
        FloatPlane& slope = model->slope[c];
        // Regression slope of chroma on low-passed luma over 3 x 3 samples.
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t k = 0; k < width; ++k) {
                double sy = 0, sc = 0, syy = 0, syc = 0;
                for (int32_t dr = -1; dr <= 1; ++dr) {
                    const int32_t rr = neighbourRow(r, dr, step, rows);
                    for (int32_t dk = -1; dk <= 1; ++dk) {
                        const int32_t kk = clampIndex(k + dk, 0, width - 1);
                        const double y = low.row(rr)[kk];
                        const double v = chroma.row(rr)[kk];
                        sy += y;
                        sc += v;
                        syy += y * y;
                        syc += y * v;
                    }
                }
                const double my = sy / 9.0;
                const double mc = sc / 9.0;
                const double variance = std::fmax(syy / 9.0 - my * my, 0.0);
                const double covariance = syc / 9.0 - my * mc;
                slope.row(r)[k] = static_cast<float>(clampSlope(covariance / (variance + eps)));
            }
        }
        // The slopes averaged over the same window, and the offsets that
        // keep the model on the coded chroma where luma is as low-passed.
        FloatPlane& offset = model->offset[c];
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t k = 0; k < width; ++k) {
                double sa = 0;
                for (int32_t dr = -1; dr <= 1; ++dr) {
                    const int32_t rr = neighbourRow(r, dr, step, rows);
                    for (int32_t dk = -1; dk <= 1; ++dk) {
                        sa += slope.row(rr)[clampIndex(k + dk, 0, width - 1)];
                    }
                }
                offset.row(r)[k] =
                    static_cast<float>(sa / 9.0);  // until the next step: the mean slope
            }
        }
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t k = 0; k < width; ++k) {
                const float a = offset.row(r)[k];
                slope.row(r)[k] = a;
                offset.row(r)[k] = chroma.row(r)[k] - a * low.row(r)[k];
            }
        }
    }
    freeBlock(heap, scratch);
    freeBlock(heap, low.samples);
    return StatusOk;
}

void releaseLumaModel(Heap& heap, LumaModel& model) {
    for (int32_t c = 0; c < 2; ++c) {
        freeBlock(heap, model.slope[c].samples);
        freeBlock(heap, model.offset[c].samples);
        model.slope[c] = FloatPlane{};
        model.offset[c] = FloatPlane{};
    }
}

}  // namespace zeb
