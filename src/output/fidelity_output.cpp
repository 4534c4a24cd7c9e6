#include "output/fidelity_output.h"

#include <cstring>

#include "output/fidelity_guided.h"

namespace zeb {
namespace {

constexpr int32_t kColumns = 720;
constexpr int32_t kBand = 8;

// BT.601 from its luma weights: studio range, 219 levels of luma and 224 of
// chroma to 255 levels of R, G, B.
constexpr double kKr = 0.299;
constexpr double kKb = 0.114;
constexpr double kKg = 1.0 - kKr - kKb;
constexpr double kLumaScale = 255.0 / 219.0;
constexpr double kChromaScale = 255.0 / 112.0;
constexpr float kYScale = static_cast<float>(kLumaScale);
constexpr float kCrToR = static_cast<float>(kChromaScale * (1.0 - kKr));
constexpr float kCbToG = static_cast<float>(kChromaScale * kKb * (1.0 - kKb) / kKg);
constexpr float kCrToG = static_cast<float>(kChromaScale * kKr * (1.0 - kKr) / kKg);
constexpr float kCbToB = static_cast<float>(kChromaScale * (1.0 - kKb));

// Eight float lanes, one per row of a band (or eight neighbouring columns of
// a row); built as SSE2 pairs or one AVX2 register, lane for lane the same
// arithmetic, so every build gives the same bits.
typedef float Lanes __attribute__((vector_size(32)));
typedef float LooseLanes __attribute__((vector_size(32), aligned(4)));
typedef int32_t IntLanes __attribute__((vector_size(32)));

#define ZEB_ALWAYS_INLINE inline __attribute__((always_inline))

// The sources of one band, laid out by column: plane[x * 8 + k] is column x
// of band row k. luma has 720 columns; each chroma plane its coded width.
// Without a model, value[c] is chroma c (Cb, Cr); with one, chroma c is
// slope[c] x luma + value[c].
struct BandSources {
    const float* luma;
    const float* value[2];
    const float* slope[2];  // null without a luma model
};

ZEB_ALWAYS_INLINE void filterAt(const float* plane, const FidelityTaps& tap, Lanes& sum) {
    const float* column = plane + static_cast<int64_t>(tap.first) * kBand;
    for (int32_t t = 0; t < tap.count; ++t) {
        sum += tap.weights[t] * *reinterpret_cast<const LooseLanes*>(column + kBand * t);
    }
}

// Output pixel j of band row k goes to out[k * stride + 3j .. 3j + 2] as B,
// G, R, rounded to nearest and clamped.
ZEB_ALWAYS_INLINE void writeBandBody(const BandSources& in, const FidelityTaps* lumaTaps,
                                     const FidelityTaps* chromaTaps, int32_t width, int32_t rows,
                                     uint8_t* out, int32_t stride) {
    const Lanes half = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const Lanes zero = {};
    const Lanes top = {255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f};
    const Lanes black = {16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f, 16.0f};
    for (int32_t j = 0; j < width; ++j) {
        Lanes y = {};
        filterAt(in.luma, lumaTaps[j], y);
        Lanes chroma[2];
        for (int32_t c = 0; c < 2; ++c) {
            Lanes value = {};
            filterAt(in.value[c], chromaTaps[j], value);
            if (in.slope[c] != nullptr) {
                Lanes slope = {};
                filterAt(in.slope[c], chromaTaps[j], slope);
                value += slope * y;
            }
            chroma[c] = value;
        }
        const Lanes luma = kYScale * (y - black);
        Lanes rgb[3] = {
            luma + kCrToR * chroma[1],
            luma - kCbToG * chroma[0] - kCrToG * chroma[1],
            luma + kCbToB * chroma[0],
        };
        for (int32_t c = 0; c < 3; ++c) {
            // In this order, so that a value that is not a number (which
            // only damaged coefficients could make) comes out as 0.
            Lanes v = rgb[c] + half;
            v = v > zero ? v : zero;
            v = v < top ? v : top;
            const IntLanes q = __builtin_convertvector(v, IntLanes);
            uint8_t* target = out + 3 * j + (2 - c);
            for (int32_t k = 0; k < rows; ++k) {
                target[static_cast<int64_t>(k) * stride] = static_cast<uint8_t>(q[k]);
            }
        }
    }
}

void writeBandGeneric(const BandSources& in, const FidelityTaps* lumaTaps,
                      const FidelityTaps* chromaTaps, int32_t width, int32_t rows, uint8_t* out,
                      int32_t stride) {
    writeBandBody(in, lumaTaps, chromaTaps, width, rows, out, stride);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void writeBandAvx2(const BandSources& in,
                                                   const FidelityTaps* lumaTaps,
                                                   const FidelityTaps* chromaTaps, int32_t width,
                                                   int32_t rows, uint8_t* out, int32_t stride) {
    writeBandBody(in, lumaTaps, chromaTaps, width, rows, out, stride);
}
#endif

void writeBand(const BandSources& in, const FidelityTaps* lumaTaps, const FidelityTaps* chromaTaps,
               int32_t width, int32_t rows, uint8_t* out, int32_t stride, VectorLevel level) {
#if defined(__x86_64__) || defined(__i386__)
    if (usableVectorLevel(level) == VectorLevel::Avx2) {
        writeBandAvx2(in, lumaTaps, chromaTaps, width, rows, out, stride);
        return;
    }
#else
    (void)level;
#endif
    writeBandGeneric(in, lumaTaps, chromaTaps, width, rows, out, stride);
}

// Picture line `line` of a coded chroma plane into `row` (its width): the
// weighted sum of the rows its taps name, eight columns at a time.
void interpolateLine(const FloatPlane& plane, const FidelityTaps& taps, int32_t rowStep,
                     float* row) {
    const int32_t width = plane.width;
    int32_t x = 0;
    for (; x + kBand <= width; x += kBand) {
        Lanes sum = {};
        for (int32_t t = 0; t < taps.count; ++t) {
            sum += taps.weights[t] *
                   *reinterpret_cast<const LooseLanes*>(plane.row(taps.first + t * rowStep) + x);
        }
        *reinterpret_cast<LooseLanes*>(row + x) = sum;
    }
    for (; x < width; ++x) {
        float sum = 0.0f;
        for (int32_t t = 0; t < taps.count; ++t) {
            sum += taps.weights[t] * plane.row(taps.first + t * rowStep)[x];
        }
        row[x] = sum;
    }
}

// Column-major band of `plane` for picture lines lines[0..rows-1].
void gatherChroma(const FloatPlane& plane, DvSystem system, ChromaSiting siting, bool cr,
                  const int32_t* lines, int32_t rows, float* line, float* band) {
    const bool pal = system == kSystem625;
    const int32_t rowStep = pal && siting == ChromaSiting::Dv ? 2 : 1;
    for (int32_t k = 0; k < rows; ++k) {
        const float* source = plane.row(lines[k]);
        if (pal) {
            interpolateLine(plane, chromaLineTaps(system, siting, cr, lines[k]), rowStep, line);
            source = line;
        }
        for (int32_t x = 0; x < plane.width; ++x) {
            band[x * kBand + k] = source[x];
        }
    }
}

}  // namespace

void fidelityYccToRgb(float y, float cb, float cr, float* rgb) {
    const float luma = kYScale * (y - 16.0f);
    rgb[0] = luma + kCrToR * cr;
    rgb[1] = luma - kCbToG * cb - kCrToG * cr;
    rgb[2] = luma + kCbToB * cb;
}

double chromaColumn(DvSystem system, ChromaSiting siting, double x) {
    // Co-sited: sample c on picture column 2c (4c); centred: on the middle
    // of the columns it covers, half a column (one and a half) further.
    const bool pal = system == kSystem625;
    const double factor = pal ? 2.0 : 4.0;
    const double offset = siting == ChromaSiting::Dv ? 0.0 : (factor - 1.0) / 2.0;
    return (x - offset) / factor;
}

double chromaLine(DvSystem system, ChromaSiting siting, bool cr, int32_t row) {
    if (system != kSystem625) {
        return row;
    }
    if (siting == ChromaSiting::Centred) {
        return 2.0 * row + 0.5;
    }
    // Row 2j + f: line 2j (Cr) or 2j + 1 (Cb) of field f, so picture line
    // 4j + f or 4j + 2 + f.
    const int32_t j = row >> 1;
    const int32_t field = row & 1;
    return 4 * j + field + (cr ? 0 : 2);
}

FidelityTaps chromaLineTaps(DvSystem system, ChromaSiting siting, bool cr, int32_t line) {
    if (system != kSystem625) {
        FidelityTaps taps;
        taps.first = line;
        taps.count = 1;
        taps.weights[0] = 1.0f;
        return taps;
    }
    constexpr int32_t kRows = 288;
    if (siting == ChromaSiting::Centred) {
        return tapsAt((line - 0.5) / 2.0, kRows);
    }
    // Within field f = line & 1, whose coded rows are f, f + 2, ...: its
    // sample j lies on field line 2j (Cr) or 2j + 1 (Cb).
    const int32_t field = line & 1;
    const int32_t fieldLine = line >> 1;
    const double position = cr ? fieldLine / 2.0 : (fieldLine - 1) / 2.0;
    return tapsAt(position, kRows / 2, 1.0, field, 2);
}

ConvStatus writeFidelityPicture(const FidelityPlanes& planes, AspectFlag aspect,
                                const FidelityOptions& options, Heap& heap, PictureSink& sink,
                                VectorLevel level, FidelityLayout* layoutOut) {
    const FidelityLayout layout = fidelityLayout(planes.system, aspect, options);
    if (layoutOut != nullptr) {
        *layoutOut = layout;
    }
    if (layout.width <= 0 || planes.luma.samples == nullptr || planes.cb.samples == nullptr ||
        planes.cr.samples == nullptr || planes.luma.height != layout.height ||
        planes.luma.width != kColumns || planes.cb.width != planes.cr.width) {
        return StatusInvalid;
    }
    const int32_t height = layout.height;
    const int32_t width = layout.width;
    const int32_t stride = roundUpProduct(width, 3, 4);
    const int32_t chromaWidth = planes.cb.width;

    // Output column j is centred on source column s = origin + (j + 0.5)
    // step - 0.5; a narrowing widens the luma kernel with it. Chroma is
    // sampled more sparsely than any output, so its kernel stays as it is.
    const double first = layout.origin + 0.5 * layout.step - 0.5;
    FidelityTaps* lumaTaps = makeTapTable(heap, width, first, layout.step, kColumns,
                                          layout.step > 1.0 ? layout.step : 1.0);
    FidelityTaps* chromaTaps = allocArray<FidelityTaps>(heap, width);
    const int32_t chromaBands = options.lumaGuidedChroma ? 4 : 2;
    float* lumaBand = allocArray<float>(heap, kColumns * kBand);
    float* chromaBand = allocArray<float>(heap, chromaBands * chromaWidth * kBand);
    float* line = allocArray<float>(heap, chromaWidth);
    auto* out = allocArray<uint8_t>(heap, stride * kBand);
    LumaModel model;
    ConvStatus status = StatusOk;
    if (lumaTaps == nullptr || chromaTaps == nullptr || lumaBand == nullptr ||
        chromaBand == nullptr || line == nullptr || out == nullptr) {
        status = StatusNoMemory;
    }
    if (status == StatusOk && options.lumaGuidedChroma) {
        status = fitLumaModel(heap, planes, options.siting, &model);
    }
    if (status == StatusOk) {
        for (int32_t j = 0; j < width; ++j) {
            chromaTaps[j] = tapsAt(
                chromaColumn(planes.system, options.siting, first + j * layout.step), chromaWidth);
        }
        std::memset(out, 0, static_cast<size_t>(stride) * kBand);  // the rows' padding
        sink.pixelAspect(layout.pixelAspectNumerator, layout.pixelAspectDenominator);
        status = sink.begin(width, height);
    }
    if (status == StatusOk) {
        const FloatPlane* values[2] = {&planes.cb, &planes.cr};
        const FloatPlane* slopes[2] = {nullptr, nullptr};
        if (options.lumaGuidedChroma) {
            values[0] = &model.offset[0];
            values[1] = &model.offset[1];
            slopes[0] = &model.slope[0];
            slopes[1] = &model.slope[1];
        }
        float* valueBands[2];
        float* slopeBands[2];
        BandSources sources{lumaBand, {}, {}};
        for (int32_t c = 0; c < 2; ++c) {
            valueBands[c] = chromaBand + c * chromaWidth * kBand;
            slopeBands[c] =
                slopes[c] != nullptr ? chromaBand + (2 + c) * chromaWidth * kBand : nullptr;
            sources.value[c] = valueBands[c];
            sources.slope[c] = slopeBands[c];
        }
        for (int32_t bandRow = 0; status == StatusOk && bandRow < height; bandRow += kBand) {
            const int32_t rows = height - bandRow < kBand ? height - bandRow : kBand;
            int32_t lines[kBand];
            for (int32_t k = 0; k < rows; ++k) {
                lines[k] = height - 1 - bandRow - k;  // bottom-up
                const float* luma = planes.luma.row(lines[k]);
                for (int32_t x = 0; x < kColumns; ++x) {
                    lumaBand[x * kBand + k] = luma[x];
                }
            }
            for (int32_t c = 0; c < 2; ++c) {
                gatherChroma(*values[c], planes.system, options.siting, c == 1, lines, rows, line,
                             valueBands[c]);
                if (slopes[c] != nullptr) {
                    gatherChroma(*slopes[c], planes.system, options.siting, c == 1, lines, rows,
                                 line, slopeBands[c]);
                }
            }
            writeBand(sources, lumaTaps, chromaTaps, width, rows, out, stride, level);
            status = sink.rows(bandRow, out, stride, rows);
        }
        const ConvStatus ended = sink.end(status == StatusOk);
        if (status == StatusOk) {
            status = ended;
        }
    }
    releaseLumaModel(heap, model);
    freeBlock(heap, out);
    freeBlock(heap, line);
    freeBlock(heap, chromaBand);
    freeBlock(heap, lumaBand);
    freeBlock(heap, chromaTaps);
    freeBlock(heap, lumaTaps);
    return status;
}

}  // namespace zeb
