// DIF block addressing, the segment loop's statuses, and random data through
// the whole parse: whatever the bits, the decoder stays inside its DIF blocks
// and work records and leaves sound values behind.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bitstream/dequantise.h"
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

constexpr int kEntries = kDifBlockTableSize;

// Twelve sequence buffers held by a FrameStore, as readFrameStore fills them.
struct Frame {
    std::vector<std::vector<uint8_t>> buffers;
    FrameStore store{};

    explicit Frame(uint8_t fill = 0)
        : buffers(kMaxSequences, std::vector<uint8_t>(kSequenceBytes, fill)) {
        for (int q = 0; q < kMaxSequences; ++q) {
            store.sequences[q] = buffers[q].data();
        }
    }
};

TEST(DifBlockTable, AddressesTheVideoBlocksOfTheSequencesAsked) {
    Frame frame;
    const uint8_t unset = 0;
    for (const int count : {0, 10, 12}) {
        SCOPED_TRACE(count);
        std::vector<const uint8_t*> table(kEntries, &unset);
        buildDifBlockTable(count, &frame.store, table.data());
        for (int q = 0; q < kMaxSequences; ++q) {
            const uint8_t* const* entries = table.data() + 135 * q;
            if (q >= count) {
                for (int i = 0; i < 135; ++i) {
                    ASSERT_EQ(entries[i], &unset) << "sequence " << q;
                }
                continue;
            }
            const uint8_t* base = frame.buffers[q].data();
            // Every one of the 135 video blocks once; no subcode, VAUX or
            // audio block (400 + 1280 g).
            std::set<long> offsets;
            for (int i = 0; i < 135; ++i) {
                const long offset = entries[i] - base;
                ASSERT_EQ(offset % 80, 0);
                ASSERT_GE(offset, 480);
                ASSERT_LE(offset, 11840);
                ASSERT_NE((offset - 400) % 1280, 0) << "audio block at " << offset;
                offsets.insert(offset);
            }
            EXPECT_EQ(offsets.size(), 135u);
            auto at = [&](int s, int k) { return entries[5 * s + k] - base; };
            EXPECT_EQ(at(0, 0), 480);
            EXPECT_EQ(at(2, 4), 1600);  // segment 2 ends at byte 1679
            EXPECT_EQ(at(3, 0), 1760);  // the audio block at 1680 is skipped
            EXPECT_EQ(at(26, 0), 11520);
            EXPECT_EQ(at(26, 4), 11840);
            for (int s = 0; s < 27; ++s) {
                for (int k = 1; k < 5; ++k) {
                    ASSERT_EQ(at(s, k), at(s, 0) + 80 * k) << "segment " << s;
                }
            }
        }
    }
}

// Counts the blocks handed to placement; fails from call `failAt` on.
struct WriterLog {
    int calls = 0;
    int failAt = 0;
};
WriterLog writerLog;

ConvStatus countingWriter(PlaneSet&, int32_t, int32_t, const int8_t*, int32_t) {
    ++writerLog.calls;
    return writerLog.failAt != 0 && writerLog.calls >= writerLog.failAt ? StatusInvalid : StatusOk;
}

// A 625-line context whose placement is the counting writer.
struct LoopContext {
    Frame frame;
    std::vector<BlockBitState> states = std::vector<BlockBitState>(kBlocksPerSegment);
    std::vector<MacroblockCoefficients> coefficients = std::vector<MacroblockCoefficients>(5);
    std::unique_ptr<DecoderContext> context = std::make_unique<DecoderContext>();
    explicit LoopContext(bool withMap) {
        (void)fillPictureGeometry(kSystem625, 0, &context->geometry);
        context->blockWriter = countingWriter;
        context->segmentBlockState = states.data();
        context->segmentCoefficients = coefficients.data();
        context->map = withMap ? &test::builtMap(kSystem625) : nullptr;
        buildDifBlockTable(context->geometry.sequenceCount, &frame.store, context->difBlockTable);
    }
};

struct LoopCase {
    const char* name;
    bool withMap;
    int failAt;
    std::function<void(DecoderContext&)> change;
    ConvStatus status;
    int calls;
};

