// The committed DV fixtures are what the decoder's tests take them to be:
// complete DvfFiles of the right line system and aspect, wrapped from the raw
// DIF streams beside them, with references of the picture that was encoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/images.h"
#include "support/test_support.h"

namespace zeb::test {
namespace {

constexpr size_t kBlock = 80;
constexpr size_t kStoredSequence = 149 * kBlock;  // a DIF sequence less its header block
constexpr size_t kStreamSequence = 150 * kBlock;

// Section type of a DIF block, from bits 7..5 of its first ID byte.
int sectionType(const Bytes& b, size_t at) {
    return b[at] >> 5;
}

// True when a VAUX block in sequence 0 of the still carries the source-control
// pack (0x61) with bit 1 of its byte 2 set; only the first 0x61 pack of each
// block counts.
bool carriesWideFlag(const Bytes& dvf) {
    for (size_t block : {2, 3, 4}) {
        const size_t base = 32 + block * kBlock;
        for (size_t k = 0; k < 15; ++k) {
            const size_t pack = base + 3 + 5 * k;
            if (dvf[pack] == 0x61) {
                if (dvf[pack + 2] & 0x02) {
                    return true;
                }
                break;
            }
        }
    }
    return false;
}

// Whether any VAUX block of sequence 0 holds a 0x61 pack at all.
bool carriesSourceControlPack(const Bytes& dvf) {
    for (size_t block : {2, 3, 4}) {
        for (size_t k = 0; k < 15; ++k) {
            if (dvf[32 + block * kBlock + 3 + 5 * k] == 0x61) {
                return true;
            }
        }
    }
    return false;
}

struct StillCase {
    const char* file;
    bool inExamples;     // a sample still of the README, not a test fixture
    const char* stream;  // the raw DIF stream it was wrapped from, or null
    const char* tag;
    int sequences;
    bool wide;
};

void PrintTo(const StillCase& c, std::ostream* os) {
    *os << c.file;
}

class StillFixture : public ::testing::TestWithParam<StillCase> {};

TEST_P(StillFixture, IsACompleteDvfFileOfItsSystem) {
    const StillCase& c = GetParam();
    const Bytes dvf = readBytes(c.inExamples ? std::string(ZEB_EXAMPLES_DIR) + "/" + c.file
                                             : fixturePath(c.file));
    ASSERT_EQ(dvf.size(), 32 + static_cast<size_t>(c.sequences) * kStoredSequence);

    EXPECT_EQ(std::string(dvf.begin(), dvf.begin() + 3), "DVF");
    EXPECT_EQ(dvf[3], 0);
    EXPECT_EQ(std::string(dvf.begin() + 4, dvf.begin() + 8), "1.00");
    EXPECT_EQ(std::string(dvf.begin() + 8, dvf.begin() + 11), c.tag);
    for (size_t i = 11; i < 32; ++i) {
        EXPECT_EQ(dvf[i], 0) << "header byte " << i;
    }

    // Each stored sequence starts with its two subcode blocks, then three
    // VAUX blocks, then the first audio and video blocks: the header block
    // is gone and nothing is shifted.
    for (int s = 0; s < c.sequences; ++s) {
        const size_t base = 32 + static_cast<size_t>(s) * kStoredSequence;
        EXPECT_EQ(sectionType(dvf, base), 1) << "sequence " << s;
        EXPECT_EQ(dvf[base + 1] >> 4, s) << "sequence number of sequence " << s;
        for (size_t block : {2, 3, 4}) {
            EXPECT_EQ(sectionType(dvf, base + block * kBlock), 2) << "sequence " << s;
        }
        EXPECT_EQ(sectionType(dvf, base + 5 * kBlock), 3) << "sequence " << s;
        EXPECT_EQ(sectionType(dvf, base + 6 * kBlock), 4) << "sequence " << s;
        EXPECT_EQ(sectionType(dvf, base + 148 * kBlock), 4) << "sequence " << s;
    }

    EXPECT_TRUE(carriesSourceControlPack(dvf));
    EXPECT_EQ(carriesWideFlag(dvf), c.wide);

    if (c.stream != nullptr) {
        const Bytes dv = readBytes(fixturePath(c.stream));
        ASSERT_EQ(dv.size(), static_cast<size_t>(c.sequences) * kStreamSequence);
        EXPECT_EQ(dv[3] >> 7, c.sequences == 12 ? 1 : 0) << "DSF bit of the header block";
        for (int s = 0; s < c.sequences; ++s) {
            const auto from =
                dv.begin() + static_cast<std::ptrdiff_t>(s * kStreamSequence + kBlock);
            const auto stored = dvf.begin() + static_cast<std::ptrdiff_t>(32 + s * kStoredSequence);
            EXPECT_TRUE(std::equal(from, from + kStoredSequence, stored)) << "sequence " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, StillFixture,
    ::testing::Values(StillCase{"dv625.dvf", false, "dv625.dv", "SD6", 12, false},
                      StillCase{"dv625w.dvf", false, nullptr, "SD6", 12, true},
                      StillCase{"dv525.dvf", false, "dv525.dv", "SD5", 10, false},
                      StillCase{"dv525w.dvf", false, nullptr, "SD5", 10, true},
                      StillCase{"photo625.dvf", false, nullptr, "SD6", 12, false},
                      StillCase{"photo625w.dvf", false, nullptr, "SD6", 12, true},
                      StillCase{"photo525.dvf", false, nullptr, "SD5", 10, false},
                      StillCase{"photo525w.dvf", false, nullptr, "SD5", 10, true},
                      StillCase{"pan625f3.dvf", false, nullptr, "SD6", 12, false},
                      StillCase{"sample625.dvf", true, nullptr, "SD6", 12, false},
                      StillCase{"sample525.dvf", true, nullptr, "SD5", 10, false}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

TEST(StreamFixture, MovingStreamHoldsFourDifferent525LineFrames) {
    const Bytes dv = readBytes(fixturePath("moving525.dv"));
    constexpr size_t kFrame = 10 * kStreamSequence;
    ASSERT_EQ(dv.size(), 4 * kFrame);
    for (size_t f = 0; f < 4; ++f) {
        EXPECT_EQ(sectionType(dv, f * kFrame), 0) << "frame " << f;
        EXPECT_EQ(dv[f * kFrame + 3] >> 7, 0) << "frame " << f;
    }
    for (size_t f = 1; f < 4; ++f) {
        EXPECT_FALSE(std::equal(dv.begin(), dv.begin() + kFrame,
                                dv.begin() + static_cast<std::ptrdiff_t>(f * kFrame)))
            << "frame " << f << " repeats frame 0";
    }
}

// Blocks of a frame coded in 2-4-8 mode: bit 6 of the second byte of each
// of the six block headers that follow a video DIF block's ID and QNO bytes.
int blocksIn248Mode(const Bytes& dv, size_t frameStart, size_t sequences) {
    int count = 0;
    for (size_t at = frameStart; at < frameStart + sequences * kStreamSequence; at += kBlock) {
        if (sectionType(dv, at) != 4) {
            continue;
        }
        for (size_t header : {0, 14, 28, 42, 56, 66}) {
            count += (dv[at + 4 + header + 1] >> 6) & 1;
        }
    }
    return count;
}

// The camera-like pan: 8 interlaced 625-line frames, each different, each
// with a good share of its 8100 blocks in 2-4-8 mode (the only fixture that
// has any), and the still beside it is its frame 3.
TEST(StreamFixture, PanStreamHoldsEightInterlaced625LineFrames) {
    const Bytes dv = readBytes(fixturePath("pan625.dv"));
    constexpr size_t kFrame = 12 * kStreamSequence;
    ASSERT_EQ(dv.size(), 8 * kFrame);
    for (size_t f = 0; f < 8; ++f) {
        EXPECT_EQ(sectionType(dv, f * kFrame), 0) << "frame " << f;
        EXPECT_EQ(dv[f * kFrame + 3] >> 7, 1) << "frame " << f;
        EXPECT_GT(blocksIn248Mode(dv, f * kFrame, 12), 1000) << "frame " << f;
    }
    for (size_t f = 1; f < 8; ++f) {
        const auto frame = dv.begin() + static_cast<std::ptrdiff_t>(f * kFrame);
        EXPECT_FALSE(std::equal(frame - static_cast<std::ptrdiff_t>(kFrame), frame, frame))
            << "frame " << f << " repeats frame " << f - 1;
    }
    EXPECT_EQ(blocksIn248Mode(readBytes(fixturePath("dv625.dv")), 0, 12), 0);

    const Bytes dvf = readBytes(fixturePath("pan625f3.dvf"));
    ASSERT_EQ(dvf.size(), 32 + 12 * kStoredSequence);
    for (size_t s = 0; s < 12; ++s) {
        const auto from =
            dv.begin() + static_cast<std::ptrdiff_t>(3 * kFrame + s * kStreamSequence + kBlock);
        const auto stored = dvf.begin() + static_cast<std::ptrdiff_t>(32 + s * kStoredSequence);
        EXPECT_TRUE(std::equal(from, from + kStoredSequence, stored)) << "sequence " << s;
    }
}

struct ReferenceCase {
    const char* system;
    int height;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) {
    *os << c.system;
}

class ReferenceFixture : public ::testing::TestWithParam<ReferenceCase> {};

// The references describe one picture: the Y plane is the studio-range luma
// of the RGB pattern, up to the encoder's own rounding.
TEST_P(ReferenceFixture, LumaAndRgbReferencesDescribeOnePicture) {
    const ReferenceCase& c = GetParam();
    const Image y = readPng(fixturePath(std::string(c.system) + ".y.png"));
    const Image rgb = readPng(fixturePath(std::string(c.system) + ".rgb.png"));
    ASSERT_EQ(y.width, 720);
    ASSERT_EQ(y.height, c.height);
    ASSERT_EQ(y.channels, 1);
    ASSERT_EQ(rgb.width, 720);
    ASSERT_EQ(rgb.height, c.height);
    ASSERT_EQ(rgb.channels, 3);

    const Image derived = lumaOfRgb(rgb);
    int worst = 0;
    for (size_t i = 0; i < y.pixels.size(); ++i) {
        worst = std::max(worst, std::abs(int{y.pixels[i]} - int{derived.pixels[i]}));
    }
    EXPECT_LE(worst, 1);
    // Not a flat picture: the colour bars span most of the luma range.
    const auto [lo, hi] = std::minmax_element(y.pixels.begin(), y.pixels.end());
    EXPECT_LE(*lo, 40);
    EXPECT_GE(*hi, 200);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReferenceFixture,
                         ::testing::Values(ReferenceCase{"dv625", 576},
                                           ReferenceCase{"dv525", 480}),
                         [](const auto& info) { return std::string(info.param.system); });

struct PhotoCase {
    const char* still;
    int width;  // of the square-pixel picture a converted still has
    int height;
};

void PrintTo(const PhotoCase& c, std::ostream* os) {
    *os << c.still;
}

class PhotoReference : public ::testing::TestWithParam<PhotoCase> {};

// Each photograph's reference is the picture its still was encoded from, at
// the still's output size: brought back to 720 columns, its luma matches the
// Y plane that ffmpeg decodes from the still (measured 43.8 to 48.9 dB; a
// reference of the other photograph or of the other shape gives about 13).
TEST_P(PhotoReference, ShowsThePictureOfItsStill) {
    const PhotoCase& c = GetParam();
    const Image reference = readPng(fixturePath(std::string(c.still) + ".ref.png"));
    ASSERT_EQ(reference.width, c.width);
    ASSERT_EQ(reference.height, c.height);
    ASSERT_EQ(reference.channels, 3);
    const Image decoded = readPng(fixturePath("ffmpeg_planes/" + std::string(c.still) + ".y.png"));
    ASSERT_EQ(decoded.height, c.height);
    EXPECT_GT(psnr(lumaOfRgb(resizeBilinear(reference, 720, c.height)), decoded), 40.0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PhotoReference,
                         ::testing::Values(PhotoCase{"photo625", 768, 576},
                                           PhotoCase{"photo625w", 1024, 576},
                                           PhotoCase{"photo525", 640, 480},
                                           PhotoCase{"photo525w", 852, 480}),
                         [](const auto& info) { return std::string(info.param.still); });

}  // namespace
}  // namespace zeb::test
