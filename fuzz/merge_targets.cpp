/*
 * Cuts one input into two byte streams, merges them as two passes and checks what comes out. Each
 * frame the merger yields goes to checkFrame, which holds the merger's own report (roles, counts,
 * damaged list) against the frame's bytes, block by block. The totals are read once next has
 * returned false, when the frame count is final. A broken rule prints its condition and aborts,
 * which libFuzzer records as a crash.
 */
#include "merge_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "format/dif_damage.h"
#include "format/dif_layout.h"
#include "tape/pass_merge.h"

namespace zeb::fuzz {
namespace {

[[noreturn]] void violated(const char* what, int line) {
    std::fprintf(stderr, "merge fuzz target: invariant violated at line %d: %s\n", line, what);
    std::abort();
}

// Unlike assert, this check stays in a build with NDEBUG. The do-while makes it a single
// statement, so it can stand in an unbraced if.
#define MERGE_REQUIRE(condition)            \
    do {                                    \
        if (!(condition)) {                 \
            violated(#condition, __LINE__); \
        }                                   \
    } while (0)

void checkFrame(const dvstill::MergedFrame& frame, DvSystem system, size_t passes) {
    MERGE_REQUIRE(frame.system == system);
    const int32_t sequences = system == kSystem625 ? 12 : 10;
    MERGE_REQUIRE(frame.data.size() == static_cast<size_t>(rawFrameBytes(system)));
    MERGE_REQUIRE(frame.videoBlocks == sequences * kMacroblocksPerSequence);
    MERGE_REQUIRE(frame.roles.size() == passes && frame.blocksFrom.size() == passes);
    MERGE_REQUIRE(frame.passesHolding() >= 1);
    // The set drops duplicates, so equal sizes prove that no macroblock is listed twice.
    const std::set<int32_t> damaged(frame.stillDamaged.begin(), frame.stillDamaged.end());
    MERGE_REQUIRE(damaged.size() == frame.stillDamaged.size());
    int32_t taken = 0;
    for (size_t p = 0; p < passes; ++p) {
        MERGE_REQUIRE(frame.blocksFrom[p] >= 0);
        MERGE_REQUIRE(frame.roles[p] == dvstill::PassRole::Held || frame.blocksFrom[p] == 0);
        MERGE_REQUIRE((frame.roles[p] == dvstill::PassRole::Held) == (frame.passIndex[p] >= 0));
        taken += frame.blocksFrom[p];
    }
    // The sum may fall short of the frame's blocks, but a larger one would mean a block credited
    // to two passes.
    MERGE_REQUIRE(taken <= frame.videoBlocks);
    // A block cannot be both repaired and still damaged: of 1350 blocks with 50 damaged, at most
    // 1300 may count as repaired.
    MERGE_REQUIRE(frame.repaired >= 0 &&
                  frame.repaired <= frame.videoBlocks - static_cast<int32_t>(damaged.size()));
    for (int32_t q = 0; q < sequences; ++q) {
        for (int32_t b = 0; b < kDifBlocksPerSequence; ++b) {
            const uint8_t* block =
                frame.data.data() +
                (static_cast<size_t>(q) * kDifBlocksPerSequence + static_cast<size_t>(b)) *
                    kDifBlockBytes;
            const DifBlockKind kind = difBlockAt(b);
            MERGE_REQUIRE(difIdNames(block, kind, q));
            if (kind.section != SectionVideo) {
                continue;
            }
            const BlockState state = videoBlockState(block, q, kind.number);
            // Damaged blocks are numbered through the whole frame: video block 5 of sequence 2 is
            // 2 * 135 + 5 = 275. The equality below works both ways, so unreported damage fails as
            // much as a sound block reported damaged.
            const bool reported = damaged.count(q * kMacroblocksPerSequence + kind.number) != 0;
            MERGE_REQUIRE(reported == (state != BlockState::Fine));
        }
    }
}

}  // namespace

int merge(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const size_t rest = size - 3;
    // The 16-bit number is a fraction of the rest: 0 leaves the first stream empty, 65535 leaves
    // the second empty, and 0x8000 cuts 1000 bytes at 500.
    const size_t split = rest * ((static_cast<size_t>(data[0]) << 8) | data[1]) / 65535;
    const int32_t window = 2 + data[2] % 8;
    const uint8_t* streams = data + 3;
    std::vector<dvstill::PassRead> reads;
    reads.push_back(dvstill::memoryPass(streams, split));
    reads.push_back(dvstill::memoryPass(streams + split, rest - split));
    dvstill::PassMerger merger(std::move(reads), window);
    dvstill::MergedFrame frame;
    DvSystem system = 0;
    int64_t frames = 0;
    while (merger.next(&frame)) {
        if (system == 0) {
            system = frame.system;
        }
        MERGE_REQUIRE(frame.index == frames);
        checkFrame(frame, system, 2);
        ++frames;
    }
    const dvstill::MergeTotals& totals = merger.totals();
    MERGE_REQUIRE(totals.frames == frames);
    // Example: passes keeping 10 and 8 frames must give at least 10 merged frames (all 8 paired)
    // and at most 18 (none paired).
    int64_t most = 0;
    int64_t all = 0;
    for (size_t p = 0; p < 2; ++p) {
        const int64_t kept = totals.passFrames[p] - totals.repeats[p] - totals.systemMixed[p];
        MERGE_REQUIRE(kept >= 0);
        most = std::max(most, kept);
        all += kept;
    }
    // Each merged frame takes at most one frame of each pass, and every
    // frame kept goes into one.
    MERGE_REQUIRE(frames >= most && frames <= all);
    return 0;
}

}  // namespace zeb::fuzz
