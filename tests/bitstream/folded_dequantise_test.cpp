// The AC passes with dequantisation folded in (decodeAcIntoColumns) against
// its twin in two steps, the passes that keep pair lists and then
// dequantiseIntoColumns: the same blocks and the same bit records on every
// segment of the stills, and on random segments built to spill, to carry
// blocks past their 63rd coefficient and to end early; decodeVideoSegment
// gives the two steps' blocks also where the folded decode declines.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "bitstream/block_headers.h"
#include "bitstream/dequantise.h"
#include "bitstream/guarded_segment.h"
#include "bitstream/segment_decoder.h"
#include "bitstream/vlc.h"
#include "bitstream/vlc_columns.h"
#include "format/containers.h"
#include "support/test_support.h"

namespace zeb {
namespace {

// One decode's work records and blocks; what is not written starts as junk.
struct Decoded {
    BlockBitState states[kBlocksPerSegment];
    MacroblockCoefficients headers[kMacroblocksPerSegment];
    ColumnBlock blocks[kBlocksPerSegment];
    Decoded() { std::memset(static_cast<void*>(this), 0x5A, sizeof(*this)); }
};

void decodeInTwoSteps(const uint8_t* const* difBlocks, const int32_t* areaWords, int32_t blocks,
                      Decoded& d) {
    prepareSegment(difBlocks, areaWords, blocks, d.states, d.headers);
    decodeAcCoefficients(d.states, areaWords, blocks);
    dequantiseIntoColumns(d.states, blocks, d.headers, d.blocks);
}

// What the placement reads of each visited block: its mode, whether it is a
// DC alone, its DC, and its other coefficients unless it is.
void expectSameBlocks(const Decoded& got, const Decoded& wanted, int32_t blocks,
                      const std::string& where) {
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t i = k * kBlocksPerMacroblock + b;
            const ColumnBlock& g = got.blocks[i];
            const ColumnBlock& w = wanted.blocks[i];
            SCOPED_TRACE(where + ", block " + std::to_string(i));
            ASSERT_EQ(g.dctMode, w.dctMode);
            ASSERT_EQ(g.dcOnly, w.dcOnly);
            ASSERT_EQ(g.columns[0], w.columns[0]);
            if (w.dcOnly == 0) {
                for (int32_t c = 1; c < 64; ++c) {
                    ASSERT_EQ(g.columns[c], w.columns[c]) << "column place " << c;
                }
            }
        }
    }
}

// The bit reader's fields, which both leave alike.
void expectSameRecords(const Decoded& got, const Decoded& wanted, const std::string& where) {
    for (int32_t i = 0; i < kBlocksPerSegment; ++i) {
        const BlockBitState& g = got.states[i];
        const BlockBitState& w = wanted.states[i];
        SCOPED_TRACE(where + ", record " + std::to_string(i));
        ASSERT_EQ(g.bitPos, w.bitPos);
        ASSERT_EQ(g.hasBits, w.hasBits);
        ASSERT_EQ(g.unfinished, w.unfinished);
        ASSERT_EQ(g.partialBits, w.partialBits);
        ASSERT_EQ(g.partialCount, w.partialCount);
    }
}

constexpr int32_t kDvAreas[6] = {7, 7, 7, 7, 5, 5};