TEST(SegmentLoop, StopsAtTheFirstPlacementFailure) {
    const auto none = [](DecoderContext&) {};
    const LoopCase cases[] = {
        {"a whole frame", true, 0, none, StatusOk, 324 * 30},
        {"no sequences", true, 0, [](DecoderContext& c) { c.geometry.sequenceCount = 0; }, StatusOk,
         0},
        {"the first block fails", true, 1, none, StatusInvalid, 1},
        {"a map of the other system", true, 0,
         [](DecoderContext& c) { c.map = &test::builtMap(kSystem525); }, StatusFailed, 0},
        {"no map", false, 0, none, StatusFailed, 0},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopContext loop(c.withMap);
        c.change(*loop.context);
        writerLog = {0, c.failAt};
        EXPECT_EQ(decodeSegments(*loop.context), c.status);
        EXPECT_EQ(writerLog.calls, c.calls);
    }
}

// A geometry whose block areas would not fit a DIF block, or missing work
// buffers, are refused before any bit is read; a table entry that was never
// filled stops the loop where it is reached.
TEST(SegmentLoop, RefusesWhatWouldReadOutsideTheDifBlocks) {
    struct Case {
        const char* name;
        std::function<void(DecoderContext&)> change;
        int calls;
    };
    const Case cases[] = {
        {"7 blocks", [](DecoderContext& c) { c.geometry.blocksPerMacroblock = 7; }, 0},
        {"no blocks", [](DecoderContext& c) { c.geometry.blocksPerMacroblock = 0; }, 0},
        {"an area of 8 units", [](DecoderContext& c) { c.geometry.blockAreaWords[2] = 8; }, 0},
        {"an empty area", [](DecoderContext& c) { c.geometry.blockAreaWords[5] = 0; }, 0},
        {"39 units in all", [](DecoderContext& c) { c.geometry.blockAreaWords[4] = 7; }, 0},
        {"13 sequences", [](DecoderContext& c) { c.geometry.sequenceCount = 13; }, 0},
        {"no block states", [](DecoderContext& c) { c.segmentBlockState = nullptr; }, 0},
        {"no writer", [](DecoderContext& c) { c.blockWriter = nullptr; }, 0},
        {"an entry of sequence 5 never filled",
         [](DecoderContext& c) { c.difBlockTable[5 * 27 * 5 + 3] = nullptr; }, 5 * 27 * 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopContext loop(true);
        c.change(*loop.context);
        writerLog = {0, 0};
        EXPECT_EQ(decodeSegments(*loop.context), StatusFailed);
        EXPECT_EQ(writerLog.calls, c.calls);
    }
}

// Fills the five DIF blocks of a segment with random bits of a chosen
// density of ones (in eighths, 1..7, from combining random bytes): sparse
// bits give long lists of short codewords, dense bits long codewords and runs.
void randomSegment(std::mt19937& random, uint8_t* bytes, int eighths) {
    auto next = [&] { return static_cast<uint8_t>(random()); };
    for (int i = 0; i < 400; ++i) {
        const uint8_t a = next();
        const uint8_t b = next();
        const uint8_t c = next();
        const uint8_t values[8] = {0,
                                   static_cast<uint8_t>(a & b & c),
                                   static_cast<uint8_t>(a & b),
                                   static_cast<uint8_t>(a & (b | c)),
                                   a,
                                   static_cast<uint8_t>(a | (b & c)),
                                   static_cast<uint8_t>(a | b),
                                   static_cast<uint8_t>(a | b | c)};
        bytes[i] = values[eighths];
    }
    // Now and then a minimum-DC end-of-block header or a block that ends at once.
    for (int k = 0; k < 5; ++k) {
        if (next() % 10 == 0) {
            const int area = 4 + 14 * (next() % 4);
            bytes[80 * k + area] = 0x80;
            bytes[80 * k + area + 1] = 0x06;
        }
        if (next() % 5 == 0) {
            const int area = 60 + 10 * (next() % 2);
            bytes[80 * k + area + 1] = static_cast<uint8_t>((bytes[80 * k + area + 1] & 0xF0) | 6);
        }
    }
}

TEST(RandomSegments, ParseWithinTheirBlocksAndLeaveSoundValues) {
    std::mt19937 random(13579);
    PictureGeometry geometry{};
    (void)fillPictureGeometry(kSystem625, 0, &geometry);
    BlockBitState states[kBlocksPerSegment];
    MacroblockCoefficients segment[5];
    for (int round = 0; round < 20000; ++round) {
        // Exactly the five DIF blocks, so that a read past the last one
        // leaves the allocation (and the sanitizer build says so).
        const auto bytes = std::make_unique<uint8_t[]>(400);
        randomSegment(random, bytes.get(), 1 + round % 7);
        const uint8_t* blocks[5] = {bytes.get(), bytes.get() + 80, bytes.get() + 160,
                                    bytes.get() + 240, bytes.get() + 320};
        parseVideoSegment(geometry, blocks, segment, states);
        dequantiseSegment(6, segment);
        applyClassWeights(6, segment);
        for (int i = 0; i < kBlocksPerSegment; ++i) {
            const BlockBitState& s = states[i];
            const int total = 16 * s.areaWords;
            ASSERT_GE(s.bitPos, 12) << "round " << round << " block " << i;
            ASSERT_LE(s.bitPos, total);
            ASSERT_EQ(s.hasBits != 0, s.bitPos < total);
            ASSERT_GE(s.pairCount, 0);
            ASSERT_LE(s.pairCount, 64);
            ASSERT_LE(s.partialCount, 15);
            if (s.unfinished != 0) {
                ASSERT_EQ(s.hasBits, 0) << "an unfinished block has used up its own area";
            } else {
                ASSERT_EQ(s.partialCount, 0);
            }
            for (int p = 0; p < s.pairCount; ++p) {
                ASSERT_GE(s.runs[p], 0);
                ASSERT_LE(s.runs[p], 63);
                ASSERT_LE(s.amps[p] < 0 ? -s.amps[p] : s.amps[p], 255);
            }
            const CoefficientBlock& block = segment[i / 6].blocks[i % 6];
            ASSERT_GE(block.coef[0], -256);
            ASSERT_LE(block.coef[0], 255);
            for (int c = 1; c < 64; ++c) {
                ASSERT_LE(block.coef[c] < 0 ? -block.coef[c] : block.coef[c], 8160);
            }
        }
        for (const MacroblockCoefficients& m : segment) {
            ASSERT_GE(m.qno, 0);
            ASSERT_LE(m.qno, 15);
        }
    }
}

// Random frames through the segment loop and the real placement, into real
// planes: every segment is decoded and placed.
TEST(RandomSegments, WholeFramesDecodeAndPlace) {
    for (const DvSystem system : {kSystem525, kSystem625}) {
        SCOPED_TRACE(system);
        Heap heap;
        Frame frame;
        std::mt19937 random(static_cast<unsigned>(system));
        for (auto& buffer : frame.buffers) {
            for (uint8_t& byte : buffer) {
                byte = static_cast<uint8_t>(random());
            }
        }
        auto context = std::make_unique<DecoderContext>();
        (void)fillPictureGeometry(system, 0, &context->geometry);
        context->blockWriter = system == kSystem525 ? writeBlock525 : writeBlock625;
        std::vector<BlockBitState> states(kBlocksPerSegment);
        std::vector<MacroblockCoefficients> coefficients(5);
        context->segmentBlockState = states.data();
        context->segmentCoefficients = coefficients.data();
        context->planes.luma = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
        context->planes.cb = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
        context->planes.cr = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
        ASSERT_NE(context->planes.cr, nullptr);
        context->map = &test::builtMap(system);
        context->vectorLevel = processorVectorLevel();

        buildDifBlockTable(context->geometry.sequenceCount, &frame.store, context->difBlockTable);
        EXPECT_EQ(decodeSegments(*context), StatusOk);
        destroyRowPlane(heap, context->planes.luma);
        destroyRowPlane(heap, context->planes.cb);
        destroyRowPlane(heap, context->planes.cr);
    }
}

}  // namespace
}  // namespace zeb
