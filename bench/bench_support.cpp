/*
 * Gives benchmarks ready input: fixtures are read and decoded once, kept in function-level statics
 * and returned by reference for the rest of the run. A failure while loading a still or photo
 * fixture is kept as text in its error field, and readyOrSkip turns that text into a skipped
 * benchmark, so it has to be asked before the data is used. decodeStill checks the data it keeps
 * by replaying the frame stage by stage against decodeFrame. Around this stand plane copies, a
 * per-process scratch folder, an in-memory decoder and BMP sink, and the conversion of iteration
 * counts into per-frame figures.
 */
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
#include "bitstream/segment_decoder.h"
#include "format/bmp_layout.h"
#include "input/raw_stream.h"
#include "pipeline/frame_decoder.h"
#include "reconstruct/placement.h"

namespace zeb::bench {

// Slot 0 holds the 525-line map and slot 1 the map for every other value of `system`. The slot is
// filled before parsing, but a refused map aborts the program, so no caller receives a half-parsed
// one. The reference stays valid until the statics are destroyed at exit.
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

// A file that cannot be opened gives an empty vector, not an error; loadPhotoFrames relies on this
// and tests for empty.
Bytes readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// Compares the first `rows` rows of each of the three planes through their row tables, over the
// full kPlaneRowBytes and not just the picture's width. Rows after `rows` are not looked at.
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
// by running the segment loop's steps (decodeVideoSegment, placeSegment)
// segment by segment, keeping each segment's DIF block addresses and
// column-order blocks. The two pictures must be identical, which shows that
// the kept data is exactly what the stages see inside a conversion.
std::string decodeStill(DecodedStill& still) {
    const std::string path = fixturePath(still.name);
    // The file is read here for its size alone, which becomes the byte count behind the bytes/s
    // figures; the frame itself is read again into the store below.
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
    // The map can be chosen only now, because parseDvfHeader has just filled in the line system.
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
    // The sequences go back as decodeFrame left them, so that the replay starts from prepared
    // blocks: it calls decodeVideoSegment directly and has no preparing step of its own.
    for (int32_t q = 0; q < kMaxSequences; ++q) {
        std::memcpy(still.store->sequences[q], work->sequences[q], kSequenceBytes);
    }
    freeFrameStore(still.heap, work);

    // The replay needs a context of its own, since still.context already holds decodeFrame's
    // picture, the reference for the comparison at the end.
    DecoderContext* replay = nullptr;
    if (createDecoderContext(still.heap, map, still.system, still.aspect, &replay) != StatusOk) {
        return "cannot create a second decoder context";
    }
    const DecoderContext& context = *replay;
    // The table is built over still.store and not over `work`, which is already freed; the block
    // addresses kept in segmentBlocks must stay usable for as long as the still exists.
    buildDifBlockTable(context.geometry.sequenceCount, still.store, replay->difBlockTable);
    const int32_t segments = context.geometry.sequenceCount * kSegmentsPerSequence;
    still.segmentBlocks.resize(segments);
    still.columns.resize(segments);
    SegmentWork segmentWork{replay->segmentBlockState, replay->segmentCoefficients};
    const int32_t blocks = context.geometry.blocksPerMacroblock;
    // From here on a failure is noted in `error` and ends the loop instead of returning at once,
    // so that every path reaches the destruction of `replay`.
    std::string error;
    for (int32_t s = 0; s < segments && error.empty(); ++s) {
        for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
            // The table lists the blocks segment after segment. With five macroblocks per segment,
            // segment 3 takes entries 15 to 19.
            still.segmentBlocks[s][k] = context.difBlockTable[s * kMacroblocksPerSegment + k];
        }
        decodeVideoSegment(still.segmentBlocks[s].data(), context.geometry, segmentWork,
                           still.columns[s].data());
        // Each segment has its own run of kBlocksPerSegment positions in the map, so s selects the
        // run that belongs to the blocks just decoded.
        if (placeSegment(map.blockPositions + s * kBlocksPerSegment, replay->planes, blocks,
                         replay->blockWriter, still.columns[s].data()) != StatusOk) {
            error = "placeSegment failed in segment " + std::to_string(s);
        }
    }
    // The finisher works on whole planes, so it runs once, after the last segment, and before the
    // comparison, which needs a finished picture on both sides. A context without one skips the
    // step.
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

// The context and the store came from `heap`, a member, which is still alive while this body runs
// and is destroyed after it.
DecodedStill::~DecodedStill() {
    destroyDecoderContext(context);
    freeFrameStore(heap, store);
}

// The result is cached even when decoding failed, so a bad fixture is tried once and each later
// call returns the same error. Each still sits behind a unique_ptr, so references handed out
// earlier stay valid when further fixtures are added. The cache has no lock; the first use of a
// name must not come from two threads at once.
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

// Any aspect other than 0 selects the "w" fixture: kSystem525 with aspect 1 gives "dv525w.dvf".
const char* stillFixture(DvSystem system, AspectFlag aspect) {
    if (system == kSystem525) {
        return aspect == 0 ? "dv525.dvf" : "dv525w.dvf";
    }
    return aspect == 0 ? "dv625.dvf" : "dv625w.dvf";
}

// The caller has to return when this is false: SkipWithError records the message but does not
// leave the benchmark function, and a failed still may have no context for its accessors to read.
bool readyOrSkip(benchmark::State& state, const DecodedStill& still) {
    if (still.error.empty()) {
        return true;
    }
    state.SkipWithError((still.name + ": " + still.error).c_str());
    return false;
}

// The heap is kept by reference for the destructor, so it must outlive the copy. All three planes
// are requested even if one fails, and the rows are filled only when all of them exist; callers
// check ok() before using planes().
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

// Row count and row width are taken from this copy, so `source` must have at least as many rows,
// each at least as wide. Going through the row tables means nothing is assumed about how the rows
// lie in memory.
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
        // The process ID in the name keeps benchmark programs that run at the same time out of
        // each other's folder.
        path = base / ("zeb_bench." + std::to_string(::getpid()));
        fs::create_directories(path);
        for (const char* map : {"DV_NTSC.map", "DV_PAL.map"}) {
            std::error_code ignored;
            // Overwriting matters when a folder of the same name was left behind: its maps are
            // replaced by those of the build tree. With the error_code form a failed copy does not
            // throw.
            fs::copy_file(fs::path(ZEB_MAP_DIR) / map, path / map,
                          fs::copy_options::overwrite_existing, ignored);
        }
    }
    // The error_code form is needed here as well, since an exception leaving a destructor would
    // end the program.
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

