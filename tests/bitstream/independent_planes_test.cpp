// Our decoded planes compared 8x8 block by 8x8 block with the planes that an
// independent DV decoder (ffmpeg's, run as a program by
// tests/data/make_reference_planes.sh) gives for the same stills: the
// testsrc2 patterns and the photographs of both line systems and aspects, and
// a frame of an interlaced pan whose blocks are partly in 2-4-8 DCT mode.
// The two decoders round differently, so the comparison allows a narrow band
// measured on these stills; a wrong codeword, quantiser step, scan order or
// block position leaves it. A digest of our own planes per still guards
// against any change at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "format/containers.h"
#include "format/geometry.h"
#include "pipeline/decoder_context.h"
#include "pipeline/frame_decoder.h"
#include "support/block_maps.h"
#include "support/images.h"
#include "support/test_support.h"

namespace zeb {
namespace {

// Our planes of one frame, as the decoder leaves them: 720 columns of each
// row used. Luma unsigned; Cb and Cr signed (value - 128), each 625-line
// sample filling 2x2 bytes, each 525-line sample at every fourth column with
// the three columns after it interpolated.
struct DecodedPlanes {
    DvSystem system = 0;
    int height = 0;
    std::vector<uint8_t> luma;
    std::vector<int8_t> cb;
    std::vector<int8_t> cr;
};

// The one place where the test uses our decoder: a decoder context put
// together from the stages' services, the still read into a frame store, the
// segment loop and the 4:1:1 finisher run. Fails the calling test (and
// returns empty planes) when any step fails.
DecodedPlanes decodeOurs(const std::string& dvfPath) {
    DecodedPlanes out;
    Heap heap;
    ConvStatus status = StatusOk;
    FrameStore* store = allocFrameStore(heap, &status);
    int32_t total = 0;
    AspectFlag aspect = 0;
    DecoderContext* context = nullptr;
    if (store == nullptr || readFrameStore(dvfPath.c_str(), store, &total) != StatusOk ||
        parseDvfHeader(store->header, total, store, &out.system, &aspect) != StatusOk ||
        createDecoderContext(heap, test::builtMap(out.system), out.system, aspect, &context) !=
            StatusOk) {
        ADD_FAILURE() << dvfPath << ": not read as a DV still";
        freeFrameStore(heap, store);
        return {};
    }
    if (decodeFrame(*context, store) == StatusOk) {
        out.height = context->geometry.codedHeight;
        const size_t samples = static_cast<size_t>(720) * out.height;
        out.luma.resize(samples);
        out.cb.resize(samples);
        out.cr.resize(samples);
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < 720; ++x) {
                const size_t at = static_cast<size_t>(y) * 720 + x;
                out.luma[at] = context->planes.luma->rowTable[y][x];
                out.cb[at] = static_cast<int8_t>(context->planes.cb->rowTable[y][x]);
                out.cr[at] = static_cast<int8_t>(context->planes.cr->rowTable[y][x]);
            }
        }
    } else {
        ADD_FAILURE() << dvfPath << ": not decoded";
        out = {};
    }
    destroyDecoderContext(context);
    freeFrameStore(heap, store);
    return out;
}

// ---------------------------------------------------------------------------
// Tolerances, from ours - ffmpeg's over all nine stills (about 5.2 million
// samples): every sample differs by -2..+1, nearly all by -1 or 0, ours the
// lower (the two fixed-point transforms round differently: the photographs'
// planes come out 0.35 to 0.48 lower on average, the patterns' 0.05 to 0.18).
// Per 8x8 block the mean of the squared differences reaches 1.0 (a block one
// lower throughout) and the mean difference lies in -1.0..0.0; per plane the
// mean absolute difference reaches 0.484 (pan625f3 luma). The bounds sit just
// outside these figures. Two 9-bit codewords' amplitudes swapped in the VLC
// table give differences of 3 to 5 in most of the stills.
constexpr int kLowestDifference = -2;
constexpr int kHighestDifference = 1;
constexpr double kMostBlockMeanSquare = 1.125;
constexpr double kHighestBlockMean = 0.125;
constexpr double kMostPlaneMeanAbsolute = 0.5;

// One plane of unsigned 8-bit samples in its own sampling, rows top to bottom.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<int> samples;
    int at(int x, int y) const { return samples[static_cast<size_t>(y) * width + x]; }
};

enum class Component { Y, Cb, Cr };

