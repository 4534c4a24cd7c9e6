// Damaged frames: the blocks that are not where they belong are found, the
// macroblocks they carried are concealed from the last good frame (or
// mid-grey), and the rest of the frame is decoded as usual.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format/frame_check.h"
#include "pipeline/converter.h"
#include "pipeline/frame_bits.h"
#include "pipeline/picture_sinks.h"
#include "pipeline/salvage.h"
#include "support/block_maps.h"
#include "support/deck_damage.h"
#include "support/images.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;

constexpr size_t kRawSequence = 12000;

// The lost-block count of a raw frame of `system`.
std::unique_ptr<FrameDamage> damageOf(DvSystem system, const Bytes& frame) {
    Heap heap;
    ConvStatus status = StatusOk;
    FrameStore* store = allocFrameStore(heap, &status);
    EXPECT_NE(store, nullptr);
    EXPECT_EQ(fillFrameStoreFromRawAs(system, frame.data(), frame.size(), store, nullptr),
              StatusOk);
    auto damage = std::make_unique<FrameDamage>();
    checkFrameStore(*store, system == kSystem625 ? 12 : 10, damage.get());
    freeFrameStore(heap, store);
    return damage;
}

// Byte offset in a raw frame of video DIF block `v` (0..134) of sequence q.
size_t videoBlockOffset(int q, int v) {
    const int segment = v / 5;
    return q * kRawSequence + 80 * static_cast<size_t>(7 + v + segment / 3);
}

TEST(FrameCheck, FindsTheBlocksThatAreNotInTheirPlace) {
    const Bytes frame = test::readBytes(test::fixturePath("dv625.dv"));
    EXPECT_EQ(damageOf(kSystem625, frame)->blocksLost, 0);
    EXPECT_EQ(damageOf(kSystem625, frame)->blocksChecked, 12 * 149);

    Bytes swapped = frame;  // two video blocks of sequence 3 exchanged
    std::swap_ranges(swapped.begin() + videoBlockOffset(3, 10),
                     swapped.begin() + videoBlockOffset(3, 10) + 80,
                     swapped.begin() + videoBlockOffset(3, 11));
    const auto d = damageOf(kSystem625, swapped);
    EXPECT_EQ(d->blocksLost, 2);
    EXPECT_EQ(d->videoBlocksLost, 2);
    EXPECT_EQ(d->macroblockLost[3 * 135 + 10], 1);
    EXPECT_EQ(d->macroblockLost[3 * 135 + 11], 1);
    EXPECT_EQ(d->macroblockLost[3 * 135 + 12], 0);

    Bytes flagged = frame;  // a block the device marked as recorded in error
    flagged[videoBlockOffset(0, 0) + 3] |= 0x70;
    EXPECT_EQ(damageOf(kSystem625, flagged)->errorBlocks, 1);
    EXPECT_EQ(damageOf(kSystem625, flagged)->blocksLost, 0);

    const Bytes cut(frame.begin(), frame.begin() + 10 * kRawSequence);
    const auto c = damageOf(kSystem625, cut);
    EXPECT_EQ(c->blocksLost, 2 * 149);
    EXPECT_EQ(c->videoBlocksLost, 2 * 135);
}

// Planes of a marked pattern, to see which bytes concealment touches.
struct PatternPlanes {
    Heap heap;
    PlaneSet set{};
    explicit PatternPlanes(uint8_t seed) {
        for (RowPlane** plane : {&set.luma, &set.cb, &set.cr}) {
            *plane = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
            for (int32_t r = 0; r < kPlaneRows; ++r) {
                for (int32_t c = 0; c < kPlaneRowBytes; ++c) {
                    (*plane)->rowTable[r][c] = static_cast<uint8_t>(seed + 7 * r + c);
                }
            }
        }
    }
    ~PatternPlanes() {
        destroyRowPlane(heap, set.luma);
        destroyRowPlane(heap, set.cb);
        destroyRowPlane(heap, set.cr);
    }
};

