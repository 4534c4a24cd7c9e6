// The segment loop that goes from pairs straight to column-ordered
// coefficients and the vector transform, against the loop that runs the
// stages one at a time: the same plane bytes and the same status, with the
// vector transform and with the scalar one, on the committed stills, on
// random frames, without a map and with fewer blocks per macroblock.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitstream/block_headers.h"
#include "bitstream/segment_decoder.h"
#include "format/containers.h"
#include "format/geometry.h"
#include "pipeline/decoder_context.h"
#include "pipeline/frame_decoder.h"
#include "reconstruct/placement.h"
#include "reconstruct/row_plane.h"
#include "reference/staged_bitstream.h"
#include "reference/staged_decoder.h"
#include "support/block_maps.h"
#include "support/test_support.h"

namespace zeb {
namespace {

// One decoder context assembled by hand over a given frame store and map.
class Decoder {
  public:
    // The context is wired to this object's own heap and work records, so a Decoder is used where
    // it is built. The frame store is only borrowed: the destructor leaves it alone.
    Decoder(DvSystem system, const FrameStore& store, bool withMap, VectorLevel level) {
        (void)fillPictureGeometry(system, 0, &context.geometry);
        // Set after fillPictureGeometry, which writes into the same structure. Both loops under
        // comparison get their context here, so they share this value.
        context.geometry.rowOrder = 1;
        context.blockWriter = system == kSystem525 ? writeBlock525 : writeBlock625;
        context.heap = &heap;
        // Two Decoders share no work records, so what one loop leaves in its records cannot
        // influence the other.
        context.segmentBlockState = states.data();
        context.segmentCoefficients = coefficients.data();
        context.planes.luma = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
        context.planes.cb = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
        context.planes.cr = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
        // A null map is deliberate input for the test in which both loops must return
        // StatusFailed.
        context.map = withMap ? &test::builtMap(system) : nullptr;
        context.vectorLevel = level;
        // Needs geometry.sequenceCount, so it must follow the fillPictureGeometry call above.
        buildDifBlockTable(context.geometry.sequenceCount, &store, context.difBlockTable);
    }
    // The planes go back to the heap they came from. The destructor body runs before the members
    // are destroyed, so the heap is still alive here.
    ~Decoder() {
        destroyRowPlane(heap, context.planes.luma);
        destroyRowPlane(heap, context.planes.cb);
        destroyRowPlane(heap, context.planes.cr);
    }

    // Declared first and therefore destroyed last, after the context and vectors below.
    Heap heap;
    // The braces initialise the fields the constructor does not assign, so both loops start from
    // the same values there.
    DecoderContext context{};
    std::vector<BlockBitState> states = std::vector<BlockBitState>(kBlocksPerSegment);
    std::vector<MacroblockCoefficients> coefficients =
        std::vector<MacroblockCoefficients>(kMacroblocksPerSegment);
};

// Compares whole allocated rows rather than just the picture area, so a stray write beside or
// below the picture shows too. Bytes that neither loop writes must therefore start out equal. The
// first difference ends the comparison, and later planes are not looked at.
void expectSamePlanes(const PlaneSet& fast, const PlaneSet& reference) {
    const RowPlane* pairs[3][2] = {
        {fast.luma, reference.luma}, {fast.cb, reference.cb}, {fast.cr, reference.cr}};
    const char* names[3] = {"Y", "Cb", "Cr"};
    for (int p = 0; p < 3; ++p) {
        // createRowPlane is called without a status pointer, so a plane that is null is reported
        // here, before its rowTable is read.
        ASSERT_NE(pairs[p][0], nullptr);
        ASSERT_NE(pairs[p][1], nullptr);
        for (int32_t row = 0; row < kPlaneRows; ++row) {
            const uint8_t* a = pairs[p][0]->rowTable[row];
            const uint8_t* b = pairs[p][1]->rowTable[row];
            if (std::memcmp(a, b, kPlaneRowBytes) != 0) {
                int32_t column = 0;
                // Needs no bound: memcmp has just found a difference within these kPlaneRowBytes
                // bytes.
                while (a[column] == b[column]) {
                    ++column;
                }
                FAIL() << names[p] << " plane differs at row " << row << ", column " << column
                       << ": " << int{a[column]} << " against " << int{b[column]};
            }
        }
    }
}

// Decodes `store` with the stage-by-stage loop and with the shipped one at
// every vector level, and compares everything they leave.
void expectSameDecoding(DvSystem system, const FrameStore& store, int32_t blocksPerMacroblock = 6,
                        bool withMap = true) {
    // Decoded once, with its planes kept for both passes of the loop below. The block count is
    // overwritten after construction because the constructor fills in the geometry.
    Decoder reference(system, store, withMap, VectorLevel::Scalar);
    reference.context.geometry.blocksPerMacroblock = blocksPerMacroblock;
    const ConvStatus referenceStatus = decodeSegmentsReference(reference.context);
    for (const VectorLevel level : {VectorLevel::Avx2, VectorLevel::Scalar}) {
        SCOPED_TRACE(level == VectorLevel::Scalar ? "scalar transform" : "vector transform");
        // A fresh Decoder per level gives fresh planes. With reused ones, a block that the second
        // level failed to write could pass on the first level's bytes.
        Decoder fast(system, store, withMap, level);
        fast.context.geometry.blocksPerMacroblock = blocksPerMacroblock;
        // The statuses must agree but need not be StatusOk: random frames may be refused, as long
        // as both loops refuse them alike and leave the same planes.
        EXPECT_EQ(decodeSegments(fast.context), referenceStatus);
        expectSamePlanes(fast.context.planes, reference.context.planes);
    }
}

// A frame store filled from a fixture, or with random bytes.
class Store {
  public:
    Store() {
        ConvStatus status = StatusOk;
        store_ = allocFrameStore(heap_, &status);
    }
    // heap_ is still alive here, as members are destroyed only after this body.
    ~Store() { freeFrameStore(heap_, store_); }
    FrameStore& get() { return *store_; }