// The folder is made on the first call and removed when the static is destroyed at normal program
// exit, so paths into it must not be used after that.
const fs::path& scratchFolder() {
    static ScratchFolder folder;
    return folder.path;
}

// The copy is made only while the file is absent, so every benchmark of the same fixture shares
// one file and must leave it unchanged.
std::string scratchCopy(const std::string& fixtureName) {
    const fs::path copy = scratchFolder() / fixtureName;
    if (!fs::exists(copy)) {
        std::error_code ignored;
        fs::copy_file(fixturePath(fixtureName), copy, ignored);
    }
    return copy.string();
}

// An existing file of that name is truncated and written anew. The stream closes as the function
// returns, so the bytes have been handed to the system before the caller can open the path.
std::string scratchFile(const std::string& name, const Bytes& bytes) {
    const fs::path file = scratchFolder() / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return file.string();
}

// The old directory is saved in the initializer list, before the change. The current directory
// belongs to the whole process, so nested objects must end in reverse order, and other threads see
// the change too. A directory that cannot be entered throws from here.
CurrentDir::CurrentDir(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
}

CurrentDir::~CurrentDir() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

// To be called after the timing loop, when the iteration count is final. With 270 iterations per
// frame, 27000 iterations are 100 frames, and 120000 source bytes per frame give 12000000 bytes
// processed. kIsRate divides the frame count by the elapsed time; adding kInvert turns that into
// seconds per frame.
void reportPerFrame(benchmark::State& state, double iterationsPerFrame, int64_t sourceBytes,
                    int64_t itemsPerIteration) {
    const double frames = static_cast<double>(state.iterations()) / iterationsPerFrame;
    state.SetItemsProcessed(state.iterations() * itemsPerIteration);
    state.SetBytesProcessed(static_cast<int64_t>(frames * static_cast<double>(sourceBytes)));
    state.counters["frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

Bytes rawFrameOfDvf(const Bytes& dvf) {
    // The exact file size decides the line system, and it is tested before the signature, so
    // memcmp has at least three bytes to read.
    const bool is625 = dvf.size() == static_cast<size_t>(kDvfFileBytes625);
    if (!(is625 || dvf.size() == static_cast<size_t>(kDvfFileBytes525)) ||
        std::memcmp(dvf.data(), "DVF", 3) != 0) {
        return {};
    }
    const int32_t sequences = is625 ? 12 : 10;
    Bytes raw;
    raw.reserve(static_cast<size_t>(sequences) * kRawSequenceBytes);
    for (int32_t q = 0; q < sequences; ++q) {
        // ID 1F, the sequence number, DIF block 0; DSF and the reserved
        // bits; the application IDs (APT 0 for 625 lines, 1 for 525).
        uint8_t header[kDifBlockBytes];
        // Bytes that are not set below stay 0xFF to the end of the block.
        std::memset(header, 0xFF, sizeof(header));
        header[0] = 0x1F;
        // The sequence number goes into the upper four bits: sequence 3 gives 0x37 and sequence 11
        // gives 0xB7.
        header[1] = static_cast<uint8_t>((q << 4) | 0x07);
        header[2] = 0x00;
        header[3] = is625 ? 0xBF : 0x3F;
        const uint8_t ids = is625 ? 0x78 : 0x79;
        // The first of the four ID bytes has its top bit set as well: 0x78 becomes 0xF8 and 0x79
        // becomes 0xF9.
        header[4] = static_cast<uint8_t>(ids | 0x80);
        header[5] = header[6] = header[7] = ids;
        raw.insert(raw.end(), header, header + kDifBlockBytes);
        const uint8_t* sequence = dvf.data() + kHeaderBytes + int64_t{q} * kSequenceBytes;
        raw.insert(raw.end(), sequence, sequence + kSequenceBytes);
    }
    return raw;
}

namespace {

// Brings both kinds of fixture to the same form: a list of DvfFiles first, then a raw frame and a
// scratch file made from each. The text returned is empty on success; on failure the lists may be
// partly filled, so `error` must be checked first.
std::string loadPhotoFrames(PhotoFrames& frames) {
    const Bytes file = readWholeFile(fixturePath(frames.name));
    if (file.empty()) {
        return "cannot read " + fixturePath(frames.name);
    }
    if (frames.name.size() > 4 && frames.name.substr(frames.name.size() - 4) == ".dvf") {
        frames.dvf.push_back(file);
    } else {
        const int64_t frameBytes = rawFrameSystem(file.data(), kRawFrameBytes625) != 0
                                       ? kRawFrameBytes625
                                       : kRawFrameBytes525;
        // Steps through whole frames of one size, chosen once from the start of the file. A
        // partial frame at the end is dropped: a file of 2.5 frames yields two.
        for (size_t at = 0; at + frameBytes <= file.size(); at += frameBytes) {
            Bytes dvf;
            if (wrapFrame(file.data() + at, static_cast<size_t>(frameBytes), &dvf) != StatusOk) {
                return "frame at byte " + std::to_string(at) + " cannot be wrapped";
            }
            frames.dvf.push_back(std::move(dvf));
        }
    }
    if (frames.dvf.empty()) {
        return "no frames";
    }
    for (size_t i = 0; i < frames.dvf.size(); ++i) {
        Bytes raw = rawFrameOfDvf(frames.dvf[i]);
        if (raw.empty()) {
            return "frame " + std::to_string(i) + " is not a complete DvfFile";
        }
        frames.raw.push_back(std::move(raw));
        // The index keeps the frames of one stream apart: frame 0 of "pan625.dv" becomes
        // "pan625.dv.0.dvf".
        frames.scratchPaths.push_back(
            scratchFile(frames.name + "." + std::to_string(i) + ".dvf", frames.dvf[i]));
    }
    // The loop above has accepted frame 0 as a complete DvfFile, so it holds a full header. Its
    // system and aspect then stand for all frames of the fixture.
    Bytes header(frames.dvf[0].begin(), frames.dvf[0].begin() + kHeaderBytes);
    ConvStatus status = StatusOk;
    Heap heap;
    FrameStore* store = allocFrameStore(heap, &status);
    int32_t total = 0;
    if (store == nullptr ||
        fillFrameStore(frames.dvf[0].data(), frames.dvf[0].size(), store, &total) != StatusOk ||
        parseDvfHeader(header.data(), total, store, &frames.system, &frames.aspect) != StatusOk) {
        freeFrameStore(heap, store);
        return "not a DV still";
    }
    freeFrameStore(heap, store);
    PictureGeometry geometry{};
    (void)fillPictureGeometry(frames.system, frames.aspect, &geometry);
    frames.outputWidth = geometry.outputWidth;
    frames.outputHeight = geometry.outputHeight;
    return {};
}

}  // namespace

// Cached in the same way as decodedStill, failures included.
const PhotoFrames& photoFrames(const std::string& fixtureName) {
    static std::map<std::string, std::unique_ptr<PhotoFrames>> all;
    std::unique_ptr<PhotoFrames>& slot = all[fixtureName];
    if (slot == nullptr) {
        slot = std::make_unique<PhotoFrames>();
        slot->name = fixtureName;
        slot->error = loadPhotoFrames(*slot);
    }
    return *slot;
}

bool readyOrSkip(benchmark::State& state, const PhotoFrames& frames) {
    if (frames.error.empty()) {
        return true;
    }
    state.SkipWithError((frames.name + ": " + frames.error).c_str());
    return false;
}

// `frames` is kept by reference and read again by restore(), so the caller's vector must outlive
// this object and stay unchanged. Failure shows only as ready() being false, since each early
// return leaves ready_ unset; decode() and context() may be used only once ready() is true.
InMemoryDecoder::InMemoryDecoder(const std::vector<Bytes>& frames, DvSystem system,
                                 AspectFlag aspect)
    : pristine_(frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
        ConvStatus status = StatusOk;
        FrameStore* store = allocFrameStore(heap_, &status);
        if (store == nullptr) {
            return;
        }
        stores_.push_back(store);
    }
    if (stores_.empty() ||
        createDecoderContext(heap_, benchMap(system), system, aspect, &context_) != StatusOk) {
        return;
    }
    for (int32_t i = 0; i < this->frames(); ++i) {
        restore(i);
        // The trial decode runs on a freshly filled store, which is then compared with a second
        // store filled from the same bytes. A difference in one sequence of one frame sets
        // mutates_ for the whole object.
        if (decodeFrame(*context_, stores_[i]) != StatusOk) {
            return;
        }
        FrameStore* fresh = nullptr;
        ConvStatus status = StatusOk;
        fresh = allocFrameStore(heap_, &status);
        int32_t total = 0;
        if (fresh == nullptr ||
            fillFrameStore(frames[i].data(), frames[i].size(), fresh, &total) != StatusOk) {
            freeFrameStore(heap_, fresh);
            return;
        }
        for (int32_t q = 0; q < kMaxSequences; ++q) {
            mutates_ = mutates_ || std::memcmp(stores_[i]->sequences[q], fresh->sequences[q],
                                               kSequenceBytes) != 0;
        }
        freeFrameStore(heap_, fresh);
        // Undoes the trial decode, so the first timed decode also starts from the file's bytes.
        restore(i);
    }
    ready_ = true;
}

// Also cleans up after a constructor that returned early: stores_ receives a store only after its
// allocation succeeded.
InMemoryDecoder::~InMemoryDecoder() {
    destroyDecoderContext(context_);
    for (FrameStore*& store : stores_) {
        freeFrameStore(heap_, store);
    }
}

// The status can be dropped because ready_ is set only after the same bytes have filled a fresh
// store successfully.
void InMemoryDecoder::restore(int32_t index) {
    int32_t total = 0;
    (void)fillFrameStore(pristine_[index].data(), pristine_[index].size(), stores_[index], &total);
}

// Pausing and resuming the timer has a cost of its own, so it is done only when decoding changes
// its input. All frames share one context, so each call replaces the previous picture.
ConvStatus InMemoryDecoder::decode(benchmark::State& state, int32_t index) {
    if (mutates_) {
        state.PauseTiming();
        restore(index);
        state.ResumeTiming();
    }
    return decodeFrame(*context_, stores_[index]);
}

// Must come before rows(), which depends on the stride and buffer size set here. Resizing to the
// same or a smaller size allocates nothing, so repeated pictures of one size reuse the memory.
ConvStatus BmpBytesSink::begin(int32_t width, int32_t height) {
    int32_t imageBytes = 0;
    if (bmpRowLayout(height, width, nullptr, &imageBytes, &stride_) != StatusOk) {
        return StatusInvalid;
    }
    bytes_.resize(static_cast<size_t>(kBmpHeaderBytes) + imageBytes);
    buildBmpHeaders(height, width, bytes_.data(), nullptr);
    return StatusOk;
}

// Each band is placed by its file row, so bands may come in any order. With a stride of 2160, 8
// rows at file row 8 fill bytes 17280 to 34559 after the headers. A different stride, or a band
// that runs past the buffer, is refused before anything is copied.
ConvStatus BmpBytesSink::rows(int32_t fileRow, const uint8_t* rows, int32_t stride, int32_t count) {
    const size_t offset = kBmpHeaderBytes + static_cast<size_t>(stride_) * fileRow;
    if (stride != stride_ || count < 0 ||
        offset + static_cast<size_t>(stride) * count > bytes_.size()) {
        return StatusWriteFailed;
    }
    std::memcpy(bytes_.data() + offset, rows, static_cast<size_t>(stride) * count);
    return StatusOk;
}

// Nothing is left to flush: the headers were written by begin() and the rows were copied as they
// came.
ConvStatus BmpBytesSink::end(bool /*complete*/) {
    return StatusOk;
}

}  // namespace zeb::bench
