#include "raw_stream_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/containers.h"
#include "input/raw_stream.h"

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

// The stream read in reads of at most `chunk` bytes.
StreamRead readsOf(const uint8_t* data, size_t size, size_t chunk) {
    const StreamRead whole = memoryStreamRead(data, size);
    return [whole, chunk](uint8_t* into, size_t wanted) {
        return whole(into, std::min(wanted, chunk));
    };
}

void checkEnd(const RawFrameAssembler& assembler, size_t size) {
    RAW_REQUIRE(assembler.status() == StatusOk);
    RAW_REQUIRE(assembler.bytesRead() == static_cast<int64_t>(size));
    RAW_REQUIRE(assembler.bytesSkippedAtEnd() >= 0 &&
                assembler.bytesSkippedAtEnd() <= static_cast<int64_t>(size));
}

// True when the 80 bytes at `block` are zeros, tested 16 bytes at a time: a
// byte loop's compares, or memcmp's checks, over every block of every frame
// were a large part of the run.
bool isZeroBlock(const uint8_t* block) {
    using Words = uint64_t __attribute__((vector_size(16)));
    static_assert(kDifBlockBytes % sizeof(Words) == 0);
    Words bits = {};
    for (size_t at = 0; at < kDifBlockBytes; at += sizeof(Words)) {
        Words words;
        std::memcpy(&words, block + at, sizeof words);
        bits |= words;
    }
    return (bits[0] | bits[1]) == 0;
}

// `frame` as the whole stream gave it, `piece` as the small reads did.
void checkFrame(const AssembledFrame& frame, const AssembledFrame& piece, int64_t size,
                int64_t previousEnd) {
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
    RAW_REQUIRE(piece.offset == frame.offset && piece.bytes == frame.bytes);
    RAW_REQUIRE(piece.condition == frame.condition);
    RAW_REQUIRE(piece.data == frame.data);
    // Every block held is at the place its ID names; the others are zeros.
    // The blocks of zeros are passed over first: the frames of damaged
    // streams hold a few blocks each.
    int32_t held = 0;
    bool misplaced = false;
    for (size_t at = 0; at < frame.data.size(); at += kDifBlockBytes) {
        const uint8_t* block = frame.data.data() + at;
        if (isZeroBlock(block)) {
            // Lost, or a header block of sequence 0 made of zeros (which
            // names its own place): either way no block held.
            continue;
        }
        DifPlace place;
        const int32_t index = static_cast<int32_t>(at / kDifBlockBytes);
        const bool inPlace = difPlaceOf(block, &place) &&
                             place.sequence * kDifBlocksPerSequence + place.block == index;
        held += inPlace ? 1 : 0;
        misplaced = misplaced || !inPlace;
    }
    RAW_REQUIRE(!misplaced);
    // A header block of zeros is held, yet is counted as found.
    RAW_REQUIRE(held == frame.blocksExpected - frame.blocksLost ||
                held + 1 == frame.blocksExpected - frame.blocksLost);
}

}  // namespace

int rawStream(const uint8_t* data, size_t size) {
    if (data == nullptr) {
        return 0;
    }
    // The stream read whole and in small reads, frame by frame side by side
    // (no frame kept: a copy of each costs more than assembling it): how the
    // bytes arrive changes nothing.
    const size_t chunk = size > 0 ? 1 + data[0] % 97 : 1;
    RawFrameAssembler whole(readsOf(data, size, size + 1));
    RawFrameAssembler pieces(readsOf(data, size, chunk));
    AssembledFrame frame;
    AssembledFrame piece;
    int64_t end = 0;
    size_t frames = 0;
    for (;;) {
        const bool more = whole.next(&frame);
        RAW_REQUIRE(pieces.next(&piece) == more);
        if (!more) {
            break;
        }
        checkFrame(frame, piece, static_cast<int64_t>(size), end);
        end = frame.offset + frame.bytes;
        ++frames;
    }
    checkEnd(whole, size);
    checkEnd(pieces, size);
    if (looksLikeRawDv(data, size)) {
        RAW_REQUIRE(frames > 0);
    }
    return 0;
}

}  // namespace zeb::fuzz
