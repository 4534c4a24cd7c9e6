#include "raw_stream_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "format/containers.h"
#include "toolkit/raw_stream.h"

namespace zeb::fuzz {
namespace {

[[noreturn]] void violated(const char* what, int line) {
    std::fprintf(stderr, "raw stream fuzz target: invariant violated at line %d: %s\n", line, what);
    std::abort();
}

#define RAW_REQUIRE(condition)              \
    do {                                    \
        if (!(condition)) {                 \
            violated(#condition, __LINE__); \
        }                                   \
    } while (0)

std::vector<AssembledFrame> assemble(const uint8_t* data, size_t size, size_t chunk) {
    const StreamRead whole = memoryStreamRead(data, size);
    RawFrameAssembler assembler(
        [&](uint8_t* into, size_t wanted) { return whole(into, std::min(wanted, chunk)); });
    std::vector<AssembledFrame> frames;
    AssembledFrame frame;
    while (assembler.next(&frame)) {
        frames.push_back(frame);
    }
    RAW_REQUIRE(assembler.status() == StatusOk);
    RAW_REQUIRE(assembler.bytesRead() == static_cast<int64_t>(size));
    RAW_REQUIRE(assembler.bytesSkippedAtEnd() >= 0 &&
                assembler.bytesSkippedAtEnd() <= static_cast<int64_t>(size));
    return frames;
}

void checkFrame(const AssembledFrame& frame, int64_t size, int64_t previousEnd) {
    RAW_REQUIRE(frame.offset >= previousEnd);
    RAW_REQUIRE(frame.bytes >= kDifBlockBytes && frame.offset + frame.bytes <= size);
    RAW_REQUIRE(frame.system == 0 || frame.system == kSystem525 || frame.system == kSystem625);
    const size_t frameBytes = frame.system != 0 ? static_cast<size_t>(rawFrameBytes(frame.system))
                                                : static_cast<size_t>(kRawFrameBytes625);
    RAW_REQUIRE(frame.data.size() == frameBytes);
    RAW_REQUIRE(frame.blocksExpected == (frame.system == kSystem525 ? 1500 : 1800));
    RAW_REQUIRE(frame.blocksLost >= 0 && frame.blocksLost <= frame.blocksExpected);
    RAW_REQUIRE(frame.videoBlocksLost >= 0 && frame.videoBlocksLost <= frame.blocksLost);
    RAW_REQUIRE(frame.blocksOutside >= 0 && frame.bytesSkipped >= 0 &&
                frame.bytesSkippedBefore >= 0);
    const bool complete = frame.condition == RawFrameCondition::Complete;
    RAW_REQUIRE(complete ==
                (frame.system != 0 && frame.blocksLost == 0 && frame.blocksOutside == 0));
    RAW_REQUIRE(complete == frame.reason.empty());
    // Every block held is at the place its ID names; the others are zeros.
    int32_t held = 0;
    for (size_t at = 0; at < frame.data.size(); at += kDifBlockBytes) {
        const uint8_t* block = frame.data.data() + at;
        DifPlace place;
        const bool named = difPlaceOf(block, &place);
        const int32_t index = static_cast<int32_t>(at / kDifBlockBytes);
        const bool zeros =
            std::all_of(block, block + kDifBlockBytes, [](uint8_t b) { return b == 0; });
        if (named && place.sequence * kDifBlocksPerSequence + place.block == index && !zeros) {
            ++held;
            continue;
        }
        // A zero block names the header block of sequence 0: in place only there.
        RAW_REQUIRE(zeros);
    }
    // A header block of zeros is held, yet is counted as found.
    RAW_REQUIRE(held == frame.blocksExpected - frame.blocksLost ||
                held + 1 == frame.blocksExpected - frame.blocksLost);
}

}  // namespace

int rawStream(const uint8_t* data, size_t size) {
    if (data == nullptr) {
        return 0;
    }
    const std::vector<AssembledFrame> whole = assemble(data, size, size + 1);
    int64_t end = 0;
    for (const AssembledFrame& frame : whole) {
        checkFrame(frame, static_cast<int64_t>(size), end);
        end = frame.offset + frame.bytes;
    }
    // How the bytes arrive changes nothing.
    const size_t chunk = size > 0 ? 1 + data[0] % 97 : 1;
    const std::vector<AssembledFrame> pieces = assemble(data, size, chunk);
    RAW_REQUIRE(pieces.size() == whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        RAW_REQUIRE(pieces[i].offset == whole[i].offset && pieces[i].bytes == whole[i].bytes);
        RAW_REQUIRE(pieces[i].condition == whole[i].condition);
        RAW_REQUIRE(pieces[i].data == whole[i].data);
    }
    if (looksLikeRawDv(data, size)) {
        RAW_REQUIRE(!whole.empty());
    }
    return 0;
}

}  // namespace zeb::fuzz
