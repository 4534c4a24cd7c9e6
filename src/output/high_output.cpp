#include "output/high_output.h"

#include <cstring>
#include <new>

#include "output/high_band.h"
#include "output/high_guided.h"

namespace zeb {
namespace {

constexpr int32_t kColumns = 720;
constexpr int32_t kBand = kHighBandRows;

// Eight float lanes over neighbouring columns of a chroma line.
typedef float Lanes __attribute__((vector_size(32)));
typedef float LooseLanes __attribute__((vector_size(32), aligned(4)));

#define ZEB_ALWAYS_INLINE inline __attribute__((always_inline))

// Picture line `line` of a coded chroma plane into `row` (its width): the
// weighted sum of the rows its taps name, eight columns at a time.
ZEB_ALWAYS_INLINE void interpolateBody(const FloatPlane& plane, const HighTaps& taps,
                                       int32_t rowStep, float* row) {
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

void interpolateGeneric(const FloatPlane& plane, const HighTaps& taps, int32_t rowStep,
                        float* row) {
    interpolateBody(plane, taps, rowStep, row);
}

// The same operations in one 256-bit register instead of two halves.
#if defined(ZEB_AVX2)
ZEB_AVX2 void interpolateAvx2(const FloatPlane& plane, const HighTaps& taps, int32_t rowStep,
                              float* row) {
    interpolateBody(plane, taps, rowStep, row);
}
#endif

void interpolateLine(const FloatPlane& plane, const HighTaps& taps, int32_t rowStep, float* row,
                     VectorLevel level) {
#if defined(ZEB_AVX2)
    if (usableVectorLevel(level) == VectorLevel::Avx2) {
        interpolateAvx2(plane, taps, rowStep, row);
        return;
    }
#else
    (void)level;
#endif
    interpolateGeneric(plane, taps, rowStep, row);
}

// Band of `plane` for picture lines lines[0..7]: in 625 lines each line
// interpolated from the coded rows into lineRows[k] (its width) first.
void gatherChroma(const FloatPlane& plane, DvSystem system, ChromaSiting siting, bool cr,
                  const int32_t* lines, float* const* lineRows, TapMemo& memo, float* band,
                  VectorLevel level) {
    const bool pal = system == kSystem625;
    const int32_t rowStep = pal && sitedByField(siting) ? 2 : 1;
    const float* rows[kBand];
    for (int32_t k = 0; k < kBand; ++k) {
        if (pal) {
            interpolateLine(plane, chromaLineTaps(system, siting, cr, lines[k], &memo), rowStep,
                            lineRows[k], level);
            rows[k] = lineRows[k];
        } else {
            rows[k] = plane.row(lines[k]);
        }
    }
    transposeIntoBand(rows, plane.width, band, level);
}

}  // namespace

void highYccToRgb(float y, float cb, float cr, float* rgb) {
    const float luma = kHighYScale * (y - 16.0f);
    rgb[0] = luma + kHighCrToR * cr;
    rgb[1] = luma - kHighCbToG * cb - kHighCrToG * cr;
    rgb[2] = luma + kHighCbToB * cb;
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
    const int32_t field = row & 1;
    if (siting == ChromaSiting::FieldCentred) {
        // Field line 2j + 1/2 of field f: picture line 4j + 1 + f.
        return 4 * (row >> 1) + 1 + field;
    }
    // Row 2j + f: line 2j (Cr) or 2j + 1 (Cb) of field f, so picture line
    // 4j + f or 4j + 2 + f.
    const int32_t j = row >> 1;
    return 4 * j + field + (cr ? 0 : 2);
}

HighTaps chromaLineTaps(DvSystem system, ChromaSiting siting, bool cr, int32_t line,
                        TapMemo* memo) {
    if (system != kSystem625) {
        HighTaps taps;
        taps.first = line;
        taps.count = 1;
        taps.weights[0] = 1.0f;
        return taps;
    }
    constexpr int32_t kRows = 288;
    const auto taps = [memo](double position, int32_t count, int32_t base, int32_t step) {
        return memo != nullptr ? memo->at(position, count, 1.0, base, step)
                               : tapsAt(position, count, 1.0, base, step);
    };
    if (siting == ChromaSiting::Centred) {
        return taps((line - 0.5) / 2.0, kRows, 0, 1);
    }
    // Within field f = line & 1, whose coded rows are f, f + 2, ...: its
    // sample j lies on field line 2j (Cr) or 2j + 1 (Cb).
    const int32_t field = line & 1;
    const int32_t fieldLine = line >> 1;
    const double position = siting == ChromaSiting::FieldCentred ? (fieldLine - 0.5) / 2.0
                            : cr                                 ? fieldLine / 2.0
                                                                 : (fieldLine - 1) / 2.0;
    return taps(position, kRows / 2, field, 2);
}

void releaseHighTapCache(Heap& heap, HighTapCache& cache) {
    releaseBandTaps(heap, cache.luma);
    releaseBandTaps(heap, cache.chroma);
    cache = HighTapCache{};
}

namespace {

bool cacheFits(const HighTapCache& cache, DvSystem system, ChromaSiting siting,
               const HighLayout& layout, int32_t chromaWidth) {
    return cache.luma.count > 0 && cache.chroma.count > 0 && cache.system == system &&
           cache.siting == siting && cache.width == layout.width &&
           cache.chromaWidth == chromaWidth && cache.origin == layout.origin &&
           cache.step == layout.step;
}

// The luma and chroma band taps of a picture of `layout`.
ConvStatus makePictureTaps(Heap& heap, DvSystem system, ChromaSiting siting,
                           const HighLayout& layout, int32_t chromaWidth, BandTaps* lumaBandTaps,
                           BandTaps* chromaBandTaps) {
    const int32_t width = layout.width;
    // Output column j is centred on source column s = origin + (j + 0.5)
    // step - 0.5; a narrowing widens the luma kernel with it. Chroma is
    // sampled more sparsely than any output, so its kernel stays as it is.
    const double first = layout.origin + 0.5 * layout.step - 0.5;
    HighTaps* lumaTaps = makeTapTable(heap, width, first, layout.step, kColumns,
                                      layout.step > 1.0 ? layout.step : 1.0);
    HighTaps* chromaTaps = allocArray<HighTaps>(heap, width);
    ConvStatus status = StatusOk;
    if (lumaTaps == nullptr || chromaTaps == nullptr) {
        status = StatusNoMemory;
    }
    if (status == StatusOk) {
        TapMemo memo;
        for (int32_t j = 0; j < width; ++j) {
            chromaTaps[j] =
                memo.at(chromaColumn(system, siting, first + j * layout.step), chromaWidth);
        }
        status = makeBandTaps(heap, lumaTaps, width, kColumns, lumaBandTaps);
    }
    if (status == StatusOk) {
        status = makeBandTaps(heap, chromaTaps, width, chromaWidth, chromaBandTaps);
        if (status != StatusOk) {
            releaseBandTaps(heap, *lumaBandTaps);
        }
    }
    // The tap tables live on in their band form only.
    freeBlock(heap, chromaTaps);
    freeBlock(heap, lumaTaps);
    return status;
}

}  // namespace

ConvStatus writeHighPicture(const HighPlanes& planes, AspectFlag aspect, const HighOptions& options,
                            Heap& heap, PictureSink& sink, VectorLevel level, HighLayout* layoutOut,
                            WorkerPool* workers, HighTapCache* tapCache) {
    const HighLayout layout = highLayout(planes.system, aspect, options);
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
    BandTaps lumaBandTaps;
    BandTaps chromaBandTaps;
    const int32_t chromaBands = options.lumaGuidedChroma ? 4 : 2;
    // Each worker's band buffers; with more than one, the bands go straight
    // into one picture that is delivered whole.
    const int32_t threads = workers != nullptr && workers->threads() > 1 && height % kBand == 0
                                ? workers->threads()
                                : 1;
    const int32_t lumaFloats = kColumns * kBand;
    const int32_t chromaFloats = chromaBands * chromaWidth * kBand;
    const int32_t lineFloats = chromaWidth * kBand;
    const int32_t workerFloats = lumaFloats + chromaFloats + lineFloats;
    float* floats = allocArray<float>(heap, threads * workerFloats);
    auto* words = allocArray<int32_t>(heap, threads * width * kBand);
    // With more than one thread, a sink that takes bands from any thread
    // gets each from its worker's buffer; another gets the whole picture.
    constexpr int32_t kMostBands = 576 / kBand;
    const bool direct =
        threads > 1 && sink.takesRowsFromAnyThread() && height <= kMostBands * kBand;
    const int32_t outBytes = threads > 1 && !direct ? stride * height : threads * stride * kBand;
    auto* out = allocArray<uint8_t>(heap, outBytes);
    auto* memos = allocArray<TapMemo>(heap, threads);
    LumaModel model;
    ConvStatus status = StatusOk;
    if (floats == nullptr || words == nullptr || out == nullptr || memos == nullptr) {
        status = StatusNoMemory;
    }
    const bool cached = tapCache != nullptr &&
                        cacheFits(*tapCache, planes.system, options.siting, layout, chromaWidth);
    if (status == StatusOk && cached) {
        lumaBandTaps = tapCache->luma;
        chromaBandTaps = tapCache->chroma;
    } else if (status == StatusOk) {
        status = makePictureTaps(heap, planes.system, options.siting, layout, chromaWidth,
                                 &lumaBandTaps, &chromaBandTaps);
        if (status == StatusOk && tapCache != nullptr) {
            // This picture's tables are kept in place of the last.
            releaseHighTapCache(heap, *tapCache);
            tapCache->system = planes.system;
            tapCache->siting = options.siting;
            tapCache->width = layout.width;
            tapCache->chromaWidth = chromaWidth;
            tapCache->origin = layout.origin;
            tapCache->step = layout.step;
            tapCache->luma = lumaBandTaps;
            tapCache->chroma = chromaBandTaps;
        }
    }
    const bool keptTaps = tapCache != nullptr && tapCache->luma.first == lumaBandTaps.first;
    if (status == StatusOk && options.lumaGuidedChroma) {
        status = fitLumaModel(heap, planes, options.siting, &model);
    }
    if (status == StatusOk) {
        // The rows' padding.
        std::memset(out, 0, static_cast<size_t>(outBytes));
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
        for (int32_t w = 0; w < threads; ++w) {
            new (memos + w) TapMemo();
        }
        // Band `bandRow` on worker `worker`, into `bandOut`.
        const auto band = [&](int32_t bandRow, int32_t worker, uint8_t* bandOut) {
            float* lumaBand = floats + static_cast<size_t>(worker) * workerFloats;
            float* chromaBand = lumaBand + lumaFloats;
            float* lineRows = chromaBand + chromaFloats;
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
            float* lineRow[kBand];
            for (int32_t k = 0; k < kBand; ++k) {
                lineRow[k] = lineRows + k * chromaWidth;
            }
            const int32_t rows = height - bandRow < kBand ? height - bandRow : kBand;
            // Bottom-up; a short last band repeats its last line in the
            // rows it does not write.
            int32_t lines[kBand];
            const float* lumaRows[kBand];
            for (int32_t k = 0; k < kBand; ++k) {
                lines[k] = height - 1 - bandRow - (k < rows ? k : rows - 1);
                lumaRows[k] = planes.luma.row(lines[k]);
            }
            transposeIntoBand(lumaRows, kColumns, lumaBand, level);
            for (int32_t c = 0; c < 2; ++c) {
                gatherChroma(*values[c], planes.system, options.siting, c == 1, lines, lineRow,
                             memos[worker], valueBands[c], level);
                if (slopes[c] != nullptr) {
                    gatherChroma(*slopes[c], planes.system, options.siting, c == 1, lines, lineRow,
                                 memos[worker], slopeBands[c], level);
                }
            }
            writeHighBand(sources, lumaBandTaps, chromaBandTaps, width, rows,
                          words + static_cast<size_t>(worker) * width * kBand, bandOut, stride,
                          level);
            return rows;
        };
        if (direct) {
            // The first band (in file order) that the sink refused, and why.
            ConvStatus bandStatus[kMostBands];
            auto task = [&](int32_t b, int32_t worker) {
                uint8_t* bandOut = out + static_cast<size_t>(worker) * kBand * stride;
                const int32_t rows = band(b * kBand, worker, bandOut);
                bandStatus[b] = sink.rows(b * kBand, bandOut, stride, rows);
            };
            workers->run(height / kBand, task);
            for (int32_t b = 0; b < height / kBand; ++b) {
                if (bandStatus[b] != StatusOk) {
                    status = bandStatus[b];
                    break;
                }
            }
        } else if (threads > 1) {
            auto task = [&](int32_t b, int32_t worker) {
                band(b * kBand, worker, out + static_cast<size_t>(b) * kBand * stride);
            };
            workers->run(height / kBand, task);
            status = sink.rows(0, out, stride, height);
        } else {
            for (int32_t bandRow = 0; status == StatusOk && bandRow < height; bandRow += kBand) {
                const int32_t rows = band(bandRow, 0, out);
                status = sink.rows(bandRow, out, stride, rows);
            }
        }
        const ConvStatus ended = sink.end(status == StatusOk);
        if (status == StatusOk) {
            status = ended;
        }
    }
    releaseLumaModel(heap, model);
    if (!keptTaps) {
        releaseBandTaps(heap, chromaBandTaps);
        releaseBandTaps(heap, lumaBandTaps);
    }
    freeBlock(heap, memos);
    freeBlock(heap, out);
    freeBlock(heap, words);
    freeBlock(heap, floats);
    return status;
}

}  // namespace zeb