    // The read must come first, since it supplies the header and the total that the parser takes.
    // EXPECT is used because ASSERT cannot return from a function that yields a value. The aspect
    // is not asked for; Decoder sets up its geometry with aspect 0.
    DvSystem readFixture(const char* name) {
        int32_t total = 0;
        EXPECT_EQ(readFrameStore(test::fixturePath(name).c_str(), store_, &total), StatusOk);
        DvSystem system = 0;
        EXPECT_EQ(parseDvfHeader(store_->header, total, store_, &system, nullptr), StatusOk);
        return system;
    }

  private:
    Heap heap_;
    FrameStore* store_ = nullptr;
};

TEST(FastSegmentLoop, DecodesTheStillsAsTheStageByStageLoop) {
    for (const char* name : {"dv525.dvf", "dv525w.dvf", "dv625.dvf", "dv625w.dvf"}) {
        SCOPED_TRACE(name);
        // A new store for each still, so no bytes carry over from the previous one.
        Store store;
        const DvSystem system = store.readFixture(name);
        expectSameDecoding(system, store.get());
    }
}

TEST(FastSegmentLoop, DecodesRandomFramesAsTheStageByStageLoop) {
    // A fixed seed gives the same frames on every run, so a failing round can be repeated.
    std::mt19937 random(720);
    for (int round = 0; round < 6; ++round) {
        // Rounds 0, 2 and 4 are 625-line frames, rounds 1, 3 and 5 are 525-line ones.
        const DvSystem system = round % 2 == 0 ? kSystem625 : kSystem525;
        SCOPED_TRACE("round " + std::to_string(round));
        Store store;
        for (uint8_t* sequence : store.get().sequences) {
            for (int32_t i = 0; i < kSequenceBytes; ++i) {
                // Later rounds end more blocks early (low nibble 6 after the
                // header: an end of block), leaving donors for pass 3.
                const uint32_t r = random();
                // One draw decides both the choice and the byte. From round 2 on, r = 55 (0x37)
                // divides by 5 and is stored as 0x36, while r = 56 (0x38) is stored unchanged; in
                // rounds 0 and 1, 55 stays 0x37.
                sequence[i] = static_cast<uint8_t>(round >= 2 && r % 5 == 0 ? (r & 0xF0) | 6 : r);
            }
        }
        expectSameDecoding(system, store.get());
    }
}

TEST(FastSegmentLoop, RefusesAContextWithoutAMapAsTheStageByStageLoop) {
    Store store;
    const DvSystem system = store.readFixture("dv625.dvf");
    // The still itself is readable, so the absent map is what sets these contexts apart from those
    // of the other tests.
    Decoder fast(system, store.get(), false, VectorLevel::Avx2);
    Decoder reference(system, store.get(), false, VectorLevel::Scalar);
    EXPECT_EQ(decodeSegments(fast.context), StatusFailed);
    EXPECT_EQ(decodeSegmentsReference(reference.context), StatusFailed);
}

TEST(FastSegmentLoop, TakesFewerBlocksPerMacroblockAsTheStageByStageLoop) {
    Store store;
    const DvSystem system = store.readFixture("dv525.dvf");
    // One store serves the three counts because expectSameDecoding takes it as const. The default
    // count of 6 is covered by the tests above.
    for (const int32_t blocks : {3, 4, 5}) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks per macroblock");
        expectSameDecoding(system, store.get(), blocks);
    }
}

// The one-pass set-up of a segment's records against its three steps, with
// missing DIF blocks and every block count the steps accept.
TEST(FastSegmentLoop, PreparesTheRecordsAsTheThreeSteps) {
    std::mt19937 random(1350);
    // Sizes in 16-bit words: 7 words are 14 bytes, 5 words are 10. With 4 bytes in front, 4 + 4 x
    // 14 + 2 x 10 gives the 80 bytes of a DIF block.
    const int32_t areaWords[6] = {7, 7, 7, 7, 5, 5};
    std::vector<uint8_t> bytes(5 * 80);
    for (int round = 0; round < 2000; ++round) {
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(random());
        }
        const uint8_t* difBlocks[5];
        for (int k = 0; k < 5; ++k) {
            // About one block in six is missing, so a segment can have gaps in different places,
            // or several at once.
            difBlocks[k] = random() % 6 == 0 ? nullptr : bytes.data() + 80 * k;
        }
        // The range goes past both ends of 1..6 on purpose, so the one-pass set-up must also treat
        // such counts as the three steps do.
        const int32_t blocks = static_cast<int32_t>(random() % 9) - 1;  // -1 .. 7
        BlockBitState fast[kBlocksPerSegment];
        BlockBitState steps[kBlocksPerSegment];
        MacroblockCoefficients fastHeaders[5];
        MacroblockCoefficients stepHeaders[5];
        // Both sides start from the same non-zero pattern. A field that neither side writes
        // compares equal, while one that only one side writes stands out unless it happens to get
        // the pattern's value.
        std::memset(fast, 0x5A, sizeof(fast));
        std::memset(steps, 0x5A, sizeof(steps));
        std::memset(fastHeaders, 0x5A, sizeof(fastHeaders));
        std::memset(stepHeaders, 0x5A, sizeof(stepHeaders));
        prepareSegment(difBlocks, areaWords, blocks, fast, fastHeaders);
        // The order matters: the steps work on the same records in turn, and the headers are read
        // once the block areas have been located.
        initBlockStates(blocks, areaWords, steps);
        locateBlockAreas(difBlocks, areaWords, blocks, steps);
        readBlockHeaders(steps, blocks, difBlocks, stepHeaders);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(blocks) + " blocks");
        // Runs over the full array whatever the block count, so a write to a record beyond the
        // count shows up. The area pointers can be compared directly because both sides were given
        // the same difBlocks.
        for (int i = 0; i < kBlocksPerSegment; ++i) {
            ASSERT_EQ(fast[i].area, steps[i].area) << i;
            ASSERT_EQ(fast[i].areaWords, steps[i].areaWords) << i;
            ASSERT_EQ(fast[i].bitPos, steps[i].bitPos) << i;
            ASSERT_EQ(fast[i].hasBits, steps[i].hasBits) << i;
            ASSERT_EQ(fast[i].pairCount, steps[i].pairCount) << i;
            ASSERT_EQ(fast[i].unfinished, steps[i].unfinished) << i;
            ASSERT_EQ(fast[i].partialBits, steps[i].partialBits) << i;
            ASSERT_EQ(fast[i].partialCount, steps[i].partialCount) << i;
        }
        for (int k = 0; k < 5; ++k) {
            ASSERT_EQ(fastHeaders[k].qno, stepHeaders[k].qno) << k;
            // Again six blocks regardless of the count, for the same reason.
            for (int b = 0; b < 6; ++b) {
                ASSERT_EQ(fastHeaders[k].blocks[b].classNo, stepHeaders[k].blocks[b].classNo);
                ASSERT_EQ(fastHeaders[k].blocks[b].dctMode, stepHeaders[k].blocks[b].dctMode);
                // coef[0] is the DC coefficient, which DV carries in the block header beside the
                // DCT mode and class number.
                ASSERT_EQ(fastHeaders[k].blocks[b].coef[0], stepHeaders[k].blocks[b].coef[0]);
            }
        }
    }
}

}  // namespace
}  // namespace zeb
