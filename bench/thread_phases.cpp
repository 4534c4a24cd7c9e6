// zeb_thread_phases: where one exact conversion in memory spends its time on
// N threads. The steps of convertBytes and convertFrameStore are replayed
// one by one on a converter of N threads, each timed (medians and tenth
// percentiles of many conversions), and for the last conversion each
// worker's share of the shared steps: its tasks, when it took its first,
// when it finished its last, and its busy time. Segment tasks are the
// shared segment loop's (runs of consecutive segments); band tasks are
// bands of 8 rows resampled straight from the planes.
//   zeb_thread_phases [FIXTURE [THREADS [CONVERSIONS]]]
// Pin it to as many cores as threads (taskset); the machine's load shows in
// the figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "format/containers.h"
#include "output/band_writer.h"
#include "output/resampler.h"
#include "pipeline/converter.h"
#include "pipeline/decoder_context.h"
#include "pipeline/drivers.h"
#include "pipeline/frame_decoder.h"
#include "pipeline/picture_sinks.h"
#include "reconstruct/placement.h"

namespace zeb::bench {
namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// One task of a shared step: the worker that ran it, and when it began and
// ended (microseconds from the step's start).
struct Task {
    int32_t worker = -1;
    double begin = 0;
    double end = 0;
};

enum Step {
    Store,
    Header,
    MapStep,
    ContextStep,
    Table,
    Segments,
    Finish,
    Begin,
    Taps,
    Bands,
    Teardown
};
constexpr const char* kStepNames[] = {"frame store", "header",   "map",      "context",
                                      "DIF table",   "segments", "finisher", "sink begin",
                                      "taps, bufs",  "bands",    "teardown"};
constexpr int kSteps = static_cast<int>(std::size(kStepNames));

void printWorkers(const char* what, const std::vector<Task>& tasks, int32_t threads) {
    std::printf("%s, last conversion:\n", what);
    for (int32_t w = 0; w < threads; ++w) {
        int count = 0;
        double first = 0;
        double last = 0;
        double busy = 0;
        for (const Task& t : tasks) {
            if (t.worker != w) {
                continue;
            }
            first = count == 0 ? t.begin : std::min(first, t.begin);
            last = std::max(last, t.end);
            busy += t.end - t.begin;
            ++count;
        }
        std::printf("  worker %d: %3d tasks, first at %6.1f us, last done at %6.1f, busy %6.1f\n",
                    w, count, first, last, busy);
    }
}

// The program's arguments: the fixture, the converter's threads and how many
// conversions are timed.
struct Options {
    const char* fixture = "photo625.dvf";
    int32_t threads = 4;
    int conversions = 300;
};

Options parseOptions(int argc, char** argv) {
    Options options;
    if (argc > 1) {
        options.fixture = argv[1];
    }
    if (argc > 2) {
        options.threads = std::max(1, std::atoi(argv[2]));
    }
    if (argc > 3) {
        options.conversions = std::max(1, std::atoi(argv[3]));
    }
    return options;
}

// What the conversions gather: every step's times, and the tasks of the last
// conversion's shared steps.
struct Measurements {
    std::vector<std::vector<double>> times = std::vector<std::vector<double>>(kSteps);
    std::vector<Task> segmentTasks;
    std::vector<Task> bandTasks;
};

// Frame store to decoder context, each step's start stamped in `at`: the
// DvfFile's bytes into the frame store, its header, the system's block map
// and the decoder context on the converter's workers. False where a step
// failed: the conversion stops there.
bool timeSetup(Converter& converter, const Bytes& dvf, Clock::time_point* at, FilledStore* filled,
               DecoderContext** context) {
    at[Store] = Clock::now();
    converter.workers.warm();
    bool ok = storeOfBytes(converter.heap, dvf.data(), dvf.size(), filled) == StatusOk;
    at[Header] = Clock::now();
    DvSystem system = 0;
    AspectFlag aspect = 0;
    ok = ok && parseDvfHeader(filled->store->header, filled->total, filled->store, &system,
                              &aspect) == StatusOk;
    at[MapStep] = Clock::now();
    const BlockMap* map = nullptr;
    ok = ok && converter.maps.get(converter.heap, converter.mapFolder, system, &map) == StatusOk;
    at[ContextStep] = Clock::now();
    ok = ok &&
         createDecoderContext(converter.heap, *map, system, aspect, context, false) == StatusOk;
    if (!ok) {
        return false;
    }
    (*context)->workers = &converter.workers;
    return true;
}

// The DIF block table, the shared segment loop (each segment's task timed
// from the loop's start) and the finisher; false where a segment failed.
bool timeSegments(DecoderContext& context, const FilledStore& filled, Clock::time_point* at,
                  std::vector<Task>& segmentTasks) {
    at[Table] = Clock::now();
    buildDifBlockTable(context.geometry.sequenceCount, filled.store, context.difBlockTable);
    at[Segments] = Clock::now();
    segmentTasks.assign(kMostSegments, Task{});
    bool ok = false;
    {
        WorkerSegmentWork shared(context);
        const Clock::time_point start = Clock::now();
        ok = forEachSegmentShared(context, [&](int32_t worker, const uint8_t* const* difBlocks,
                                               const int32_t* positions) {
                 const Clock::time_point begin = Clock::now();
                 const auto segment = static_cast<int32_t>((difBlocks - context.difBlockTable) /
                                                           kMacroblocksPerSegment);
                 ColumnBlock blocks[kBlocksPerSegment];
                 SegmentWork work = shared.of(worker);
                 decodeSegmentOf(context, segment, difBlocks, work, blocks);
                 const ConvStatus placed =
                     placeSegment(positions, context.planes, context.geometry.blocksPerMacroblock,
                                  context.blockWriter, blocks, context.vectorLevel);
                 segmentTasks[segment] = {worker, microseconds(start, begin),
                                          microseconds(start, Clock::now())};
                 return placed;
             }) == StatusOk;
    }
    at[Finish] = Clock::now();
    finishFrame(context);
    return ok;
}

// The picture out of the planes: the sink's begin, the column taps and the
// band buffers, the bands of 8 rows on the workers (each band's task timed
// from the step's start), the sink's end and the buffers' release. `ok`
// carries the earlier steps' result: after a failure the steps that need
// them are skipped.
bool timeOutput(Converter& converter, DecoderContext& context, ColumnTaps* taps, int32_t threads,
                bool ok, Clock::time_point* at, std::vector<Task>& bandTasks) {
    at[Begin] = Clock::now();
    const PictureGeometry& g = context.geometry;
    MemoryPictureSink sink;
    ok = ok && sink.begin(g.outputWidth, g.outputHeight) == StatusOk;
    at[Taps] = Clock::now();
    const float ratio =
        static_cast<float>(static_cast<double>(g.codedWidth) / static_cast<double>(g.outputWidth));
    ok = ok && prepareColumnTaps(converter.resampler, converter.heap, ratio, g.outputWidth,
                                 g.codedWidth, taps) == StatusOk;
    const int32_t stride = roundUpProduct(g.outputWidth, 3, 4);
    auto* out = static_cast<uint8_t*>(allocBlock(converter.heap, threads * kBandBufferBytes));
    auto* work = static_cast<uint8_t*>(allocBlock(converter.heap, threads * kBandBufferBytes));
    ok = ok && out != nullptr && work != nullptr;
    at[Bands] = Clock::now();
    bandTasks.assign(static_cast<size_t>(g.outputHeight / kBandRows), Task{});
    std::vector<char> bandsMade(bandTasks.size(), 0);
    auto band = [&](int32_t b, int32_t worker) {
        const Clock::time_point begin = Clock::now();
        uint8_t* rows = out + static_cast<size_t>(worker) * kBandBufferBytes;
        bandsMade[b] = resamplePlanesBand(
                           context.planes, b * kBandRows, g.codedHeight, g.codedWidth, *taps,
                           work + static_cast<size_t>(worker) * kBandBufferBytes, rows, stride) &&
                       sink.rows(b * kBandRows, rows, stride, kBandRows) == StatusOk;
        bandTasks[b] = {worker, microseconds(at[Bands], begin),
                        microseconds(at[Bands], Clock::now())};
    };
    if (ok) {
        converter.workers.run(static_cast<int32_t>(bandTasks.size()), band);
    }
    at[Teardown] = Clock::now();
    ok = ok && std::all_of(bandsMade.begin(), bandsMade.end(), [](char m) { return m != 0; }) &&
         sink.end(true) == StatusOk;
    std::free(sink.take());
    freeBlock(converter.heap, out);
    freeBlock(converter.heap, work);
    return ok;
}

// Every conversion, its steps replayed one by one and timed; false where a
// step failed.
bool runConversions(const Options& options, const Bytes& dvf, Measurements& measured) {
    Converter converter(ZEB_MAP_DIR);
    converter.settings.threads = options.threads;
    converter.workers.setThreads(options.threads);
    auto* taps = new ColumnTaps;
    bool ok = true;
    for (int n = 0; n < options.conversions && ok; ++n) {
        Clock::time_point at[kSteps + 1];
        FilledStore filled;
        DecoderContext* context = nullptr;
        ok = timeSetup(converter, dvf, at, &filled, &context);
        if (!ok) {
            break;
        }
        ok = timeSegments(*context, filled, at, measured.segmentTasks);
        ok = timeOutput(converter, *context, taps, options.threads, ok, at, measured.bandTasks);
        destroyDecoderContext(context);
        freeFrameStore(converter.heap, filled.store);
        at[kSteps] = Clock::now();
        for (int s = 0; s < kSteps; ++s) {
            measured.times[s].push_back(microseconds(at[s], at[s + 1]));
        }
    }
    delete taps;
    return ok;
}

// The steps' medians and tenth percentiles, then each worker's share of the
// last conversion's shared steps.
void printMeasurements(const Options& options, Measurements& measured) {
    std::printf("%s on %d threads, %d conversions: microseconds per step\n", options.fixture,
                options.threads, options.conversions);
    double total = 0;
    for (int s = 0; s < kSteps; ++s) {
        std::vector<double>& t = measured.times[s];
        std::sort(t.begin(), t.end());
        std::printf("  %-12s median %7.1f  tenth percentile %7.1f\n", kStepNames[s],
                    t[t.size() / 2], t[t.size() / 10]);
        total += t[t.size() / 2];
    }
    std::printf("  sum of the medians %.1f\n", total);
    printWorkers("segments", measured.segmentTasks, options.threads);
    printWorkers("bands", measured.bandTasks, options.threads);
}

}  // namespace
}  // namespace zeb::bench

int main(int argc, char** argv) {
    using namespace zeb::bench;
    const Options options = parseOptions(argc, argv);
    const PhotoFrames& frames = photoFrames(options.fixture);
    if (!frames.error.empty() || frames.dvf.empty()) {
        std::fprintf(stderr, "%s: %s\n", options.fixture, frames.error.c_str());
        return 1;
    }
    Measurements measured;
    if (!runConversions(options, frames.dvf[0], measured)) {
        std::fprintf(stderr, "%s: a step failed\n", options.fixture);
        return 1;
    }
    printMeasurements(options, measured);
    return 0;
}
