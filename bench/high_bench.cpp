// The high-quality path: a whole conversion in memory into a kept buffer
// (the C API, DV's own siting, one thread), and the chroma-siting survey:
// what the measure of one frame costs on the frame's high-quality planes
// (gatherSitingEvidence, at the widest vector level and the scalar twin),
// and a whole frame of the survey from its bytes (addSitingEvidence: the
// frame decoded at high quality, then measured).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "format/containers.h"
#include "output/siting_finder.h"
#include "pipeline/converter.h"
#include "pipeline/decoder_context.h"
#include "pipeline/drivers.h"
#include "pipeline/high_decoder.h"
#include "pipeline/siting_survey.h"
#include "zeb_dv16.h"

namespace zeb::bench {
namespace {

// A fixture's frame decoded into high-quality planes, as the survey has it.
struct SurveyFrame {
    Converter converter{ZEB_MAP_DIR};
    HighPlanes planes;
    std::string error;

    // Each step feeds the next, and the chain of || stops at the first one that fails: the store
    // supplies the header, the header yields the system and aspect, and these select the map, the
    // context and the planes. A failure is only recorded in error, so the caller must test it
    // before it uses the planes.
    explicit SurveyFrame(const Bytes& bytes) {
        Heap& heap = converter.heap;
        FilledStore filled;
        DvSystem system = 0;
        AspectFlag aspect = 0;
        const BlockMap* map = nullptr;
        DecoderContext* context = nullptr;
        if (storeOfBytes(heap, bytes.data(), bytes.size(), &filled) != StatusOk ||
            parseDvfHeader(filled.store->header, filled.total, filled.store, &system, &aspect) !=
                StatusOk ||
            converter.maps.get(heap, converter.mapFolder, system, &map) != StatusOk ||
            createDecoderContext(heap, *map, system, aspect, &context) != StatusOk ||
            createHighPlanes(heap, system, &planes) != StatusOk) {
            error = "the frame could not be decoded";
        } else {
            context->vectorLevel = usableVectorLevel(VectorLevel::Avx2);
            (void)decodeFrameHigh(*context, filled.store, planes);
        }
        // Both branches come here. The context and the store serve the decoding alone, so they go
        // back now, while the planes stay for the measure.
        destroyDecoderContext(context);
        freeFrameStore(heap, filled.store);
    }
    // The body of a destructor runs before the members are destroyed, so converter.heap is still
    // there when the planes are given back to it.
    ~SurveyFrame() { destroyHighPlanes(converter.heap, planes); }
};

// Reading the file, creating the converter and its settings stay outside the loop, so the time
// covers the conversions alone, all made by one converter.
void BM_HighConvert(benchmark::State& state, const char* fixture, int16_t mode) {
    const Bytes bytes = readWholeFile(fixturePath(fixture));
    zebdv_converter* converter = nullptr;
    if (zebdv_converter_create(ZEB_MAP_DIR, &converter) != CNVDV_OK) {
        state.SkipWithError("no converter");
        return;
    }
    (void)zebdv_converter_set(converter, ZEBDV_SETTING_QUALITY, 1);
    (void)zebdv_converter_set(converter, ZEBDV_SETTING_THREADS, 1);
    // Room for 1024 by 576 pixels of 3 bytes, 1,769,472 bytes, allocated once so that no iteration
    // pays for it. Its size goes along with each call.
    std::vector<uint8_t> pixels(static_cast<size_t>(1024) * 576 * 3);
    for (auto _ : state) {
        if (zebdv_convert_memory_into(converter, bytes.data(), bytes.size(), mode, pixels.data(),
                                      pixels.size(), 0, nullptr) != CNVDV_OK) {
            // A break and not a return, so that the converter is still destroyed below.
            state.SkipWithError("not converted");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    zebdv_converter_destroy(converter);
}
// The first name becomes the end of the benchmark's name, BM_HighConvert/photo625; the values
// after it are passed on as fixture and mode.
BENCHMARK_CAPTURE(BM_HighConvert, photo625, "photo625.dvf", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HighConvert, photo625w, "photo625w.dvf", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HighConvert, photo525, "photo525.dvf", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HighConvert, photo525w, "photo525w.dvf", 0)->Unit(benchmark::kMillisecond);

// The frame is decoded once, before the loop, so the loop times gatherSitingEvidence without the
// decoding.
void BM_SitingEvidence(benchmark::State& state, const char* fixture, VectorLevel level) {
    SurveyFrame frame(readWholeFile(fixturePath(fixture)));
    if (!frame.error.empty()) {
        state.SkipWithError(frame.error.c_str());
        return;
    }
    for (auto _ : state) {
        // A new evidence for each iteration, so nothing measured in one carries over into the
        // next.
        SitingEvidence evidence;
        if (gatherSitingEvidence(frame.converter.heap, frame.planes, evidence,
                                 usableVectorLevel(level)) != StatusOk) {
            state.SkipWithError("not measured");
            break;
        }
        benchmark::DoNotOptimize(evidence.correlation);
    }
}
BENCHMARK_CAPTURE(BM_SitingEvidence, photo625, "photo625.dvf", VectorLevel::Avx2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SitingEvidence, photo525, "photo525.dvf", VectorLevel::Avx2)
    ->Unit(benchmark::kMillisecond);
// The same fixture as the photo625 run above, so the two times differ by the vector level asked
// for.
BENCHMARK_CAPTURE(BM_SitingEvidence, photo625_scalar, "photo625.dvf", VectorLevel::Scalar)
    ->Unit(benchmark::kMillisecond);

// The raw bytes are handed over in every iteration, so the decoding is timed too, unlike in
// BM_SitingEvidence. The converter is shared by all iterations, and its construction is not timed.
void BM_SitingSurveyFrame(benchmark::State& state, const char* fixture) {
    const Bytes bytes = readWholeFile(fixturePath(fixture));
    Converter converter(ZEB_MAP_DIR);
    for (auto _ : state) {
        SitingEvidence evidence;
        if (addSitingEvidence(converter, bytes.data(), bytes.size(), evidence) != StatusOk) {
            state.SkipWithError("not measured");
            break;
        }
        benchmark::DoNotOptimize(evidence.correlation);
    }
}
BENCHMARK_CAPTURE(BM_SitingSurveyFrame, photo625, "photo625.dvf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SitingSurveyFrame, photo525, "photo525.dvf")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zeb::bench