// Every byte of the macroblock's area comes from the reference (or is
// mid-grey), every other byte stays.
TEST(Concealment, ReplacesExactlyTheAreasOfLostMacroblocks) {
    for (const DvSystem system : {kSystem525, kSystem625}) {
        const BlockMap& map = test::builtMap(system);
        // A macroblock of each shape: 525's wide ones and right-most ones.
        std::vector<int32_t> lost = {0, 7, map.macroblockCount - 1};
        for (int32_t m = 0; m < map.macroblockCount && system == kSystem525; ++m) {
            if (map.blockPositions[6 * m + 4] % kPlaneRowBytes == 704) {
                lost.push_back(m);
                break;
            }
        }
        auto damage = std::make_unique<FrameDamage>();
        std::memset(damage.get(), 0, sizeof(FrameDamage));
        for (const int32_t m : lost) {
            damage->macroblockLost[m] = 1;
        }
        for (const bool withReference : {true, false}) {
            SCOPED_TRACE(std::to_string(system) + (withReference ? " from a reference" : " grey"));
            PatternPlanes planes(1);
            PatternPlanes before(1);
            PatternPlanes reference(100);
            concealMacroblocks(planes.set, map, damage->macroblockLost,
                               withReference ? &reference.set : nullptr);
            // Which bytes the lost macroblocks cover.
            std::vector<uint8_t> covered(kPlaneRows * kPlaneRowBytes, 0);
            for (const int32_t m : lost) {
                const int32_t corner = map.blockPositions[6 * m + 4];
                const bool wide = system == kSystem525 && corner % kPlaneRowBytes != 704;
                for (int32_t r = 0; r < (wide ? 8 : 16); ++r) {
                    for (int32_t c = 0; c < (wide ? 32 : 16); ++c) {
                        covered[corner + r * kPlaneRowBytes + c] = 1;
                    }
                }
            }
            const RowPlane* got[3] = {planes.set.luma, planes.set.cb, planes.set.cr};
            const RowPlane* old[3] = {before.set.luma, before.set.cb, before.set.cr};
            const RowPlane* ref[3] = {reference.set.luma, reference.set.cb, reference.set.cr};
            for (int p = 0; p < 3; ++p) {
                for (int32_t i = 0; i < kPlaneRows * kPlaneRowBytes; ++i) {
                    const int32_t r = i / kPlaneRowBytes;
                    const int32_t c = i % kPlaneRowBytes;
                    const uint8_t want = covered[i] == 0 ? old[p]->rowTable[r][c]
                                         : withReference ? ref[p]->rowTable[r][c]
                                         : p == 0        ? 128
                                                         : 0;
                    ASSERT_EQ(got[p]->rowTable[r][c], want)
                        << "plane " << p << " row " << r << " column " << c;
                }
            }
        }
    }
}

// A picture in memory, through the salvager.
struct Salvaged {
    ConvStatus status;
    test::Image image;
};

Salvaged salvage(FrameSalvager& salvager, DvSystem system, const Bytes& frame,
                 FrameDamage* damage) {
    MemoryPictureSink sink;
    Salvaged out{salvager.convert(system, frame.data(), frame.size(), 0, sink, damage), {}};
    uint8_t* pixels = sink.take();
    if (pixels != nullptr) {
        out.image.width = sink.width();
        out.image.height = sink.height();
        out.image.channels = 3;
        out.image.pixels.assign(pixels, pixels + 3 * sink.width() * sink.height());
    }
    std::free(pixels);
    return out;
}