const char* nameOf(Component c) {
    return c == Component::Y ? "Y" : c == Component::Cb ? "Cb" : "Cr";
}

void PrintTo(Component c, std::ostream* os) {
    *os << nameOf(c);
}

// Columns and rows of picture per sample of a plane, for the messages.
int columnsPerSample(DvSystem system, Component c) {
    return c == Component::Y ? 1 : system == kSystem625 ? 2 : 4;
}
int rowsPerSample(DvSystem system, Component c) {
    return c == Component::Y || system == kSystem525 ? 1 : 2;
}

Plane referencePlane(const std::string& still, Component c) {
    const std::string suffix = c == Component::Y    ? ".y.png"
                               : c == Component::Cb ? ".cb.png"
                                                    : ".cr.png";
    const test::Image image = test::readPng(test::fixturePath("ffmpeg_planes/" + still + suffix));
    Plane plane{image.width, image.height, {}};
    plane.samples.assign(image.pixels.begin(), image.pixels.end());
    EXPECT_EQ(image.channels, 1) << still << suffix;
    return plane;
}

// Our plane in ffmpeg's sampling and range. 625 lines: chroma row r is plane
// row 2r and chroma column c plane column 2c (the 2x2 bytes a sample fills).
// 525 lines: chroma column c is plane column 4c, where the coded sample lies.
// Chroma goes from signed to unsigned by adding 128.
Plane ourPlane(const DecodedPlanes& d, Component c) {
    Plane out;
    if (c == Component::Y) {
        out.width = 720;
        out.height = d.height;
        out.samples.assign(d.luma.begin(), d.luma.end());
        return out;
    }
    const std::vector<int8_t>& plane = c == Component::Cb ? d.cb : d.cr;
    const int columnStep = columnsPerSample(d.system, c);
    const int rowStep = rowsPerSample(d.system, c);
    out.width = 720 / columnStep;
    out.height = d.height / rowStep;
    out.samples.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const size_t at =
                static_cast<size_t>(y) * rowStep * 720 + static_cast<size_t>(x) * columnStep;
            out.samples[static_cast<size_t>(y) * out.width + x] = plane[at] + 128;
        }
    }
    return out;
}

struct StillCase {
    const char* name;  // tests/data/NAME.dvf, tests/data/ffmpeg_planes/NAME.*.png
    DvSystem system;
    uint64_t digest;  // FNV-1a 64 of our Y, Cb and Cr planes (see planeDigest)
};

void PrintTo(const StillCase& c, std::ostream* os) {
    *os << c.name;
}

// The frame's planes as DecodedPlanes holds them, Y then Cb then Cr, each
// 720 x height bytes, hashed with FNV-1a 64.
uint64_t planeDigest(const DecodedPlanes& d) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    auto add = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    for (uint8_t v : d.luma) {
        add(v);
    }
    for (int8_t v : d.cb) {
        add(static_cast<uint8_t>(v));
    }
    for (int8_t v : d.cr) {
        add(static_cast<uint8_t>(v));
    }
    return hash;
}

const StillCase kStills[] = {
    {"dv625", kSystem625, 0xff1be6febc7013b2ULL},
    {"dv625w", kSystem625, 0xff1be6febc7013b2ULL},  // the same picture as 16:9
    {"dv525", kSystem525, 0x1001c43591cb794eULL},
    {"dv525w", kSystem525, 0x1001c43591cb794eULL},  // the same picture as 16:9
    {"photo625", kSystem625, 0x374368a331036972ULL},
    {"photo625w", kSystem625, 0x045f77ac7fdb5231ULL},
    {"photo525", kSystem525, 0x69c43b1680484512ULL},
    {"photo525w", kSystem525, 0x14cfbb46bcb33418ULL},
    {"pan625f3", kSystem625, 0x1e1f1762efe141e1ULL},
};

class AgainstFfmpeg : public testing::TestWithParam<std::tuple<StillCase, Component>> {};