TEST(FoldedDequantisation, TakesEverySegmentOfTheStillsAndLeavesTheBlocksOfTheTwoSteps) {
    for (const char* name : {"dv525.dvf", "dv625w.dvf", "photo625.dvf", "photo625w.dvf",
                             "photo525.dvf", "photo525w.dvf", "pan625f3.dvf"}) {
        SCOPED_TRACE(name);
        Heap heap;
        ConvStatus status = StatusOk;
        FrameStore* store = allocFrameStore(heap, &status);
        ASSERT_NE(store, nullptr);
        int32_t total = 0;
        ASSERT_EQ(readFrameStore(test::fixturePath(name).c_str(), store, &total), StatusOk);
        DvSystem system = 0;
        ASSERT_EQ(parseDvfHeader(store->header, total, store, &system, nullptr), StatusOk);
        const int32_t sequences = system == kSystem525 ? 10 : 12;
        std::vector<const uint8_t*> table(kDifBlockTableSize);
        buildDifBlockTable(sequences, store, table.data());
        auto folded = std::make_unique<Decoded>();
        auto twoSteps = std::make_unique<Decoded>();
        for (int32_t segment = 0; segment < sequences * kSegmentsPerSequence; ++segment) {
            const uint8_t* const* difBlocks = table.data() + 5 * segment;
            const std::string where = "segment " + std::to_string(segment);
            prepareSegment(difBlocks, kDvAreas, 6, folded->states, folded->headers);
            // An encoder's code never carries a block past its 63rd
            // coefficient: the folded decode takes every segment.
            ASSERT_TRUE(
                decodeAcIntoColumns(folded->states, folded->headers, kDvAreas, 6, folded->blocks))
                << where;
            decodeInTwoSteps(difBlocks, kDvAreas, 6, *twoSteps);
            expectSameBlocks(*folded, *twoSteps, 6, where);
            expectSameRecords(*folded, *twoSteps, where);
            if (HasFatalFailure()) {
                break;
            }
        }
        freeFrameStore(heap, store);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
}

// A byte drawn to make a kind of segment likely: anything; mostly ones (long
// codewords that spill, run forms that carry a block far); mostly zeros
// ((0, 1) codewords by the dozen, past the 63rd coefficient).
uint8_t drawByte(std::mt19937& random, int kind) {
    const uint32_t r = random();
    switch (kind) {
        case 0:
            return static_cast<uint8_t>(r);
        case 1:
            return static_cast<uint8_t>(r | (r >> 8) | (r >> 16));
        default:
            return static_cast<uint8_t>(r & (r >> 8) & (r >> 16));
    }
}

TEST(FoldedDequantisation, RandomSegmentsDecodeAsInTwoStepsTakenOrDeclined) {
    struct Layout {
        int32_t areaWords[6];
        int32_t blocks;
        bool folds;  // areas the folded decode takes
    };
    const Layout layouts[] = {
        {{7, 7, 7, 7, 5, 5}, 6, true},
        {{4, 4, 4, 4, 4, 4}, 6, true},
        {{7, 7, 7, 7, 5, 5}, 4, true},
        {{3, 3, 3, 3, 2, 2}, 6, false},
    };
    std::mt19937 random(8642);
    int32_t taken = 0;
    int32_t declined = 0;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE("areas " + std::to_string(layout.areaWords[0]) + ",... " +
                     std::to_string(layout.blocks) + " blocks");
        for (int round = 0; round < 6000; ++round) {
            // Exactly the five DIF blocks, so that a read beyond them leaves
            // the allocation.
            const auto bytes = std::make_unique<uint8_t[]>(400);
            for (int i = 0; i < 400; ++i) {
                bytes[i] = drawByte(random, round % 3);
            }
            // Blocks that end at once leave donors; the header 0x8006 shuts a
            // macroblock out of pass 3; a missing DIF block now and then.
            for (int k = 0; k < 5; ++k) {
                int units = 0;
                for (int b = 0; b < layout.blocks; ++b) {
                    const int area = 80 * k + 4 + 2 * units;
                    units += layout.areaWords[b];
                    const uint32_t r = random() % 16;
                    if (r < 4) {
                        bytes[area + 1] = static_cast<uint8_t>((bytes[area + 1] & 0xF0) | 0x06);
                    } else if (r == 4) {
                        bytes[area] = 0x80;
                        bytes[area + 1] = 0x06;
                    }
                }
            }
            const uint8_t* difBlocks[5] = {bytes.get(), bytes.get() + 80, bytes.get() + 160,
                                           bytes.get() + 240, bytes.get() + 320};
            if (round % 50 == 7) {
                difBlocks[random() % 5] = nullptr;
            }
            const std::string where = "round " + std::to_string(round);
            auto twoSteps = std::make_unique<Decoded>();
            decodeInTwoSteps(difBlocks, layout.areaWords, layout.blocks, *twoSteps);

            auto folded = std::make_unique<Decoded>();
            prepareSegment(difBlocks, layout.areaWords, layout.blocks, folded->states,
                           folded->headers);
            if (decodeAcIntoColumns(folded->states, folded->headers, layout.areaWords,
                                    layout.blocks, folded->blocks)) {
                ASSERT_TRUE(layout.folds) << where;
                ++taken;
                expectSameBlocks(*folded, *twoSteps, layout.blocks, where);
                expectSameRecords(*folded, *twoSteps, where);
            } else {
                ++declined;
            }

            PictureGeometry geometry{};
            geometry.blocksPerMacroblock = layout.blocks;
            for (int32_t b = 0; b < 6; ++b) {
                geometry.blockAreaWords[b] = layout.areaWords[b];
            }
            auto shipped = std::make_unique<Decoded>();
            SegmentWork work{shipped->states, shipped->headers};
            decodeVideoSegment(difBlocks, geometry, work, shipped->blocks);
            expectSameBlocks(*shipped, *twoSteps, layout.blocks, where + ", decodeVideoSegment");
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    // Both ways were gone through: segments of sound and of broken code.
    EXPECT_GT(taken, 0);
    EXPECT_GT(declined, 0);
}

// The guarded decode of a segment without damaged macroblocks takes the
// folded decode where every block finishes: its verdict must still count
// each macroblock's blocks left unfinished or carried past 64 coefficients
// by the passes that keep pair lists, and a clean segment's blocks are the
// two steps' blocks.
TEST(FoldedDequantisation, GuardedDecodeOfASoundSegmentFindsWhatTheTwoStepsLeave) {
    std::mt19937 random(1357);
    PictureGeometry geometry{};
    geometry.blocksPerMacroblock = 6;
    for (int32_t b = 0; b < 6; ++b) {
        geometry.blockAreaWords[b] = kDvAreas[b];
    }
    int32_t clean = 0;
    int32_t inconsistent = 0;
    for (int round = 0; round < 6000; ++round) {
        const auto bytes = std::make_unique<uint8_t[]>(400);
        for (int i = 0; i < 400; ++i) {
            bytes[i] = drawByte(random, round % 3);
        }
        // Most blocks end at once, so that many segments have room for all
        // their blocks' codewords.
        for (int k = 0; k < 5; ++k) {
            int units = 0;
            for (int b = 0; b < 6; ++b) {
                const int area = 80 * k + 4 + 2 * units;
                units += kDvAreas[b];
                if (random() % 8 != 0) {
                    bytes[area + 1] = static_cast<uint8_t>((bytes[area + 1] & 0xF0) | 0x06);
                }
            }
        }
        const uint8_t* difBlocks[5] = {bytes.get(), bytes.get() + 80, bytes.get() + 160,
                                       bytes.get() + 240, bytes.get() + 320};
        const std::string where = "round " + std::to_string(round);
        auto twoSteps = std::make_unique<Decoded>();
        decodeInTwoSteps(difBlocks, kDvAreas, 6, *twoSteps);
        SegmentVerdict wanted{};
        bool anyInconsistent = false;
        for (int32_t i = 0; i < kBlocksPerSegment; ++i) {
            const BlockBitState& state = twoSteps->states[i];
            int32_t reached = 1;
            for (int32_t p = 0; p < storedPairs(state); ++p) {
                reached += state.runs[p] + 1;
            }
            if (state.unfinished != 0 || state.pairCount >= kMaxPairs || reached > 64) {
                ++wanted.inconsistentBlocks[i / kBlocksPerMacroblock];
                anyInconsistent = true;
            }
        }
        auto guarded = std::make_unique<Decoded>();
        SegmentWork work{guarded->states, guarded->headers};
        SegmentVerdict verdict;
        std::memset(&verdict, 0x5A, sizeof(verdict));
        decodeVideoSegmentGuarded(difBlocks, geometry, work, guarded->blocks, nullptr,
                                  SharedBitsRule::WithoutDamaged, &verdict);
        for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
            ASSERT_EQ(verdict.inconsistentBlocks[k], wanted.inconsistentBlocks[k])
                << where << ", macroblock " << k;
        }
        if (anyInconsistent) {
            ++inconsistent;  // decoded again by the rule, as before the folded decode
            continue;
        }
        ++clean;
        for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
            ASSERT_EQ(verdict.unusable[k], 0) << where;
        }
        expectSameBlocks(*guarded, *twoSteps, 6, where);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GT(clean, 0);
    EXPECT_GT(inconsistent, 0);
}

}  // namespace
}  // namespace zeb
