// The fuzzers' structure-aware mutator: the segments it codes decode to what
// it meant, and its mutations of DV frames keep them recognisable.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bitstream/block_headers.h"
#include "bitstream/vlc.h"
#include "dv_mutator.h"
#include "format/containers.h"
#include "format/frame_check.h"
#include "reference/vlc_reference.h"
#include "support/test_support.h"

namespace zeb {
namespace {

// Runs the fuzzers' mutator on buffers in memory and judges the outcome by decoding or by the
// format checks. A segment is filled with noise, coded, decoded twice and compared with the
// coder's own record. Fixture frames are damaged and repaired, or mutated many times while
// counters track what came out. Random choices here start from fixed seeds, so a failure can be
// repeated by its number.
constexpr int32_t kAreaWords[6] = {7, 7, 7, 7, 5, 5};

// Noise fills the blocks first, so bits the coder leaves alone are not conveniently zero. Both
// pointer arrays refer to this object's own bytes; a copied Segment would still point into the one
// it came from.
struct Segment {
    uint8_t bytes[5][80];
    uint8_t* blocks[5];
    const uint8_t* readBlocks[5];

    explicit Segment(uint32_t seed) {
        std::mt19937 rng(seed);
        for (int k = 0; k < 5; ++k) {
            for (uint8_t& byte : bytes[k]) {
                byte = static_cast<uint8_t>(rng());
            }
            blocks[k] = bytes[k];
            readBlocks[k] = bytes[k];
        }
    }
};

// The decoder's records after the three passes, by the shipped decoder or
// by the reference one.
void decode(const Segment& segment, bool reference, BlockBitState* states) {
    MacroblockCoefficients headers[5];
    // Preparation has to come first: it fills the 30 states, six blocks for each of five
    // macroblocks, that either AC decoder then continues from. The caller must supply room for all
    // 30.
    prepareSegment(segment.readBlocks, kAreaWords, 6, states, headers);
    if (reference) {
        decodeAcCoefficientsReference(states, kAreaWords, 6);
    } else {
        decodeAcCoefficients(states, kAreaWords, 6);
    }
}

TEST(FuzzMutator, CodedSegmentsDecodeToWhatTheCoderPlaced) {
    int32_t placedAlone = 0;
    int32_t spilled = 0;
    int32_t fullLists = 0;
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        Segment segment(seed);
        fuzz::CodedSegment coded;
        fuzz::codeSegment(segment.blocks, seed * 7919u, &coded);
        // Both decoders read the same bytes and are held to the coder's record, not to each other,
        // so an error they share would still show.
        for (bool reference : {false, true}) {
            BlockBitState states[30];
            decode(segment, reference, states);
            for (int32_t i = 0; i < 30; ++i) {
                const fuzz::CodedBlock& block = coded.blocks[i];
                if (!block.placed) {
                    continue;
                }
                SCOPED_TRACE(::testing::Message() << "seed " << seed << " block " << i
                                                  << (reference ? " (reference)" : ""));
                ASSERT_EQ(states[i].unfinished, 0);
                ASSERT_EQ(states[i].pairCount, block.pairs);
                // A block with 12 pairs is compared over 12; one that ends at a full list is
                // compared over 63 entries, as many as an 8 x 8 block has AC coefficients.
                const int32_t compared = block.endsAtFullList ? 63 : block.pairs;
                for (int32_t p = 0; p < compared; ++p) {
                    ASSERT_EQ(states[i].runs[p], block.runs[p]) << "pair " << p;
                    ASSERT_EQ(states[i].amps[p], block.amps[p]) << "pair " << p;
                }
                // Tallied in one of the two decoder passes only, or each block would count twice.
                if (!reference) {
                    placedAlone += block.placedAlone ? 1 : 0;
                    spilled += block.placedAlone ? 0 : 1;
                    fullLists += block.endsAtFullList ? 1 : 0;
                }
            }
        }
    }
    // The coder reaches what it is there for: codes read back from spare
    // bits, and full pair lists.
    EXPECT_GT(placedAlone, 0);
    EXPECT_GT(spilled, 0);
    EXPECT_GT(fullLists, 0);
}

// A raw frame made from a DvfFile fixture: a header block before each
// sequence, with its ID and the DSF bit.
test::Bytes rawFrameOf(const test::Bytes& dvf, bool is625) {
    const int32_t sequences = is625 ? 12 : 10;
    test::Bytes raw(static_cast<size_t>(sequences) * kRawSequenceBytes, 0);
    for (int32_t q = 0; q < sequences; ++q) {
        uint8_t* sequence = raw.data() + static_cast<size_t>(q) * kRawSequenceBytes;
        // The sequence number belongs in the high four bits: sequence 11 gives 0xB0.
        sequence[1] = static_cast<uint8_t>(q << 4);
        sequence[3] = is625 ? 0x80 : 0x00;
        std::memcpy(sequence + 80,
                    dvf.data() + kHeaderBytes + static_cast<size_t>(q) * kSequenceBytes,
                    kSequenceBytes);
    }
    return raw;
}

// Stands in for the byte-level mutator passed as a callback: it changes nothing, so differences
// seen in the tests come from the structure-aware mutations.
size_t keepBytes(uint8_t*, size_t size, size_t) {
    return size;
}

TEST(FuzzMutator, RestoredIdsAreWhereTheFrameCheckLooks) {
    for (bool is625 : {false, true}) {
        const test::Bytes dvf =
            test::readBytes(test::fixturePath(is625 ? "dv625.dvf" : "dv525.dvf"));
        test::Bytes raw = rawFrameOf(dvf, is625);
        // Taken while the IDs are still intact; the offsets for the damage and the repair both
        // rest on it.
        const fuzz::DvLayout layout = fuzz::wholeFileLayout(raw.data(), raw.size());
        ASSERT_EQ(layout.kind, fuzz::DvInputKind::RawFrame);
        ASSERT_EQ(layout.sequences, is625 ? 12 : 10);
        // Every ID wrong, then put back.
        for (int32_t q = 0; q < layout.sequences; ++q) {
            for (int32_t index = 0; index < 150; ++index) {
                uint8_t* id = raw.data() + fuzz::difBlockOffset(layout, q, index);
                // XOR with a nonzero mask makes each byte wrong whatever it held: in sequence 3, a
                // high half of 3 in id[1] becomes 12.
                id[0] ^= 0xE0;
                id[1] ^= 0xF0;
                id[2] ^= 0x55;
            }
        }
        raw[3] ^= 0x80;
        // Shows that the damage is noticed; otherwise the success after the repair would prove
        // nothing.
        ASSERT_EQ(rawFrameSystem(raw.data(), raw.size()), 0);
        fuzz::restoreDifIds(raw.data(), layout, is625);
        EXPECT_EQ(rawFrameSystem(raw.data(), raw.size()), is625 ? kSystem625 : kSystem525);

        ConvStatus status = StatusOk;
        Heap heap;
        FrameStore* store = allocFrameStore(heap, &status);
        ASSERT_NE(store, nullptr);
        int32_t total = 0;
        // A second judge beside rawFrameSystem: the repaired frame must also load into a store
        // with no block counted as lost.
        ASSERT_EQ(fillFrameStoreFromRaw(raw.data(), raw.size(), store, &total), StatusOk);
        FrameDamage damage;
        checkFrameStore(*store, layout.sequences, &damage);
        EXPECT_EQ(damage.blocksLost, 0);
        freeFrameStore(heap, store);
    }
}

TEST(FuzzMutator, MutatedFramesKeepTheirSizeAndMostlyTheirIds) {
    for (const char* name : {"dv525.dvf", "dv625.dvf"}) {
        const test::Bytes original = test::readBytes(test::fixturePath(name));
        const bool is625 = std::strcmp(name, "dv625.dvf") == 0;
        test::Bytes raw = rawFrameOf(original, is625);
        // Both inputs are copied before any mutation, so the cast never leads to a write into the
        // const original.
        for (test::Bytes* input : {const_cast<test::Bytes*>(&original), &raw}) {
            test::Bytes data = *input;
            int32_t recognised = 0;
            int32_t changed = 0;
            // Mutations pile up: each seed starts from the bytes the last one left, so a broken ID
            // stays broken until a later step mends it.
            for (uint32_t seed = 1; seed <= 400; ++seed) {
                const test::Bytes before = data;
                const size_t size =
                    fuzz::mutateWholeFile(data.data(), data.size(), data.size(), seed, keepBytes);
                ASSERT_EQ(size, data.size());
                changed += data != before ? 1 : 0;
                const bool dvf = input == &original;
                uint8_t header[kHeaderBytes];
                std::memcpy(header, data.data(), kHeaderBytes);
                const bool ok = dvf ? parseDvfHeader(header, kHeaderBytes, nullptr, nullptr,
                                                     nullptr) == StatusOk
                                    : rawFrameSystem(data.data(), data.size()) != 0;
                recognised += ok ? 1 : 0;
            }
            SCOPED_TRACE(name);
            // Damage to IDs and headers is rare, and repaired now and then.
            EXPECT_GT(recognised, 300);
            EXPECT_GT(changed, 350);
        }
    }
}

// The whole-file target converts a frame in full when the low half of its
// last byte is 0; the mutator keeps such children rare, whatever the parent.
TEST(FuzzMutator, FullConversionsStayRareAmongTheChildren) {
    const test::Bytes parent = test::readBytes(test::fixturePath("photo625.dvf"));
    int32_t full = 0;
    const int32_t children = 4000;
    for (int32_t seed = 0; seed < children; ++seed) {
        test::Bytes child = parent;
        // The parent itself asks for a full conversion, the hardest start: children that kept its
        // last byte would all count.
        child.back() = 0x10;
        const size_t size = fuzz::mutateWholeFile(child.data(), child.size(), child.size(),
                                                  static_cast<uint32_t>(seed), keepBytes);
        full += (child[size - 1] & 15) == 0 ? 1 : 0;
    }
    EXPECT_GT(full, 0);
    // 4000 / 50 allows at most 79; an even spread of the low half would give about 4000 / 16 =
    // 250.
    EXPECT_LT(full, children / 50);
}

// The decoder's differential target decodes a frame when bits 1-4 of the
// first byte are 0; likewise rare among the children.
TEST(FuzzMutator, FrameRunsStayRareAmongTheChildren) {
    test::Bytes parent(5 * 80 * 3);
    std::mt19937 rng(5);
    for (uint8_t& byte : parent) {
        byte = static_cast<uint8_t>(rng());
    }
    int32_t frames = 0;
    const int32_t children = 4000;
    for (int32_t seed = 0; seed < children; ++seed) {
        test::Bytes child = parent;
        // The extra 400 bytes are capacity only: the mutator is told of 1200 used bytes and has
        // room to grow by one segment.
        child.resize(parent.size() + 5 * 80);
        // Clears bits 1-4, so a child that kept this byte would count as a frame run.
        child[0] &= 0xE1;
        const size_t size = fuzz::mutateSegments(child.data(), parent.size(), child.size(),
                                                 static_cast<uint32_t>(seed), keepBytes, false);
        ASSERT_EQ(size % (5 * 80), 0u);
        frames += (child[0] & 0x1E) == 0 ? 1 : 0;
    }
    EXPECT_GT(frames, 0);
    // The limit is 250, about the count to expect if the four bits were random.
    EXPECT_LT(frames, children / 16);
}

}  // namespace
}  // namespace zeb
