// Per-stage benchmarks on the committed 525- and 625-line stills. Every
// stage runs on the data it receives inside a real conversion: segments,
// coefficients and bands come from the fixture decoded stage by stage
// (bench_support.h), and iterations walk through the whole frame in
// decoding order, so a figure is the average over the real picture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/file_io.h"
#include "bench_support.h"
#include "bitstream/block_headers.h"
#include "bitstream/dequantise.h"
#include "bitstream/segment_decoder.h"
#include "bitstream/vlc.h"
#include "output/band_writer.h"
#include "output/colour.h"
#include "output/deinterlace.h"
#include "output/resampler.h"
#include "reconstruct/idct.h"
#include "reconstruct/idct_high.h"
#include "reconstruct/placement.h"

namespace zeb::bench {
namespace {

using SegmentCoefficients = std::array<MacroblockCoefficients, kMacroblocksPerSegment>;

// --- Bitstream ---------------------------------------------------------------

// One video segment (five macroblocks) from its DIF blocks to dequantised
// blocks in column order: block headers, the three VLC passes and
// dequantisation, as the frame decoder runs them.
void BM_VlcSegment(benchmark::State& state, const char* fixture) {
    const DecodedStill& still = decodedStill(fixture);
    if (!readyOrSkip(state, still)) {
        return;
    }
    std::vector<BlockBitState> states(kBlocksPerSegment);
    SegmentCoefficients headers{};
    SegmentWork work{states.data(), headers.data()};
    std::vector<ColumnBlock> blocks(kBlocksPerSegment);
    const int32_t segments = still.segmentCount();
    int32_t s = 0;
    for (auto _ : state) {
        decodeVideoSegment(still.segmentBlocks[s].data(), still.context->geometry, work,
                           blocks.data());
        benchmark::DoNotOptimize(blocks.data());
        benchmark::ClobberMemory();
        s = s + 1 == segments ? 0 : s + 1;
    }
    reportPerFrame(state, segments, still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_VlcSegment, 525, "dv525.dvf");
BENCHMARK_CAPTURE(BM_VlcSegment, 625, "dv625.dvf");
BENCHMARK_CAPTURE(BM_VlcSegment, photo525, "photo525.dvf");
BENCHMARK_CAPTURE(BM_VlcSegment, photo625, "photo625.dvf");

// The segment decoder's steps one at a time, on the fixture's segments:
// block headers and work records (prepareSegment), then also the three AC
// passes (decodeAcCoefficients), and dequantisation into column order
// (dequantiseIntoColumns) on records that went through the passes
// beforehand. BM_VlcSegment is all three, as the frame decoder runs them.
struct PassedSegment {
    std::array<BlockBitState, kBlocksPerSegment> states;
    SegmentCoefficients headers;
};

void BM_SegmentStep(benchmark::State& state, const char* fixture, int32_t step) {
    const DecodedStill& still = decodedStill(fixture);
    if (!readyOrSkip(state, still)) {
        return;
    }
    const PictureGeometry& geometry = still.context->geometry;
    const int32_t count = geometry.blocksPerMacroblock;
    const int32_t segments = still.segmentCount();
    std::vector<PassedSegment> passed;
    if (step == 2) {
        passed.resize(segments);
        for (int32_t s = 0; s < segments; ++s) {
            prepareSegment(still.segmentBlocks[s].data(), geometry.blockAreaWords, count,
                           passed[s].states.data(), passed[s].headers.data());
            decodeAcCoefficients(passed[s].states.data(), geometry.blockAreaWords, count);
        }
    }
    std::vector<BlockBitState> states(kBlocksPerSegment);
    SegmentCoefficients headers{};
    std::vector<ColumnBlock> blocks(kBlocksPerSegment);
    int32_t s = 0;
    for (auto _ : state) {
        if (step == 2) {
            dequantiseIntoColumns(passed[s].states.data(), count, passed[s].headers.data(),
                                  blocks.data());
            benchmark::DoNotOptimize(blocks.data());
        } else {
            prepareSegment(still.segmentBlocks[s].data(), geometry.blockAreaWords, count,
                           states.data(), headers.data());
            if (step == 1) {
                decodeAcCoefficients(states.data(), geometry.blockAreaWords, count);
            }
            benchmark::DoNotOptimize(states.data());
        }
        benchmark::ClobberMemory();
        s = s + 1 == segments ? 0 : s + 1;
    }
    reportPerFrame(state, segments, still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_SegmentStep, 525_headers, "dv525.dvf", 0);
BENCHMARK_CAPTURE(BM_SegmentStep, 525_headers_ac, "dv525.dvf", 1);
BENCHMARK_CAPTURE(BM_SegmentStep, 525_dequantise, "dv525.dvf", 2);
BENCHMARK_CAPTURE(BM_SegmentStep, 625_headers, "dv625.dvf", 0);
BENCHMARK_CAPTURE(BM_SegmentStep, 625_headers_ac, "dv625.dvf", 1);
BENCHMARK_CAPTURE(BM_SegmentStep, 625_dequantise, "dv625.dvf", 2);
BENCHMARK_CAPTURE(BM_SegmentStep, photo625_headers, "photo625.dvf", 0);
BENCHMARK_CAPTURE(BM_SegmentStep, photo625_headers_ac, "photo625.dvf", 1);
BENCHMARK_CAPTURE(BM_SegmentStep, photo625_dequantise, "photo625.dvf", 2);

// --- Reconstruction ----------------------------------------------------------

// Inverse DCT of one 8x8 block in mode 0 (8-8) or 1 (2-4-8) as placement
// runs it (inverseDctColumns, at the widest level or the scalar twin), on
// the column-order blocks the segment decoder made from the fixture. The
// pool is 1024 blocks spread evenly over the frame's blocks that have AC
// coefficients (blocks with a DC only are filled, not transformed). Blocks
// coded in the benchmarked mode are taken when the frame has enough of
// them; otherwise blocks of the other mode are transformed in this one.
void BM_InverseDct(benchmark::State& state, DvSystem system, int32_t mode, VectorLevel level) {
    const DecodedStill& still = decodedStill(stillFixture(system));
    if (!readyOrSkip(state, still)) {
        return;
    }
    constexpr size_t kPool = 1024;
    std::vector<const ColumnBlock*> all;
    std::vector<const ColumnBlock*> inMode;
    const int32_t perMacroblock = still.context->geometry.blocksPerMacroblock;
    int64_t transformed = 0;
    for (const auto& segment : still.columns) {
        for (int32_t i = 0; i < kBlocksPerSegment; ++i) {
            const ColumnBlock& block = segment[i];
            if (i % kBlocksPerMacroblock >= perMacroblock || block.dcOnly != 0) {
                continue;
            }
            ++transformed;
            all.push_back(&block);
            if (block.dctMode == mode) {
                inMode.push_back(&block);
            }
        }
    }
    const std::vector<const ColumnBlock*>& source = inMode.size() >= kPool ? inMode : all;
    if (source.empty()) {
        state.SkipWithError("no transformed blocks");
        return;
    }
    std::vector<ColumnBlock> pool(kPool);
    for (size_t i = 0; i < kPool; ++i) {
        pool[i] = *source[i * source.size() / kPool];
    }
    state.SetLabel(inMode.size() >= kPool ? "blocks coded in this mode"
                                          : "blocks of the other mode transformed in this one");
    alignas(32) int8_t pixels[64];
    size_t i = 0;
    for (auto _ : state) {
        inverseDctColumns(pool[i].columns, mode, pixels, level);
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        i = (i + 1) & (kPool - 1);
    }
    // Per frame: the blocks with AC coefficients, which placement transforms.
    reportPerFrame(state, static_cast<double>(transformed), still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_InverseDct, 525_mode0, kSystem525, 0, VectorLevel::Avx2);
BENCHMARK_CAPTURE(BM_InverseDct, 525_mode1, kSystem525, 1, VectorLevel::Avx2);
BENCHMARK_CAPTURE(BM_InverseDct, 625_mode0, kSystem625, 0, VectorLevel::Avx2);
BENCHMARK_CAPTURE(BM_InverseDct, 625_mode1, kSystem625, 1, VectorLevel::Avx2);
BENCHMARK_CAPTURE(BM_InverseDct, 625_mode0_scalar, kSystem625, 0, VectorLevel::Scalar);

// The accurate inverse DCT of the high-quality path, one block into float
// pixels, over a pool of 1024 blocks with AC coefficients taken across a
// photograph's frame (both modes as they come).
void BM_InverseDctHigh(benchmark::State& state, const char* fixture, VectorLevel level) {
    const DecodedStill& still = decodedStill(fixture);
    if (!readyOrSkip(state, still)) {
        return;
    }
    constexpr size_t kPool = 1024;
    std::vector<const ColumnBlock*> source;
    const int32_t perMacroblock = still.context->geometry.blocksPerMacroblock;
    for (const auto& segment : still.columns) {
        for (int32_t i = 0; i < kBlocksPerSegment; ++i) {
            if (i % kBlocksPerMacroblock < perMacroblock && segment[i].dcOnly == 0) {
                source.push_back(&segment[i]);
            }
        }
    }
    if (source.empty()) {
        state.SkipWithError("no transformed blocks");
        return;
    }
    std::vector<ColumnBlock> pool(kPool);
    for (size_t i = 0; i < kPool; ++i) {
        pool[i] = *source[i * source.size() / kPool];
    }
    alignas(32) float pixels[64];
    size_t i = 0;
    for (auto _ : state) {
        inverseDctHigh(pool[i].columns, pool[i].dctMode, pixels, 8, 128.0f, level);
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        i = (i + 1) & (kPool - 1);
    }
    reportPerFrame(state, static_cast<double>(source.size()), still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_InverseDctHigh, photo625, "photo625.dvf", VectorLevel::Avx2);
BENCHMARK_CAPTURE(BM_InverseDctHigh, photo525, "photo525.dvf", VectorLevel::Avx2);
BENCHMARK_CAPTURE(BM_InverseDctHigh, photo625_scalar, "photo625.dvf", VectorLevel::Scalar);

// Placement of one segment: the inverse DCT and block writing of its 30
// blocks at the positions of the map, as the frame decoder runs it.
void BM_PlaceSegment(benchmark::State& state, const char* fixture) {
    const DecodedStill& still = decodedStill(fixture);
    if (!readyOrSkip(state, still)) {
        return;
    }
    Heap heap;
    PlaneCopy target(heap, still.context->planes);
    const BlockMap& map = benchMap(still.system);
    if (!target.ok()) {
        state.SkipWithError("no planes");
        return;
    }
    const int32_t blocks = still.context->geometry.blocksPerMacroblock;
    const BlockWriter writer = still.context->blockWriter;
    const int32_t segments = still.segmentCount();
    int32_t s = 0;
    ConvStatus status = StatusOk;
    for (auto _ : state) {
        status = placeSegment(map.blockPositions + s * kBlocksPerSegment, target.planes(), blocks,
                              writer, still.columns[s].data());
        if (status != StatusOk) {
            break;
        }
        s = s + 1 == segments ? 0 : s + 1;
    }
    if (status != StatusOk) {
        state.SkipWithError("placeSegment failed");
        return;
    }
    reportPerFrame(state, segments, still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_PlaceSegment, 525, "dv525.dvf");
BENCHMARK_CAPTURE(BM_PlaceSegment, 625, "dv625.dvf");
BENCHMARK_CAPTURE(BM_PlaceSegment, photo525, "photo525.dvf");
BENCHMARK_CAPTURE(BM_PlaceSegment, photo625, "photo625.dvf");

// The 525-line finisher: interpolation of both 4:1:1 chroma planes, once per
// frame. It only fills the columns between the samples, so it can run again
// on its own result.
void BM_Finish525(benchmark::State& state) {
    const DecodedStill& still = decodedStill(stillFixture(kSystem525));
    if (!readyOrSkip(state, still)) {
        return;
    }
    Heap heap;
    PlaneCopy target(heap, still.context->planes);
    if (!target.ok()) {
        state.SkipWithError("no planes");
        return;
    }
    for (auto _ : state) {
        (void)finishPlanes525(&target.planes());
        benchmark::ClobberMemory();
    }
    reportPerFrame(state, 1, still.sourceBytes);
}
BENCHMARK(BM_Finish525);

// --- Output ------------------------------------------------------------------

// One band of 8 output rows as the band writer's vector path makes it
// (resamplePlanesBand: the band laid out by column straight from the
// planes, the five-tap resampler and the colour conversion), tables built
// before the timing; bands walk up the picture as the writer takes them.
// "scalar" is the scalar level's path instead: fetchBandRows then
// resampleBand, pixel by pixel.
void BM_ResampleBand(benchmark::State& state, int32_t outputWidth, bool scalar) {
    const DvSystem system = outputWidth == 640 || outputWidth == 852 ? kSystem525 : kSystem625;
    const AspectFlag aspect = outputWidth == 852 || outputWidth == 1024 ? 1 : 0;
    const DecodedStill& still = decodedStill(stillFixture(system, aspect));
    if (!readyOrSkip(state, still)) {
        return;
    }
    if (still.outputWidth() != outputWidth) {
        state.SkipWithError("the fixture does not have this output width");
        return;
    }
    const int32_t codedWidth = still.codedWidth();
    const int32_t height = still.codedHeight();
    const int32_t stride = roundUpProduct(outputWidth, 3, 4);
    std::vector<uint8_t> work(kBandBufferBytes);
    std::vector<uint8_t> output(kBandBufferBytes);
    const float ratio =
        static_cast<float>(static_cast<double>(codedWidth) / static_cast<double>(outputWidth));
    Heap heap;
    ResamplerCache cache;
    auto taps = std::make_unique<ColumnTaps>();
    if (prepareColumnTaps(cache, heap, ratio, outputWidth, codedWidth, taps.get()) != StatusOk) {
        cache.release();
        state.SkipWithError("prepareColumnTaps failed");
        return;
    }
    const BandImage source{work.data(), kBandRows, codedWidth, 3 * codedWidth, 3};
    const BandImage out{output.data(), kBandRows, outputWidth, stride, 3};
    const int32_t bands = height / kBandRows;
    int32_t b = 0;
    bool ok = true;
    for (auto _ : state) {
        if (scalar) {
            ok = fetchBandRows(still.context->planes, work.data(), b * kBandRows, height,
                               codedWidth, kBandRows, 3) == kBandRows &&
                 resampleBand(cache, heap, source, out, ratio) == StatusOk;
        } else {
            ok = resamplePlanesBand(still.context->planes, b * kBandRows, height, codedWidth, *taps,
                                    work.data(), output.data(), stride);
        }
        if (!ok) {
            break;
        }
        benchmark::ClobberMemory();
        b = b + 1 == bands ? 0 : b + 1;
    }
    cache.release();
    if (!ok) {
        state.SkipWithError("the band path refused the band");
        return;
    }
    reportPerFrame(state, bands, still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_ResampleBand, 640, 640, false);
BENCHMARK_CAPTURE(BM_ResampleBand, 852, 852, false);
BENCHMARK_CAPTURE(BM_ResampleBand, 768, 768, false);
BENCHMARK_CAPTURE(BM_ResampleBand, 1024, 1024, false);
BENCHMARK_CAPTURE(BM_ResampleBand, 768_scalar, 768, true);

// De-interlacing of the whole decoded frame in place: mode 1 line averaging,
// modes 2 and 3 adaptive (including the motion mask's allocation). Every
// iteration starts from the decoded planes, restored outside the timing.
void BM_Deinterlace(benchmark::State& state, const char* fixture, int32_t mode) {
    const DecodedStill& still = decodedStill(fixture);
    if (!readyOrSkip(state, still)) {
        return;
    }
    Heap heap;
    PlaneCopy target(heap, still.context->planes);
    if (!target.ok()) {
        state.SkipWithError("no planes");
        return;
    }
    Heap maskHeap;
    for (auto _ : state) {
        state.PauseTiming();
        target.restoreFrom(still.context->planes);
        state.ResumeTiming();
        if (mode == 1) {
            averageLines(target.planes(), still.codedHeight(), still.codedWidth());
        } else {
            deinterlaceAdaptive(maskHeap, target.planes(), mode, still.codedHeight(),
                                still.codedWidth());
        }
        benchmark::ClobberMemory();
    }
    if (maskHeap.liveBlocks() != 0) {
        state.SkipWithError("the motion mask was not released");
        return;
    }
    reportPerFrame(state, 1, still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_Deinterlace, 525_mode1, "dv525.dvf", 1);
BENCHMARK_CAPTURE(BM_Deinterlace, 525_mode2, "dv525.dvf", 2);
BENCHMARK_CAPTURE(BM_Deinterlace, 525_mode3, "dv525.dvf", 3);
BENCHMARK_CAPTURE(BM_Deinterlace, 625_mode1, "dv625.dvf", 1);
BENCHMARK_CAPTURE(BM_Deinterlace, 625_mode2, "dv625.dvf", 2);
BENCHMARK_CAPTURE(BM_Deinterlace, 625_mode3, "dv625.dvf", 3);
BENCHMARK_CAPTURE(BM_Deinterlace, photo625_mode2, "photo625.dvf", 2);
BENCHMARK_CAPTURE(BM_Deinterlace, pan625f3_mode2, "pan625f3.dvf", 2);
BENCHMARK_CAPTURE(BM_Deinterlace, pan625f3_mode3, "pan625f3.dvf", 3);

}  // namespace
}  // namespace zeb::bench