TEST_P(AgainstFfmpeg, AgreesBlockByBlock) {
    const auto& [still, component] = GetParam();
    const DecodedPlanes decoded = decodeOurs(test::fixturePath(std::string(still.name) + ".dvf"));
    ASSERT_EQ(decoded.system, still.system);
    const Plane ours = ourPlane(decoded, component);
    const Plane theirs = referencePlane(still.name, component);
    ASSERT_EQ(theirs.width, ours.width);
    ASSERT_EQ(theirs.height, ours.height);

    const int columnStep = columnsPerSample(still.system, component);
    const int rowStep = rowsPerSample(still.system, component);
    double planeAbsolute = 0;
    for (int by = 0; by < ours.height; by += 8) {
        for (int bx = 0; bx < ours.width; bx += 8) {
            // The right-most blocks of a 525-line chroma plane are 4 wide.
            const int width = std::min(8, ours.width - bx);
            int lowest = 0;
            int highest = 0;
            double sum = 0;
            double squares = 0;
            for (int y = by; y < by + 8; ++y) {
                for (int x = bx; x < bx + width; ++x) {
                    const int difference = ours.at(x, y) - theirs.at(x, y);
                    lowest = std::min(lowest, difference);
                    highest = std::max(highest, difference);
                    sum += difference;
                    squares += difference * difference;
                    planeAbsolute += std::abs(difference);
                }
            }
            const double samples = 8.0 * width;
            const double mean = sum / samples;
            const double meanSquare = squares / samples;
            if (lowest < kLowestDifference || highest > kHighestDifference ||
                meanSquare > kMostBlockMeanSquare || mean > kHighestBlockMean) {
                FAIL() << still.name << " " << nameOf(component) << ": the block at column " << bx
                       << ", row " << by << " of the " << ours.width << " x " << ours.height
                       << " plane (picture column " << bx * columnStep << ", line " << by * rowStep
                       << ") differs from ffmpeg's by " << lowest << ".." << highest << ", mean "
                       << mean << ", mean square " << meanSquare;
            }
        }
    }
    EXPECT_LE(planeAbsolute / static_cast<double>(ours.samples.size()), kMostPlaneMeanAbsolute)
        << still.name << " " << nameOf(component);
}

INSTANTIATE_TEST_SUITE_P(Stills, AgainstFfmpeg,
                         testing::Combine(testing::ValuesIn(kStills),
                                          testing::Values(Component::Y, Component::Cb,
                                                          Component::Cr)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    nameOf(std::get<1>(info.param));
                         });

class OurPlanes : public testing::TestWithParam<StillCase> {};

// Any change to what the decoder gives for these stills shows here. A change
// that is meant must first pass AgainstFfmpeg; the new value is printed.
TEST_P(OurPlanes, KeepTheirRecordedDigest) {
    const StillCase& still = GetParam();
    const DecodedPlanes decoded = decodeOurs(test::fixturePath(std::string(still.name) + ".dvf"));
    ASSERT_EQ(decoded.system, still.system);
    std::ostringstream actual;
    actual << "0x" << std::hex << planeDigest(decoded);
    std::ostringstream expected;
    expected << "0x" << std::hex << still.digest;
    EXPECT_EQ(actual.str(), expected.str()) << still.name;
}

// The block comparison reads one plane byte per chroma sample; the others
// must follow it. 625 lines: all four bytes of a sample's 2x2 square hold it.
// 525 lines: the three columns after a coded one lie between it and the next
// coded one, and columns 717..719 repeat column 716.
TEST_P(OurPlanes, ChromaBetweenCodedSamplesFollowsThem) {
    const StillCase& still = GetParam();
    const DecodedPlanes d = decodeOurs(test::fixturePath(std::string(still.name) + ".dvf"));
    ASSERT_EQ(d.system, still.system);
    for (Component c : {Component::Cb, Component::Cr}) {
        const std::vector<int8_t>& plane = c == Component::Cb ? d.cb : d.cr;
        auto at = [&plane](int x, int y) { return int{plane[static_cast<size_t>(y) * 720 + x]}; };
        for (int y = 0; y < d.height; ++y) {
            for (int x = 0; x < 720; ++x) {
                if (still.system == kSystem625) {
                    const int coded = at(x & ~1, y & ~1);
                    ASSERT_EQ(at(x, y), coded)
                        << still.name << " " << nameOf(c) << " column " << x << ", line " << y;
                    continue;
                }
                if (x % 4 == 0) {
                    continue;
                }
                const int left = at(x & ~3, y);
                const int right = x < 716 ? at((x & ~3) + 4, y) : left;
                ASSERT_GE(at(x, y), std::min(left, right))
                    << still.name << " " << nameOf(c) << " column " << x << ", line " << y;
                ASSERT_LE(at(x, y), std::max(left, right))
                    << still.name << " " << nameOf(c) << " column " << x << ", line " << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stills, OurPlanes, testing::ValuesIn(kStills),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeb
