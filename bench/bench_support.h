// What the benchmarks share: the committed DV fixtures loaded once, a frame
// decoded through the library's own stages (so every stage can be timed on
// the data it really receives), and a scratch folder in memory (/dev/shm)
// holding the map files, the sources and the destinations of the end-to-end
// runs, so that the disk does not enter the figures.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/memory.h"
#include "bitstream/block_state.h"
#include "format/block_map.h"
#include "format/column_block.h"
#include "format/containers.h"
#include "output/picture_sink.h"
#include "pipeline/decoder_context.h"

namespace zeb::bench {

using Bytes = std::vector<uint8_t>;

// A committed fixture under tests/data.
std::string fixturePath(const std::string& name);
Bytes readWholeFile(const std::string& path);

// One DV still (a DvfFile fixture) decoded through the library's stages,
// segment by segment, with the intermediate results of every segment kept:
// the five DIF block addresses and the blocks handed to placement.
struct DecodedStill {
    std::string name;  // fixture file name
    int64_t sourceBytes = 0;
    DvSystem system = 0;
    AspectFlag aspect = 0;
    Heap heap;
    FrameStore* store = nullptr;        // as read from the file, never decoded in place
    DecoderContext* context = nullptr;  // planes hold the decoded frame
    std::vector<std::array<const uint8_t*, kMacroblocksPerSegment>> segmentBlocks;
    // Each segment's blocks as the shipped decoder hands them to placement.
    std::vector<std::array<ColumnBlock, kBlocksPerSegment>> columns;
    std::string error;  // non-empty when the fixture could not be decoded

    DecodedStill() = default;
    DecodedStill(const DecodedStill&) = delete;
    DecodedStill& operator=(const DecodedStill&) = delete;
    ~DecodedStill();

    int32_t segmentCount() const { return static_cast<int32_t>(columns.size()); }
    int32_t codedHeight() const { return context->geometry.codedHeight; }
    int32_t codedWidth() const { return context->geometry.codedWidth; }
    int32_t outputWidth() const { return context->geometry.outputWidth; }
    int32_t outputHeight() const { return context->geometry.outputHeight; }
};

// The checked map of the build tree for `system`, loaded on first use;
// aborts the run when it cannot be had.
const BlockMap& benchMap(DvSystem system);

// The decoded still of a fixture, built on first use and kept for the run.
// Benchmarks must check `error` (see readyOrSkip).
const DecodedStill& decodedStill(const std::string& fixtureName);

// The 4:3 fixture of a line system: "dv525.dvf" or "dv625.dvf".
const char* stillFixture(DvSystem system, AspectFlag aspect = 0);

// Marks the benchmark as failed when the still could not be decoded.
bool readyOrSkip(benchmark::State& state, const DecodedStill& still);

// A copy of a plane set, so that benchmarks of in-place stages (the
// de-interlacers) can start every iteration from the decoded frame.
class PlaneCopy {
  public:
    PlaneCopy(Heap& heap, const PlaneSet& source);
    ~PlaneCopy();
    PlaneCopy(const PlaneCopy&) = delete;
    PlaneCopy& operator=(const PlaneCopy&) = delete;

    bool ok() const { return ok_; }
    PlaneSet& planes() { return planes_; }
    // Copies every row of `source` over this copy's rows.
    void restoreFrom(const PlaneSet& source);

  private:
    Heap& heap_;
    PlaneSet planes_{};
    bool ok_ = false;
};

// The scratch folder in /dev/shm (or the system's temporary folder where
// there is none), with the map files copied in; removed at exit.
const std::filesystem::path& scratchFolder();
// Copies a fixture into the scratch folder once; returns the copy's path.
std::string scratchCopy(const std::string& fixtureName);
// Writes `bytes` as a file of the scratch folder; returns its path.
std::string scratchFile(const std::string& name, const Bytes& bytes);

// The frames of a photographic fixture: a DvfFile ("photo625.dvf") is one
// frame, a raw stream ("pan625.dv") all of its frames. Each frame as a
// DvfFile (what CNVDV and the decoder read) and as a raw DIF frame (what
// the peer reads): a DvfFile's sequences get back the header DIF block of
// a 25 Mbit/s recording (as tools/unwrap_dvf.py gives them).
struct PhotoFrames {
    std::string name;  // fixture file name
    DvSystem system = 0;
    AspectFlag aspect = 0;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    std::vector<Bytes> dvf;
    std::vector<Bytes> raw;
    std::vector<std::string> scratchPaths;  // each DvfFile copied into the scratch folder
    std::string error;                      // non-empty when the fixture cannot be used
};
const PhotoFrames& photoFrames(const std::string& fixtureName);
bool readyOrSkip(benchmark::State& state, const PhotoFrames& frames);

// The raw DIF frame of a complete DvfFile; empty for anything else.
Bytes rawFrameOfDvf(const Bytes& dvf);

// A decoder context with a frame store per frame, filled from DvfFile
// bytes, for timing decodeFrame in memory. decodeFrame builds the DIF
// block table each time; when decoding turns out (in one trial decode) to
// change a store, decode() gives it the file's bytes back first, outside
// the timing.
class InMemoryDecoder {
  public:
    InMemoryDecoder(const std::vector<Bytes>& frames, DvSystem system, AspectFlag aspect);
    ~InMemoryDecoder();
    InMemoryDecoder(const InMemoryDecoder&) = delete;
    InMemoryDecoder& operator=(const InMemoryDecoder&) = delete;

    bool ready() const { return ready_; }
    int32_t frames() const { return static_cast<int32_t>(stores_.size()); }
    DecoderContext& context() { return *context_; }
    // Decodes frame `index` into the context's planes.
    ConvStatus decode(benchmark::State& state, int32_t index);

  private:
    void restore(int32_t index);

    Heap heap_;
    std::vector<FrameStore*> stores_;
    DecoderContext* context_ = nullptr;
    const std::vector<Bytes>& pristine_;
    bool mutates_ = false;
    bool ready_ = false;
};

// Keeps a picture as the bytes of its BMP file, in a buffer reused from one
// picture to the next: the BMP writer's work without the file.
class BmpBytesSink final : public PictureSink {
  public:
    ConvStatus begin(int32_t width, int32_t height) override;
    ConvStatus rows(int32_t fileRow, const uint8_t* rows, int32_t stride, int32_t count) override;
    ConvStatus end(bool complete) override;
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
    int32_t stride_ = 0;
};

// Changes the current directory for the object's lifetime.
class CurrentDir {
  public:
    explicit CurrentDir(const std::filesystem::path& dir);
    ~CurrentDir();
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

  private:
    std::filesystem::path previous_;
};

// Reports a benchmark whose iteration does 1/iterationsPerFrame of a
// frame's work in one stage (one segment, one block, one band...):
// items/s counts `itemsPerIteration` per iteration (segments, blocks,
// bands, pixels), bytes/s the source bytes (DvfFile bytes) that the stage
// alone could get through, "frame" the stage's time per frame and
// "frames/s" the frames per second it alone could sustain.
void reportPerFrame(benchmark::State& state, double iterationsPerFrame, int64_t sourceBytes,
                    int64_t itemsPerIteration = 1);

}  // namespace zeb::bench
