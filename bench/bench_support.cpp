#include "bench_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "base/file_io.h"
#include "bitstream/dequantise.h"
#include "bitstream/segment_decoder.h"
#include "pipeline/frame_decoder.h"
#include "reconstruct/placement.h"
#include "reference/staged_bitstream.h"
#include "reference/staged_decoder.h"

namespace zeb::bench {

const BlockMap& benchMap(DvSystem system) {
    static std::unique_ptr<BlockMap> maps[2];
    std::unique_ptr<BlockMap>& slot = maps[system == kSystem525 ? 0 : 1];
    if (!slot) {
        const Bytes bytes = readWholeFile(std::string(ZEB_MAP_DIR) + "/" + mapFileName(system));
        slot = std::make_unique<BlockMap>();
        if (parseBlockMap(system, bytes.data(), static_cast<int64_t>(bytes.size()), slot.get()) !=
            StatusOk) {
            std::fprintf(stderr, "bench: the map of the build tree is refused\n");
            std::abort();
        }
    }
    return *slot;
}

namespace fs = std::filesystem;

std::string fixturePath(const std::string& name) {
    return std::string(ZEB_FIXTURE_DIR) + "/" + name;
}

Bytes readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

bool planesEqual(const PlaneSet& a, const PlaneSet& b, int32_t rows) {
    const RowPlane* pa[3] = {a.luma, a.cb, a.cr};
    const RowPlane* pb[3] = {b.luma, b.cb, b.cr};
    for (int p = 0; p < 3; ++p) {
        for (int32_t r = 0; r < rows; ++r) {
            if (std::memcmp(pa[p]->rowTable[r], pb[p]->rowTable[r], kPlaneRowBytes) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Decodes `still` twice: once with decodeFrame, as the driver does, and once
// by running the segment loop's stages one by one, keeping what each segment
// produced. The two pictures must be identical, which shows that the kept
// intermediate data is exactly what the stages see inside a conversion.
std::string decodeStill(DecodedStill& still) {
    const std::string path = fixturePath(still.name);
    still.sourceBytes = static_cast<int64_t>(readWholeFile(path).size());
    ConvStatus status = StatusOk;
    still.store = allocFrameStore(still.heap, &status);
    if (still.store == nullptr) {
        return "no memory for the frame store";
    }
    int32_t total = 0;
    if (readFrameStore(path.c_str(), still.store, &total) != StatusOk ||
        parseDvfHeader(still.store->header, total, still.store, &still.system, &still.aspect) !=
            StatusOk) {
        return "cannot read " + path;
    }
    const BlockMap& map = benchMap(still.system);
    if (createDecoderContext(still.heap, map, still.system, still.aspect, &still.context) !=
        StatusOk) {
        return "cannot create a decoder context";
    }
    // decodeFrame may prepare the DIF blocks in place; it works on a copy,
    // which afterwards holds the blocks exactly as the parser read them.
    FrameStore* work = allocFrameStore(still.heap, &status);
    if (work == nullptr) {
        return "no memory for the frame store";
    }
    std::memcpy(work->header, still.store->header, kHeaderBytes);
    for (int32_t q = 0; q < kMaxSequences; ++q) {
        std::memcpy(work->sequences[q], still.store->sequences[q], kSequenceBytes);
    }
    if (decodeFrame(*still.context, work) != StatusOk) {
        freeFrameStore(still.heap, work);
        return "decodeFrame failed";
    }
    for (int32_t q = 0; q < kMaxSequences; ++q) {
        std::memcpy(still.store->sequences[q], work->sequences[q], kSequenceBytes);
    }
    freeFrameStore(still.heap, work);

    DecoderContext* replay = nullptr;
    if (createDecoderContext(still.heap, map, still.system, still.aspect, &replay) != StatusOk) {
        return "cannot create a second decoder context";
    }
    const DecoderContext& context = *replay;
    buildDifBlockTable(context.geometry.sequenceCount, still.store, replay->difBlockTable);
    const int32_t segments = context.geometry.sequenceCount * kSegmentsPerSequence;
    still.segmentBlocks.resize(segments);
    still.parsed.resize(segments);
    still.weighted.resize(segments);
    still.columns.resize(segments);
    SegmentWork segmentWork{replay->segmentBlockState, replay->segmentCoefficients};
    const int32_t blocks = context.geometry.blocksPerMacroblock;
    std::string error;
    for (int32_t s = 0; s < segments && error.empty(); ++s) {
        for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
            still.segmentBlocks[s][k] = context.difBlockTable[s * kMacroblocksPerSegment + k];
        }
        decodeVideoSegment(still.segmentBlocks[s].data(), context.geometry, segmentWork,
                           still.columns[s].data());
        MacroblockCoefficients* coefficients = replay->segmentCoefficients;
        parseVideoSegment(context.geometry, still.segmentBlocks[s].data(), coefficients,
                          replay->segmentBlockState);
        std::memcpy(still.parsed[s].data(), coefficients, sizeof(still.parsed[s]));
        dequantiseSegment(blocks, coefficients);
        applyClassWeights(blocks, coefficients);
        std::memcpy(still.weighted[s].data(), coefficients, sizeof(still.weighted[s]));
        if (reconstructSegment(map.blockPositions + s * kBlocksPerSegment, replay->planes, blocks,
                               replay->blockWriter, coefficients) != StatusOk) {
            error = "reconstructSegment failed in segment " + std::to_string(s);
        }
    }
    if (error.empty() && replay->finisher != nullptr) {
        (void)replay->finisher(&replay->planes);
    }
    if (error.empty() &&
        !planesEqual(replay->planes, still.context->planes, context.geometry.codedHeight)) {
        error = "the stage-by-stage replay differs from decodeFrame";
    }
    destroyDecoderContext(replay);
    return error;
}

}  // namespace

DecodedStill::~DecodedStill() {
    destroyDecoderContext(context);
    freeFrameStore(heap, store);
}

const DecodedStill& decodedStill(const std::string& fixtureName) {
    static std::map<std::string, std::unique_ptr<DecodedStill>> stills;
    std::unique_ptr<DecodedStill>& slot = stills[fixtureName];
    if (slot == nullptr) {
        slot = std::make_unique<DecodedStill>();
        slot->name = fixtureName;
        slot->error = decodeStill(*slot);
    }
    return *slot;
}

const char* stillFixture(DvSystem system, AspectFlag aspect) {
    if (system == kSystem525) {
        return aspect == 0 ? "dv525.dvf" : "dv525w.dvf";
    }
    return aspect == 0 ? "dv625.dvf" : "dv625w.dvf";
}

bool readyOrSkip(benchmark::State& state, const DecodedStill& still) {
    if (still.error.empty()) {
        return true;
    }
    state.SkipWithError((still.name + ": " + still.error).c_str());
    return false;
}

PlaneCopy::PlaneCopy(Heap& heap, const PlaneSet& source) : heap_(heap) {
    RowPlane** places[3] = {&planes_.luma, &planes_.cb, &planes_.cr};
    ok_ = true;
    for (RowPlane** place : places) {
        ConvStatus status = StatusOk;
        *place = createRowPlane(heap_, kPlaneRowBytes, kPlaneRows, &status);
        ok_ = ok_ && *place != nullptr;
    }
    if (ok_) {
        restoreFrom(source);
    }
}

PlaneCopy::~PlaneCopy() {
    destroyRowPlane(heap_, planes_.luma);
    destroyRowPlane(heap_, planes_.cb);
    destroyRowPlane(heap_, planes_.cr);
}

void PlaneCopy::restoreFrom(const PlaneSet& source) {
    const RowPlane* from[3] = {source.luma, source.cb, source.cr};
    RowPlane* to[3] = {planes_.luma, planes_.cb, planes_.cr};
    for (int p = 0; p < 3; ++p) {
        for (int32_t r = 0; r < to[p]->rowCount; ++r) {
            std::memcpy(to[p]->rowTable[r], from[p]->rowTable[r], to[p]->rowBytes);
        }
    }
}

namespace {

// Removes the scratch folder when the program ends.
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = base / ("zeb_bench." + std::to_string(::getpid()));
        fs::create_directories(path);
        for (const char* map : {"DV_NTSC.map", "DV_PAL.map"}) {
            std::error_code ignored;
            fs::copy_file(fs::path(ZEB_MAP_DIR) / map, path / map,
                          fs::copy_options::overwrite_existing, ignored);
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

const fs::path& scratchFolder() {
    static ScratchFolder folder;
    return folder.path;
}

std::string scratchCopy(const std::string& fixtureName) {
    const fs::path copy = scratchFolder() / fixtureName;
    if (!fs::exists(copy)) {
        std::error_code ignored;
        fs::copy_file(fixturePath(fixtureName), copy, ignored);
    }
    return copy.string();
}

std::string scratchFile(const std::string& name, const Bytes& bytes) {
    const fs::path file = scratchFolder() / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return file.string();
}

CurrentDir::CurrentDir(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
}

CurrentDir::~CurrentDir() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

void reportPerFrame(benchmark::State& state, double iterationsPerFrame, int64_t sourceBytes,
                    int64_t itemsPerIteration) {
    const double frames = static_cast<double>(state.iterations()) / iterationsPerFrame;
    state.SetItemsProcessed(state.iterations() * itemsPerIteration);
    state.SetBytesProcessed(static_cast<int64_t>(frames * static_cast<double>(sourceBytes)));
    state.counters["frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

}  // namespace zeb::bench