// A frame with 40,000 random bytes in it, and one cut short, both still give
// a picture; concealed from the good frame before them they stay close to
// it, where mid-grey alone would not.
TEST(FrameSalvager, GivesAPictureOfEveryDamagedFrame) {
    const Bytes pan = test::readBytes(test::fixturePath("pan625.dv"));
    ASSERT_GE(pan.size(), 144000u);
    const Bytes good(pan.begin(), pan.begin() + 144000);  // a photograph
    Bytes garbled = good;
    std::mt19937 random(40000);
    for (size_t i = 50000; i < 90000; ++i) {
        garbled[i] = static_cast<uint8_t>(random());
    }
    const Bytes cut(good.begin(), good.begin() + 100000);

    Converter converter(test::mapDir());
    FrameSalvager fresh(converter);
    auto damage = std::make_unique<FrameDamage>();
    const Salvaged grey = salvage(fresh, kSystem625, garbled, damage.get());
    ASSERT_EQ(grey.status, StatusOk);
    EXPECT_GT(damage->videoBlocksLost, 400);
    EXPECT_FALSE(fresh.hasReference(kSystem625));

    FrameSalvager salvager(converter);
    const Salvaged clean = salvage(salvager, kSystem625, good, damage.get());
    ASSERT_EQ(clean.status, StatusOk);
    EXPECT_EQ(damage->blocksLost, 0);
    EXPECT_TRUE(salvager.hasReference(kSystem625));
    const Salvaged concealed = salvage(salvager, kSystem625, garbled, damage.get());
    ASSERT_EQ(concealed.status, StatusOk);
    EXPECT_GT(test::psnr(concealed.image, clean.image), 30.0);
    EXPECT_LT(test::psnr(grey.image, clean.image), test::psnr(concealed.image, clean.image) - 5);

    const Salvaged shortFrame = salvage(salvager, kSystem625, cut, damage.get());
    ASSERT_EQ(shortFrame.status, StatusOk);
    EXPECT_GT(damage->videoBlocksLost, 0);
    EXPECT_GT(test::psnr(shortFrame.image, clean.image), 30.0);

    // ZEB_DUMP_DIR=<folder> keeps the salvaged pictures to look at.
    if (const char* dir = std::getenv("ZEB_DUMP_DIR")) {
        test::writePng(std::string(dir) + "/salvaged-grey.png", grey.image);
        test::writePng(std::string(dir) + "/salvaged-concealed.png", concealed.image);
        test::writePng(std::string(dir) + "/salvaged-short.png", shortFrame.image);
    }

    // An undamaged frame through the salvager is the plain conversion's.
    MemoryPictureSink plainSink;
    ASSERT_EQ(convertBytes(converter, good.data(), good.size(), 0, plainSink), StatusOk);
    uint8_t* plain = plainSink.take();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::memcmp(plain, clean.image.pixels.data(), clean.image.pixels.size()), 0);
    std::free(plain);
}

// With high quality the salvager's concealment reaches the picture too: a
// garbled frame concealed from the good one before it stays close to that
// one's high-quality picture, and one concealed with mid-grey does not; an
// undamaged frame is the plain high-quality conversion's.
TEST(FrameSalvager, ConcealsInHighQualityPicturesToo) {
    const Bytes pan = test::readBytes(test::fixturePath("pan625.dv"));
    ASSERT_GE(pan.size(), 144000u);
    const Bytes good(pan.begin(), pan.begin() + 144000);
    Bytes garbled = good;
    std::mt19937 random(40000);
    for (size_t i = 50000; i < 90000; ++i) {
        garbled[i] = static_cast<uint8_t>(random());
    }
    Converter converter(test::mapDir());
    converter.settings.quality = OutputQuality::High;
    FrameSalvager salvager(converter);
    auto damage = std::make_unique<FrameDamage>();
    const Salvaged clean = salvage(salvager, kSystem625, good, damage.get());
    ASSERT_EQ(clean.status, StatusOk);
    EXPECT_EQ(clean.image.width, 768);
    const Salvaged concealed = salvage(salvager, kSystem625, garbled, damage.get());
    ASSERT_EQ(concealed.status, StatusOk);
    EXPECT_GT(damage->videoBlocksLost, 400);
    EXPECT_GT(test::psnr(concealed.image, clean.image), 30.0);

    // Without a reference the lost areas go mid-grey, far from the good frame.
    FrameSalvager fresh(converter);
    const Salvaged grey = salvage(fresh, kSystem625, garbled, damage.get());
    ASSERT_EQ(grey.status, StatusOk);
    EXPECT_LT(test::psnr(grey.image, clean.image), test::psnr(concealed.image, clean.image) - 5);

    MemoryPictureSink plain;
    ASSERT_EQ(convertBytes(converter, good.data(), good.size(), 0, plain), StatusOk);
    uint8_t* pixels = plain.take();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(std::memcmp(pixels, clean.image.pixels.data(), clean.image.pixels.size()), 0);
    std::free(pixels);
}

// A picture through convertBytes, without the salvager.
test::Image plainPicture(Converter& converter, const Bytes& frame) {
    MemoryPictureSink sink;
    EXPECT_EQ(convertBytes(converter, frame.data(), frame.size(), 0, sink), StatusOk);
    test::Image image;
    uint8_t* pixels = sink.take();
    if (pixels != nullptr) {
        image.width = sink.width();
        image.height = sink.height();
        image.channels = 3;
        image.pixels.assign(pixels, pixels + 3 * sink.width() * sink.height());
    }
    std::free(pixels);
    return image;
}

// A frame damaged as a deck does (blocks of the frame before in a segment
// with blocks of its own, some left unconcealed) comes out close to the
// undamaged frame, in both picture paths, where the exact decode paints
// noise over the mixed segments; without concealment it is the exact
// picture.
// The guarded decode of a damaged frame runs on the converter's workers as
// on one thread: the same picture and the same findings at every count.
TEST(FrameSalvager, ConcealsAlikeOnEveryThreadCount) {
    const Bytes stream = test::readBytes(test::fixturePath("noisy625.dv"));
    ASSERT_GE(stream.size(), 2u * 144000);
    const Bytes f0(stream.begin(), stream.begin() + 144000);
    const Bytes f1(stream.begin() + 144000, stream.begin() + 288000);
    for (const OutputQuality quality : {OutputQuality::Exact, OutputQuality::High}) {
        for (const test::DeckDamage pattern :
             {test::DeckDamage::OddSequences, test::DeckDamage::Stretch}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(pattern)) + " quality " +
                         std::to_string(static_cast<int>(quality)));
            const Bytes damaged = test::damageAsDeck(f1, f0, pattern);
            Salvaged one{};
            auto oneDamage = std::make_unique<FrameDamage>();
            for (const int32_t threads : {1, 4}) {
                Converter converter(test::mapDir());
                converter.settings.quality = quality;
                converter.settings.threads = threads;
                FrameSalvager salvager(converter);
                auto damage = std::make_unique<FrameDamage>();
                Salvaged got = salvage(salvager, kSystem625, damaged, damage.get());
                ASSERT_EQ(got.status, StatusOk);
                if (threads == 1) {
                    one = std::move(got);
                    oneDamage = std::move(damage);
                    continue;
                }
                EXPECT_TRUE(got.image.pixels == one.image.pixels);
                EXPECT_EQ(damage->inconsistentBlocks, oneDamage->inconsistentBlocks);
                EXPECT_EQ(damage->concealedMacroblocks, oneDamage->concealedMacroblocks);
            }
        }
    }
}

TEST(FrameSalvager, ConcealsDeckDamage) {
    const Bytes stream = test::readBytes(test::fixturePath("noisy625.dv"));
    ASSERT_GE(stream.size(), 3u * 144000);
    const Bytes f0(stream.begin(), stream.begin() + 144000);
    const Bytes f1(stream.begin() + 144000, stream.begin() + 288000);
    const Bytes f2(stream.begin() + 288000, stream.begin() + 432000);
    for (const OutputQuality quality : {OutputQuality::Exact, OutputQuality::High}) {
        Converter converter(test::mapDir());
        converter.settings.quality = quality;
        const test::Image clean = plainPicture(converter, f1);
        for (const test::DeckDamage pattern :
             {test::DeckDamage::OddSequences, test::DeckDamage::SamePositions,
              test::DeckDamage::Stretch}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(pattern)) + " quality " +
                         std::to_string(static_cast<int>(quality)));
            const Bytes damaged = test::damageAsDeck(f1, f0, pattern);
            const test::Image exact = plainPicture(converter, damaged);
            for (const bool around : {true, false}) {
                FrameSalvager salvager(converter);
                auto damage = std::make_unique<FrameDamage>();
                MemoryPictureSink sink;
                const NeighbourBytes neighbours =
                    around ? NeighbourBytes{f0.data(), f0.size(), f2.data(), f2.size()}
                           : NeighbourBytes{};
                ASSERT_EQ(salvager.convert(kSystem625, damaged.data(), damaged.size(), 0, sink,
                                           damage.get(), neighbours),
                          StatusOk);
                Salvaged got{StatusOk, {}};
                uint8_t* pixels = sink.take();
                ASSERT_NE(pixels, nullptr);
                got.image = {
                    sink.width(), sink.height(), 3,
                    std::vector<uint8_t>(pixels, pixels + 3 * sink.width() * sink.height())};
                std::free(pixels);
                EXPECT_TRUE(damage->damaged());
                // The deck's blocks are sound DV: nothing inconsistent, and
                // only the unconcealed ones need concealing.
                EXPECT_EQ(damage->inconsistentBlocks, 0);
                EXPECT_EQ(damage->concealedMacroblocks,
                          damage->staCounts[static_cast<int>(BlockState::Unconcealed)]);
                EXPECT_GT(test::psnr(got.image, clean), 30.0);
                EXPECT_GT(test::psnr(got.image, clean), test::psnr(exact, clean) + 6);
            }
            FrameSalvager none(converter);
            none.setConcealment(Concealment::None);
            const Salvaged asIs = salvage(none, kSystem625, damaged, nullptr);
            ASSERT_EQ(asIs.status, StatusOk);
            EXPECT_EQ(asIs.image.pixels, exact.pixels);
        }
    }
}

