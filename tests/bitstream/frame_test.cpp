// Whole frames made by an independent DV encoder, decoded through the segment
// loop into the planes and compared with the picture they were encoded from.
// A wrong codeword, area layout or DIF block address scrambles the picture
// far below the threshold.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "bitstream/segment_decoder.h"
#include "format/containers.h"
#include "format/geometry.h"
#include "pipeline/decoder_context.h"
#include "pipeline/frame_decoder.h"
#include "reconstruct/placement.h"
#include "reconstruct/row_plane.h"
#include "support/block_maps.h"
#include "support/images.h"
#include "support/test_support.h"

namespace zeb {
namespace {

// A decoder context assembled by hand from the stages' own services, and the
// frame store it reads; everything is released with the object.
class HandContext {
  public:
    explicit HandContext(DvSystem system) {
        (void)fillPictureGeometry(system, 0, &context.geometry);
        context.geometry.rowOrder = 1;
        context.blockWriter = system == kSystem525 ? writeBlock525 : writeBlock625;
        context.finisher = system == kSystem525 ? finishPlanes525 : nullptr;
        context.heap = &heap;
        context.segmentBlockState = allocArray<BlockBitState>(heap, kBlocksPerSegment);
        context.segmentCoefficients = allocArray<MacroblockCoefficients>(heap, 5);
        context.planes.luma = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
        context.planes.cb = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
        context.planes.cr = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
        context.map = &test::builtMap(system);
        context.vectorLevel = processorVectorLevel();
        ConvStatus status = StatusOk;
        store = allocFrameStore(heap, &status);
    }
    ~HandContext() {
        destroyRowPlane(heap, context.planes.luma);
        destroyRowPlane(heap, context.planes.cb);
        destroyRowPlane(heap, context.planes.cr);
        freeBlock(heap, context.segmentBlockState);
        freeBlock(heap, context.segmentCoefficients);
        freeFrameStore(heap, store);
    }
    bool ready() const {
        return context.segmentBlockState != nullptr && context.segmentCoefficients != nullptr &&
               context.planes.luma != nullptr && context.planes.cb != nullptr &&
               context.planes.cr != nullptr && store != nullptr;
    }

    Heap heap;
    DecoderContext context{};
    FrameStore* store = nullptr;
};

test::Image lumaOf(const RowPlane& plane, int width, int height) {
    test::Image image;
    image.width = width;
    image.height = height;
    image.channels = 1;
    image.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.pixels[static_cast<size_t>(y) * width + x] = plane.rowTable[y][x];
        }
    }
    return image;
}

struct FrameCase {
    DvSystem system;
    const char* dvf;
    const char* luma;
    const char* map;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.dvf;
}

class RealFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(RealFrame, DecodesIntoThePictureItWasEncodedFrom) {
    const FrameCase& c = GetParam();
    HandContext hand(c.system);
    ASSERT_TRUE(hand.ready());
    ASSERT_EQ(readFrameStore(test::fixturePath(c.dvf).c_str(), hand.store, nullptr), StatusOk);

    DecoderContext& context = hand.context;
    buildDifBlockTable(context.geometry.sequenceCount, hand.store, context.difBlockTable);
    ASSERT_EQ(decodeSegments(context), StatusOk);
    if (context.finisher != nullptr) {
        (void)context.finisher(&context.planes);
    }

    const test::Image source = test::readPng(test::fixturePath(c.luma));
    const test::Image decoded =
        lumaOf(*context.planes.luma, context.geometry.codedWidth, context.geometry.codedHeight);
    ASSERT_EQ(source.width, decoded.width);
    ASSERT_EQ(source.height, decoded.height);
    ASSERT_EQ(source.channels, 1);
    const double quality = test::psnr(source, decoded);
    // ZEB_DUMP_DIR=<folder> keeps the decoded luma as a PNG to look at.
    if (const char* dir = std::getenv("ZEB_DUMP_DIR")) {
        test::writePng(std::string(dir) + "/decoded" + std::to_string(c.system) + ".png", decoded);
    }
    EXPECT_GT(quality, 30.0) << c.dvf;

