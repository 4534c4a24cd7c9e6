// The table-driven AC decoder against the straightforward one (bit-by-bit
// completion of spilled codewords): the same pairs, bit positions, partial
// bits and coefficients on every segment of the committed stills and on
// random segments built to spill, to overflow the pair list and to end early.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/memory.h"
#include "bitstream/block_headers.h"
#include "bitstream/segment_decoder.h"
#include "bitstream/vlc.h"
#include "bitstream/vlc_fallback.h"
#include "bitstream/vlc_passes.h"
#include "format/containers.h"
#include "reference/staged_bitstream.h"
#include "reference/vlc_reference.h"
#include "support/test_support.h"

namespace zeb {
namespace {

constexpr int32_t kAreaWords[6] = {7, 7, 7, 7, 5, 5};

// Both decoders' records of one segment.
struct Decoded {
    BlockBitState states[kBlocksPerSegment];
    MacroblockCoefficients coefficients[kMacroblocksPerSegment];
};

void decodeBoth(const uint8_t* const* difBlocks, Decoded& fast, Decoded& reference,
                const int32_t* areaWords = kAreaWords, int32_t blocks = 6) {
    for (Decoded* d : {&fast, &reference}) {
        std::memset(d, 0x5A, sizeof(Decoded));  // what is not written must not matter
        initBlockStates(blocks, areaWords, d->states);
        locateBlockAreas(difBlocks, areaWords, blocks, d->states);
        readBlockHeaders(d->states, blocks, difBlocks, d->coefficients);
    }
    decodeAcCoefficients(fast.states, areaWords, blocks);
    expandPairs(fast.states, blocks, fast.coefficients);
    decodeAcCoefficientsReference(reference.states, areaWords, blocks);
    expandPairs(reference.states, blocks, reference.coefficients);
}

// Every field the passes write, and every stored pair.
void expectSame(const Decoded& fast, const Decoded& reference, const std::string& where) {
    for (int32_t i = 0; i < kBlocksPerSegment; ++i) {
        const BlockBitState& f = fast.states[i];
        const BlockBitState& r = reference.states[i];
        SCOPED_TRACE(where + ", block " + std::to_string(i));
        ASSERT_EQ(f.bitPos, r.bitPos);
        ASSERT_EQ(f.hasBits, r.hasBits);
        ASSERT_EQ(f.unfinished, r.unfinished);
        ASSERT_EQ(f.partialBits, r.partialBits);
        ASSERT_EQ(f.partialCount, r.partialCount);
        ASSERT_EQ(f.pairCount, r.pairCount);
        for (int32_t p = 0; p < r.pairCount; ++p) {
            ASSERT_EQ(f.runs[p], r.runs[p]) << "pair " << p;
            ASSERT_EQ(f.amps[p], r.amps[p]) << "pair " << p;
        }
        const CoefficientBlock& fb = fast.coefficients[i / 6].blocks[i % 6];
        const CoefficientBlock& rb = reference.coefficients[i / 6].blocks[i % 6];
        for (int32_t c = 0; c < 64; ++c) {
            ASSERT_EQ(fb.coef[c], rb.coef[c]) << "coefficient " << c;
        }
    }
}

TEST(FastAcDecoder, MatchesTheReferenceOnEverySegmentOfTheStills) {
    for (const char* name : {"dv525.dvf", "dv525w.dvf", "dv625.dvf", "dv625w.dvf", "photo625.dvf",
                             "photo525w.dvf", "pan625f3.dvf"}) {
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
        auto fast = std::make_unique<Decoded>();
        auto reference = std::make_unique<Decoded>();
        for (int32_t segment = 0; segment < sequences * kSegmentsPerSequence; ++segment) {
            decodeBoth(table.data() + 5 * segment, *fast, *reference);
            expectSame(*fast, *reference, "segment " + std::to_string(segment));
            if (testing::Test::HasFatalFailure()) {
                break;
            }
        }
        freeFrameStore(heap, store);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
}

// A byte drawn to make a kind of segment likely: mostly long codewords that
// spill (many ones), mostly (0, 1) codewords that fill the pair list (many
// zeros), or anything.
uint8_t drawByte(std::mt19937& random, int kind) {
    const uint32_t r = random();
    switch (kind) {
        case 0:
            return static_cast<uint8_t>(r);
        case 1:
            return static_cast<uint8_t>(r | (r >> 8) | (r >> 16));  // about 7 ones in 8
        case 2:
            return static_cast<uint8_t>(r & (r >> 8) & (r >> 16));  // about 7 zeros in 8
        default:
            return static_cast<uint8_t>((r & 1) != 0 ? 0xFF : r);
    }
}

// Random segments laid out as DV lays them out, and with block areas of
// other sizes (the decoder's own geometry never has them, but a block area
// of 1 to 3 units or fewer blocks take its one-codeword-at-a-time ways).
TEST(FastAcDecoder, MatchesTheReferenceOnRandomSegments) {
    struct Layout {
        int32_t areaWords[6];
        int32_t blocks;
        int rounds;
    };
    const Layout layouts[] = {
        {{7, 7, 7, 7, 5, 5}, 6, 40000}, {{4, 4, 4, 4, 4, 4}, 6, 4000},
        {{6, 6, 6, 6, 6, 6}, 6, 4000},  {{3, 3, 3, 3, 2, 2}, 6, 4000},
        {{7, 1, 7, 1, 7, 1}, 6, 4000},  {{7, 7, 7, 7, 5, 5}, 4, 4000},
    };
    std::mt19937 random(12345);
    auto fast = std::make_unique<Decoded>();
    auto reference = std::make_unique<Decoded>();
    for (const Layout& layout : layouts) {
        SCOPED_TRACE("areas " + std::to_string(layout.areaWords[0]) + "," +
                     std::to_string(layout.areaWords[1]) + ",... " + std::to_string(layout.blocks) +
                     " blocks");
        for (int round = 0; round < layout.rounds; ++round) {
            // Exactly the five DIF blocks, so that a read beyond them leaves the
            // allocation.
            const auto bytes = std::make_unique<uint8_t[]>(400);
            const int kind = round % 4;
            for (int i = 0; i < 400; ++i) {
                bytes[i] = drawByte(random, kind);
            }
            // Blocks that end at once leave donors; the header 0x8006 shuts a
            // macroblock out of pass 3.
            for (int k = 0; k < 5; ++k) {
                int units = 0;
                for (int b = 0; b < layout.blocks; ++b) {
                    const int area = 80 * k + 4 + 2 * units;
                    units += layout.areaWords[b];
                    const uint32_t r = random() % 16;
                    if (r < 3) {
                        bytes[area + 1] = static_cast<uint8_t>((bytes[area + 1] & 0xF0) | 0x06);
                    } else if (r == 3) {
                        bytes[area] = 0x80;
                        bytes[area + 1] = 0x06;
                    }
                }
            }
            const uint8_t* blocks[5] = {bytes.get(), bytes.get() + 80, bytes.get() + 160,
                                        bytes.get() + 240, bytes.get() + 320};
            decodeBoth(blocks, *fast, *reference, layout.areaWords, layout.blocks);
            expectSame(*fast, *reference, "round " + std::to_string(round));
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// Pass 1 with the codewords of two blocks decoded side by side (readOwnAreas,
// which decodeAcCoefficients runs) against pass 1 block by block
// (readOwnArea): the same records and the same verdict for the string
// passes, on random segments of every layout above and on the stills. Some
// random rounds start the records with pairs already stored, so that blocks
// whose lists could fill up on the way (read alone, not in a lane) meet a
// full list.
TEST(FastAcDecoder, PassOneSideBySideLeavesTheRecordsOfBlockByBlock) {
    struct Layout {
        int32_t areaWords[6];
        int32_t blocks;
    };
    const Layout layouts[] = {
        {{7, 7, 7, 7, 5, 5}, 6}, {{4, 4, 4, 4, 4, 4}, 6}, {{3, 3, 3, 3, 2, 2}, 6},
        {{7, 1, 7, 1, 7, 1}, 6}, {{7, 7, 7, 7, 5, 5}, 4}, {{1, 7, 7, 7, 5, 5}, 6},
    };
    auto compare = [](const uint8_t* const* difBlocks, const Layout& layout,
                      const std::string& where, int32_t storedBefore = 0) {
        Decoded sideBySide;
        Decoded oneByOne;
        for (Decoded* d : {&sideBySide, &oneByOne}) {
            std::memset(d, 0x5A, sizeof(Decoded));
            initBlockStates(layout.blocks, layout.areaWords, d->states);
            locateBlockAreas(difBlocks, layout.areaWords, layout.blocks, d->states);
            readBlockHeaders(d->states, layout.blocks, difBlocks, d->coefficients);
            for (BlockBitState& state : d->states) {
                state.pairCount = static_cast<int8_t>(storedBefore);
            }
        }
        uint8_t allowedA[kMacroblocksPerSegment] = {1, 1, 1, 1, 1};
        uint8_t allowedB[kMacroblocksPerSegment] = {1, 1, 1, 1, 1};
        const bool soundA =
            readOwnAreas(sideBySide.states, layout.areaWords, layout.blocks, allowedA);
        bool soundB = true;
        for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
            for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
                BlockBitState& block = oneByOne.states[k * kBlocksPerMacroblock + b];
                soundB = b < layout.blocks
                             ? readOwnArea(block, k, layout.areaWords[b], allowedB) && soundB
                             : soundB && block.unfinished == 0 && block.hasBits == 0;
            }
        }
        EXPECT_EQ(soundA, soundB) << where;
        EXPECT_EQ(std::memcmp(allowedA, allowedB, sizeof(allowedA)), 0) << where;
        EXPECT_EQ(std::memcmp(sideBySide.states, oneByOne.states, sizeof(sideBySide.states)), 0)
            << where;
    };
    std::mt19937 random(97531);
    for (const Layout& layout : layouts) {
        for (int round = 0; round < 4000; ++round) {
            const auto bytes = std::make_unique<uint8_t[]>(400);
            for (int i = 0; i < 400; ++i) {
                bytes[i] = drawByte(random, round % 4);
            }
            for (int k = 0; k < 5; ++k) {
                if (random() % 4 == 0) {
                    bytes[80 * k + 5] = static_cast<uint8_t>((bytes[80 * k + 5] & 0xF0) | 0x06);
                }
            }
            const uint8_t* blocks[5] = {bytes.get(), bytes.get() + 80, bytes.get() + 160,
                                        bytes.get() + 240, bytes.get() + 320};
            // Pairs stored before: none, enough that a long area could fill
            // the list, one place left, a full list.
            constexpr int32_t kStoredBefore[4] = {0, 40, 62, 64};
            const int32_t storedBefore = round % 8 < 4 ? 0 : kStoredBefore[round % 4];
            compare(blocks, layout, "random round " + std::to_string(round), storedBefore);
            if (HasFailure()) {
                return;
            }
        }
    }
    for (const char* name : {"photo625.dvf", "photo525.dvf", "pan625f3.dvf", "dv625.dvf"}) {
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
        for (int32_t segment = 0; segment < sequences * kSegmentsPerSequence && !HasFailure();
             ++segment) {
            compare(table.data() + 5 * segment, layouts[0],
                    std::string(name) + " segment " + std::to_string(segment));
        }
        freeFrameStore(heap, store);
    }
}

// Donor states the passes never make (bits held that already begin a
// codeword, 16 or more bits held, stray bits above the held ones, positions
// outside the area) behave as the bit-by-bit reader does.
TEST(FastAcDecoder, SpillReadMatchesTheBitwiseReadInAnyState) {
    std::mt19937 random(24680);
    uint8_t area[14];
    for (int round = 0; round < 200000; ++round) {
        for (uint8_t& byte : area) {
            byte = static_cast<uint8_t>(random());
        }
        BlockBitState donor{};
        donor.area = area;
        donor.areaWords = static_cast<int8_t>(random() % 2 == 0 ? 5 : 7);
        donor.hasBits = static_cast<uint8_t>(random() % 8 != 0 ? 1 : 0);
        const int32_t total = 16 * donor.areaWords;
        donor.bitPos = static_cast<int8_t>(static_cast<int32_t>(random() % (total + 4)) - 2);
        BlockBitState other = donor;
        uint16_t bits = static_cast<uint16_t>(random());
        uint16_t count = static_cast<uint16_t>(random() % 18);
        if (random() % 2 == 0 && count < 16) {
            bits = static_cast<uint16_t>(bits & ((1u << count) - 1u));
        }
        uint16_t otherBits = bits;
        uint16_t otherCount = count;
        VlcSymbol symbol{};
        VlcSymbol expected{};
        const int32_t result = readSpillSymbol(donor, donor.areaWords, bits, count, symbol);
        const int32_t wanted =
            readSpillSymbolBitwise(other, other.areaWords, otherBits, otherCount, expected);
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(result, wanted);
        ASSERT_EQ(donor.bitPos, other.bitPos);
        ASSERT_EQ(donor.hasBits, other.hasBits);
        ASSERT_EQ(bits, otherBits);
        ASSERT_EQ(count, otherCount);
        ASSERT_EQ(symbol.run, expected.run);
        ASSERT_EQ(symbol.amp, expected.amp);
        ASSERT_EQ(symbol.length, expected.length);
        ASSERT_EQ(symbol.eob, expected.eob);
    }
}

}  // namespace
}  // namespace zeb