// Bits that no encoder writes (a block past its 64 coefficients, or
// without an end of block once the segment's bits are spent) make a frame
// damaged even with every STA 0; undamaged frames have none.
TEST(FrameSalvager, FindsInconsistentBits) {
    Converter converter(test::mapDir());
    for (const char* name : {"noisy625.dv", "pan625.dv", "dv525.dv"}) {
        const Bytes stream = test::readBytes(test::fixturePath(name));
        const DvSystem system =
            std::string(name).find("525") != std::string::npos ? kSystem525 : kSystem625;
        const size_t frameBytes = system == kSystem525 ? 120000 : 144000;
        for (size_t at = 0; at + frameBytes <= stream.size(); at += frameBytes) {
            FrameSalvager salvager(converter);
            auto damage = std::make_unique<FrameDamage>();
            const Bytes frame(stream.begin() + at, stream.begin() + at + frameBytes);
            ASSERT_EQ(salvage(salvager, system, frame, damage.get()).status, StatusOk);
            EXPECT_EQ(damage->inconsistentBlocks, 0) << name << " at " << at;
            EXPECT_FALSE(damage->damaged()) << name << " at " << at;
        }
    }
    const Bytes stream = test::readBytes(test::fixturePath("noisy625.dv"));
    const Bytes f1(stream.begin() + 144000, stream.begin() + 288000);
    Bytes garbled = f1;
    std::mt19937 random(23);
    for (int v = 40; v < 52; ++v) {  // the data of 12 video blocks, their STA left 0
        for (size_t i = 4; i < 80; ++i) {
            garbled[videoBlockOffset(5, v) + i] = static_cast<uint8_t>(random());
        }
    }
    FrameSalvager salvager(converter);
    auto damage = std::make_unique<FrameDamage>();
    const Salvaged got = salvage(salvager, kSystem625, garbled, damage.get());
    ASSERT_EQ(got.status, StatusOk);
    EXPECT_EQ(damage->errorBlocks, 0);
    EXPECT_GT(damage->inconsistentBlocks, 0);
    EXPECT_TRUE(damage->damaged());
    const test::Image clean = plainPicture(converter, f1);
    EXPECT_GT(test::psnr(got.image, clean), test::psnr(plainPicture(converter, garbled), clean));

    // The look at a frame's bits without its picture finds what the
    // salvager finds, and conceals the same macroblocks.
    const Bytes f0(stream.begin(), stream.begin() + 144000);
    for (const Bytes& frame : {garbled, test::damageAsDeck(f1, f0, test::DeckDamage::Stretch)}) {
        FrameSalvager again(converter);
        auto salvaged = std::make_unique<FrameDamage>();
        ASSERT_EQ(salvage(again, kSystem625, frame, salvaged.get()).status, StatusOk);
        auto inspected = std::make_unique<FrameDamage>();
        ASSERT_EQ(inspectFrameBits(kSystem625, frame.data(), frame.size(), inspected.get()),
                  StatusOk);
        EXPECT_EQ(inspected->inconsistentBlocks, salvaged->inconsistentBlocks);
        EXPECT_EQ(inspected->concealedMacroblocks, salvaged->concealedMacroblocks);
        EXPECT_EQ(std::memcmp(inspected->macroblockDecode, salvaged->macroblockDecode,
                              sizeof(inspected->macroblockDecode)),
                  0);
    }
}

}  // namespace
}  // namespace zeb