    // A fault confined to one macroblock or one spilled codeword hardly moves
    // the frame's figure, so every 8x8 block must stay close too.
    double worst = std::numeric_limits<double>::infinity();
    int worstX = 0;
    int worstY = 0;
    for (int y = 0; y < decoded.height; y += 8) {
        for (int x = 0; x < decoded.width; x += 8) {
            const double block =
                test::psnr(test::crop(source, x, y, 8, 8), test::crop(decoded, x, y, 8, 8));
            if (block < worst) {
                worst = block;
                worstX = x;
                worstY = y;
            }
        }
    }
    EXPECT_GT(worst, 24.0) << "block at " << worstX << ", " << worstY;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealFrame,
    testing::Values(FrameCase{kSystem625, "dv625.dvf", "dv625.y.png", "DV_PAL.map"},
                    FrameCase{kSystem525, "dv525.dvf", "dv525.y.png", "DV_NTSC.map"}),
    [](const testing::TestParamInfo<FrameCase>& info) {
        return "System" + std::to_string(info.param.system);
    });

// Planes created uncleared over a heap whose kept memory holds old bytes:
// decodeFrame leaves every byte of them (margins and the rows below a
// 525-line picture included) as in planes created cleared, for whole frames
// of both systems and for a frame with a sequence missing, which is decoded
// again into cleared planes.
TEST(UnclearedPlanes, DecodeFrameLeavesThePlanesOfClearedOnes) {
    struct Case {
        DvSystem system;
        const char* dvf;
        int32_t missingSequence;  // -1: none
    };
    const Case cases[] = {{kSystem625, "photo625.dvf", -1},
                          {kSystem525, "photo525w.dvf", -1},
                          {kSystem625, "photo625.dvf", 7},
                          {kSystem525, "photo525w.dvf", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dvf) + " missing " + std::to_string(c.missingSequence));
        Heap heap;
        ConvStatus status = StatusOk;
        FrameStore* store = allocFrameStore(heap, &status);
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(readFrameStore(test::fixturePath(c.dvf).c_str(), store, nullptr), StatusOk);
        uint8_t* kept = c.missingSequence >= 0 ? store->sequences[c.missingSequence] : nullptr;
        if (kept != nullptr) {
            store->sequences[c.missingSequence] = nullptr;
        }
        // Rows of the planes' size given back full of old bytes.
        std::vector<void*> old;
        for (int k = 0; k < 3 * kPlaneRows + 8; ++k) {
            old.push_back(allocBlock(heap, kPlaneRowBytes));
            ASSERT_NE(old.back(), nullptr);
            std::memset(old.back(), 0xA5, kPlaneRowBytes);
        }
        for (void*& block : old) {
            freeBlock(heap, block);
        }
        // The uncleared planes first, so that they take the old rows.
        DecoderContext* contexts[2] = {nullptr, nullptr};
        ConvStatus statuses[2] = {StatusOk, StatusOk};
        for (int k = 1; k >= 0; --k) {
            ASSERT_EQ(createDecoderContext(heap, test::builtMap(c.system), c.system, 0,
                                           &contexts[k], k == 0),
                      StatusOk);
            statuses[k] = decodeFrame(*contexts[k], store);
        }
        EXPECT_EQ(statuses[1], statuses[0]);
        EXPECT_EQ(statuses[0], c.missingSequence >= 0 ? StatusFailed : StatusOk);
        const RowPlane* cleared[3] = {contexts[0]->planes.luma, contexts[0]->planes.cb,
                                      contexts[0]->planes.cr};
        const RowPlane* uncleared[3] = {contexts[1]->planes.luma, contexts[1]->planes.cb,
                                        contexts[1]->planes.cr};
        for (int p = 0; p < 3; ++p) {
            for (int row = 0; row < kPlaneRows; ++row) {
                ASSERT_EQ(std::memcmp(cleared[p]->rowTable[row], uncleared[p]->rowTable[row],
                                      kPlaneRowBytes),
                          0)
                    << "plane " << p << ", row " << row;
            }
        }
        for (DecoderContext*& context : contexts) {
            destroyDecoderContext(context);
        }
        if (kept != nullptr) {
            store->sequences[c.missingSequence] = kept;
        }
        freeFrameStore(heap, store);
    }
}

}  // namespace
}  // namespace zeb
