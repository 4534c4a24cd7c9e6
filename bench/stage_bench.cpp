// Per-stage benchmarks on the committed 525- and 625-line stills. Every
// stage runs on the data it receives inside a real conversion: segments,
// coefficients and bands come from the fixture decoded stage by stage
// (bench_support.h), and iterations walk through the whole frame in
// decoding order, so a figure is the average over the real picture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/file_io.h"
#include "bench_support.h"
#include "bitstream/dequantise.h"
#include "bitstream/segment_decoder.h"
#include "output/band_writer.h"
#include "output/colour.h"
#include "output/deinterlace.h"
#include "output/resampler.h"
#include "reconstruct/idct.h"
#include "reconstruct/placement.h"
#include "reference/staged_bitstream.h"

namespace zeb::bench {
namespace {

using SegmentCoefficients = std::array<MacroblockCoefficients, kMacroblocksPerSegment>;

// --- Bitstream ---------------------------------------------------------------

// One video segment (five macroblocks) from its DIF blocks to dequantised
// blocks in column order: block headers, the three VLC passes and
// dequantisation, as the frame decoder runs them.
void BM_VlcSegment(benchmark::State& state, DvSystem system) {
    const DecodedStill& still = decodedStill(stillFixture(system));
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
BENCHMARK_CAPTURE(BM_VlcSegment, 525, kSystem525);
BENCHMARK_CAPTURE(BM_VlcSegment, 625, kSystem625);

// Dequantisation and class weighting of one segment. dequantiseSegment works
// in place, so each iteration dequantises the parsed coefficients into a
// work record block by block (what dequantiseSegment does for each block)
// and then weights that record.
void BM_DequantiseSegment(benchmark::State& state, DvSystem system) {
    const DecodedStill& still = decodedStill(stillFixture(system));
    if (!readyOrSkip(state, still)) {
        return;
    }
    const int32_t blocks = still.context->geometry.blocksPerMacroblock;
    SegmentCoefficients work{};
    const int32_t segments = still.segmentCount();
    int32_t s = 0;
    for (auto _ : state) {
        const SegmentCoefficients& parsed = still.parsed[s];
        for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
            work[k].qno = parsed[k].qno;
            for (int32_t b = 0; b < blocks; ++b) {
                const CoefficientBlock& in = parsed[k].blocks[b];
                work[k].blocks[b].classNo = in.classNo;
                dequantiseBlock(parsed[k].qno, in.classNo, in.coef, work[k].blocks[b].coef);
            }
        }
        applyClassWeights(blocks, work.data());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
        s = s + 1 == segments ? 0 : s + 1;
    }
    reportPerFrame(state, segments, still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_DequantiseSegment, 525, kSystem525);
BENCHMARK_CAPTURE(BM_DequantiseSegment, 625, kSystem625);

// --- Reconstruction ----------------------------------------------------------

// Inverse DCT of one 8x8 block in mode 0 (8-8) or 1 (2-4-8), on dequantised
// and weighted coefficients of the fixture, put in raster order beforehand.
// The pool is 1024 blocks spread evenly over the frame (256 KB of
// coefficients, cache-resident as they are inside a conversion). Blocks
// coded in the benchmarked mode are taken when the frame has enough of
// them; otherwise every block is transformed in that mode.
void BM_InverseDct(benchmark::State& state, DvSystem system, int32_t mode) {
    const DecodedStill& still = decodedStill(stillFixture(system));
    if (!readyOrSkip(state, still)) {
        return;
    }
    constexpr size_t kPool = 1024;
    std::vector<const CoefficientBlock*> all;
    std::vector<const CoefficientBlock*> inMode;
    for (const SegmentCoefficients& segment : still.weighted) {
        for (const MacroblockCoefficients& macroblock : segment) {
            for (const CoefficientBlock& block : macroblock.blocks) {
                all.push_back(&block);
                if (block.dctMode == mode) {
                    inMode.push_back(&block);
                }
            }
        }
    }
    const std::vector<const CoefficientBlock*>& source = inMode.size() >= kPool ? inMode : all;
    std::vector<std::array<int32_t, 64>> pool(kPool);
    for (size_t i = 0; i < kPool; ++i) {
        (void)inverseZigzag(source[i * source.size() / kPool]->coef, mode, pool[i].data());
    }
    state.SetLabel(inMode.size() >= kPool ? "blocks coded in this mode"
                                          : "blocks of the other mode transformed in this one");
    int8_t pixels[64];
    size_t i = 0;
    for (auto _ : state) {
        inverseDct(pool[i].data(), mode, pixels);
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        i = (i + 1) & (kPool - 1);
    }
    const double blocksPerFrame = static_cast<double>(all.size());
    reportPerFrame(state, blocksPerFrame, still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_InverseDct, 525_mode0, kSystem525, 0);
BENCHMARK_CAPTURE(BM_InverseDct, 525_mode1, kSystem525, 1);
BENCHMARK_CAPTURE(BM_InverseDct, 625_mode0, kSystem625, 0);
BENCHMARK_CAPTURE(BM_InverseDct, 625_mode1, kSystem625, 1);

// Placement of one segment: the inverse DCT and block writing of its 30
// blocks at the positions of the map, as the frame decoder runs it.
void BM_PlaceSegment(benchmark::State& state, DvSystem system) {
    const DecodedStill& still = decodedStill(stillFixture(system));
    if (!readyOrSkip(state, still)) {
        return;
    }
    Heap heap;
    PlaneCopy target(heap, still.context->planes);
    const BlockMap& map = benchMap(system);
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
BENCHMARK_CAPTURE(BM_PlaceSegment, 525, kSystem525);
BENCHMARK_CAPTURE(BM_PlaceSegment, 625, kSystem625);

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

// The real bands of a decoded frame as the band writer fetches them:
// interleaved Y, Cb, Cr, bottom band first.
std::vector<std::vector<uint8_t>> fetchAllBands(const DecodedStill& still) {
    const int32_t bands = (still.outputHeight() + kBandRows - 1) / kBandRows;
    std::vector<std::vector<uint8_t>> result(bands, std::vector<uint8_t>(kBandBufferBytes));
    for (int32_t b = 0; b < bands; ++b) {
        (void)fetchBandRows(still.context->planes, result[b].data(), b * kBandRows,
                            still.codedHeight(), still.codedWidth(), kBandRows, 3);
    }
    return result;
}

// Row fetch: one band of 8 rows copied out of the three planes.
void BM_FetchBand(benchmark::State& state, DvSystem system) {
    const DecodedStill& still = decodedStill(stillFixture(system));
    if (!readyOrSkip(state, still)) {
        return;
    }
    std::vector<uint8_t> band(kBandBufferBytes);
    const int32_t bands = still.codedHeight() / kBandRows;
    int32_t b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fetchBandRows(still.context->planes, band.data(), b * kBandRows,
                                               still.codedHeight(), still.codedWidth(), kBandRows,
                                               3));
        benchmark::ClobberMemory();
        b = b + 1 == bands ? 0 : b + 1;
    }
    reportPerFrame(state, bands, still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_FetchBand, 525, kSystem525);
BENCHMARK_CAPTURE(BM_FetchBand, 625, kSystem625);

// The horizontal resampler with colour conversion, one band of 8 rows from
// 720 pixels to the output width, tables built before timing starts (as for
// every band but the first of a picture).
void BM_ResampleBand(benchmark::State& state, int32_t outputWidth) {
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
    std::vector<std::vector<uint8_t>> bands = fetchAllBands(still);
    std::vector<uint8_t> output(kBandBufferBytes);
    const int32_t codedWidth = still.codedWidth();
    BandImage source{nullptr, kBandRows, codedWidth, 3 * codedWidth, 3};
    const BandImage out{output.data(), kBandRows, outputWidth, roundUpProduct(outputWidth, 3, 4),
                        3};
    const float ratio =
        static_cast<float>(static_cast<double>(codedWidth) / static_cast<double>(outputWidth));
    Heap heap;
    ResamplerCache cache;
    source.pixels = bands[0].data();
    if (resampleBand(cache, heap, source, out, ratio) != StatusOk) {
        cache.release();
        state.SkipWithError("resampleBand failed");
        return;
    }
    const int32_t count = static_cast<int32_t>(bands.size());
    int32_t b = 0;
    for (auto _ : state) {
        source.pixels = bands[b].data();
        benchmark::DoNotOptimize(resampleBand(cache, heap, source, out, ratio));
        benchmark::ClobberMemory();
        b = b + 1 == count ? 0 : b + 1;
    }
    cache.release();
    reportPerFrame(state, count, still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_ResampleBand, 640, 640);
BENCHMARK_CAPTURE(BM_ResampleBand, 852, 852);
BENCHMARK_CAPTURE(BM_ResampleBand, 768, 768);
BENCHMARK_CAPTURE(BM_ResampleBand, 1024, 1024);

// The YCbCr to BGR conversion alone, on the real pixels of one band of 720
// (Y, Cb, Cr biased) per iteration. A picture converts each output pixel
// once, so a frame is outputWidth x outputHeight conversions.
void BM_ColourConversion(benchmark::State& state, DvSystem system) {
    const DecodedStill& still = decodedStill(stillFixture(system));
    if (!readyOrSkip(state, still)) {
        return;
    }
    std::vector<std::vector<uint8_t>> bands = fetchAllBands(still);
    const int32_t pixels = kBandRows * still.codedWidth();
    std::vector<std::vector<int32_t>> input(bands.size(), std::vector<int32_t>(3 * pixels));
    for (size_t b = 0; b < bands.size(); ++b) {
        for (int32_t p = 0; p < pixels; ++p) {
            input[b][3 * p] = bands[b][3 * p];
            input[b][3 * p + 1] = static_cast<int8_t>(bands[b][3 * p + 1]) + 128;
            input[b][3 * p + 2] = static_cast<int8_t>(bands[b][3 * p + 2]) + 128;
        }
    }
    std::vector<uint8_t> bgr(3 * pixels);
    const int32_t count = static_cast<int32_t>(input.size());
    int32_t b = 0;
    for (auto _ : state) {
        const int32_t* ycc = input[b].data();
        uint8_t* out = bgr.data();
        for (int32_t p = 0; p < pixels; ++p) {
            yccToBgr(ycc[3 * p], ycc[3 * p + 1], ycc[3 * p + 2], out + 3 * p);
        }
        benchmark::DoNotOptimize(bgr.data());
        benchmark::ClobberMemory();
        b = b + 1 == count ? 0 : b + 1;
    }
    const double perFrame =
        static_cast<double>(still.outputWidth()) * still.outputHeight() / pixels;
    reportPerFrame(state, perFrame, still.sourceBytes, pixels);
}
BENCHMARK_CAPTURE(BM_ColourConversion, 525, kSystem525);
BENCHMARK_CAPTURE(BM_ColourConversion, 625, kSystem625);

// De-interlacing of the whole decoded frame in place: mode 1 line averaging,
// modes 2 and 3 adaptive (including the motion mask's allocation). Every
// iteration starts from the decoded planes, restored outside the timing.
void BM_Deinterlace(benchmark::State& state, DvSystem system, int32_t mode) {
    const DecodedStill& still = decodedStill(stillFixture(system));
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
BENCHMARK_CAPTURE(BM_Deinterlace, 525_mode1, kSystem525, 1);
BENCHMARK_CAPTURE(BM_Deinterlace, 525_mode2, kSystem525, 2);
BENCHMARK_CAPTURE(BM_Deinterlace, 525_mode3, kSystem525, 3);
BENCHMARK_CAPTURE(BM_Deinterlace, 625_mode1, kSystem625, 1);
BENCHMARK_CAPTURE(BM_Deinterlace, 625_mode2, kSystem625, 2);
BENCHMARK_CAPTURE(BM_Deinterlace, 625_mode3, kSystem625, 3);

}  // namespace
}  // namespace zeb::bench
