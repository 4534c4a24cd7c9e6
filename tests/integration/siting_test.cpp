// The chroma siting found from the picture: stills that ffmpeg's encoder
// made from ordinary planes (chroma centred on the luma it covers) come out
// centred, and those made from DV-sited planes with DV's own siting, in
// both line systems; a picture without luma edges does not decide and falls
// back to DV's siting; several frames are judged together; the C API's auto
// value makes the picture of the siting it finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/converter.h"
#include "pipeline/siting_survey.h"
#include "support/test_support.h"
#include "zeb_dv16.h"

namespace zeb {
namespace {

using test::Bytes;

SitingChoice surveyOf(const std::vector<std::string>& names) {
    Converter converter(test::mapDir());
    std::vector<Bytes> held;
    std::vector<FrameBytes> frames;
    for (const std::string& name : names) {
        held.push_back(test::readBytes(test::fixturePath(name)));
    }
    for (const Bytes& bytes : held) {
        frames.push_back({bytes.data(), bytes.size()});
    }
    SitingChoice choice =
        surveyChromaSiting(converter, frames.data(), static_cast<int32_t>(frames.size()));
    converter.releaseCaches();
    EXPECT_EQ(converter.heap.liveBlocks(), 0);
    return choice;
}

TEST(ChromaSitingSurvey, FindsTheSitingTheEncoderUsed) {
    const struct {
        const char* still;
        ChromaSiting expected;
    } cases[] = {
        {"photo625.dvf", ChromaSiting::Centred},   {"photo625.sited.dvf", ChromaSiting::Dv},
        {"garden625.dvf", ChromaSiting::Centred},  {"photo625w.sited.dvf", ChromaSiting::Dv},
        {"garden525w.dvf", ChromaSiting::Centred}, {"garden525w.sited.dvf", ChromaSiting::Dv},
        {"meadow525.dvf", ChromaSiting::Centred},  {"photo525.sited.dvf", ChromaSiting::Dv},
        {"meadow625w.dvf", ChromaSiting::Centred}, {"garden625.sited.dvf", ChromaSiting::Dv},
    };
    for (const auto& c : cases) {
        const SitingChoice choice = surveyOf({c.still});
        EXPECT_EQ(choice.siting, c.expected) << c.still << ": " << choice.reason;
        EXPECT_TRUE(choice.decided) << c.still << ": " << choice.reason;
        EXPECT_GE(choice.confidence, 0.5) << c.still;
        EXPECT_EQ(choice.frames, 1);
        EXPECT_EQ(choice.reason.rfind(sitingName(c.expected), 0), 0u) << choice.reason;
    }
}

TEST(ChromaSitingSurvey, FallsBackToDvWhereThePictureDoesNotTell) {
    // Flat grey luma: no luma edge to hold chroma edges against.
    const SitingChoice flat = surveyOf({"siting625.dvf"});
    EXPECT_EQ(flat.siting, ChromaSiting::Dv);
    EXPECT_FALSE(flat.decided) << flat.reason;
    EXPECT_NE(flat.reason.find("DV's own siting"), std::string::npos) << flat.reason;

    const SitingChoice none = surveyOf({});
    EXPECT_EQ(none.siting, ChromaSiting::Dv);
    EXPECT_FALSE(none.decided);
    EXPECT_EQ(none.frames, 0);
}

TEST(ChromaSitingSurvey, JudgesFramesTogetherAndLeavesOutWhatItCannotUse) {
    // Two 525-line frames; the 625-line one and bytes that are no DV frame
    // are left out.
    Converter converter(test::mapDir());
    const Bytes garden = test::readBytes(test::fixturePath("garden525w.dvf"));
    const Bytes meadow = test::readBytes(test::fixturePath("meadow525.dvf"));
    const Bytes other = test::readBytes(test::fixturePath("photo625.dvf"));
    const Bytes junk(1000, 0x55);
    const FrameBytes frames[] = {{garden.data(), garden.size()},
                                 {other.data(), other.size()},
                                 {junk.data(), junk.size()},
                                 {meadow.data(), meadow.size()}};
    const SitingChoice choice = surveyChromaSiting(converter, frames, 4);
    EXPECT_EQ(choice.siting, ChromaSiting::Centred) << choice.reason;
    EXPECT_EQ(choice.frames, 2);
    EXPECT_NE(choice.reason.find("over 2 frames"), std::string::npos) << choice.reason;

    SitingEvidence evidence;
    EXPECT_EQ(addSitingEvidence(converter, junk.data(), junk.size(), evidence), StatusInvalid);
    EXPECT_EQ(addSitingEvidence(converter, nullptr, 0, evidence), StatusNoBuffer);
    EXPECT_EQ(evidence.frames, 0);
}

TEST(ChromaSitingSurvey, RunsOutOfMemoryCleanly) {
    const Bytes still = test::readBytes(test::fixturePath("garden525w.dvf"));
    for (int64_t fail = 1;; ++fail) {
        Converter converter(test::mapDir());
        SitingEvidence evidence;
        converter.heap.failRequest(fail);
        const ConvStatus status =
            addSitingEvidence(converter, still.data(), still.size(), evidence);
        converter.releaseCaches();
        EXPECT_EQ(converter.heap.liveBlocks(), 0) << "request " << fail;
        if (status == StatusOk) {
            EXPECT_EQ(evidence.frames, 1);
            break;
        }
        EXPECT_EQ(evidence.frames, 0) << "request " << fail;
    }
}

// The picture of a still at high quality with the C API's siting `siting`.
Bytes pictureWith(const Bytes& still, int32_t siting) {
    zebdv_converter* converter = nullptr;
    EXPECT_EQ(zebdv_converter_create(test::mapDir().c_str(), &converter), CNVDV_OK);
    EXPECT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_QUALITY, 1), CNVDV_OK);
    EXPECT_EQ(zebdv_converter_set(converter, ZEBDV_SETTING_CHROMA_SITING, siting), CNVDV_OK);
    zebdv_picture picture{};
    EXPECT_EQ(zebdv_convert_memory(converter, still.data(), still.size(), 1, &picture), CNVDV_OK);
    Bytes bytes(picture.pixels,
                picture.pixels + static_cast<size_t>(picture.stride) * picture.height);
    zebdv_picture_free(&picture);
    zebdv_converter_destroy(converter);
    return bytes;
}

TEST(ChromaSitingSurvey, AutoInTheCApiMakesThePictureOfTheSitingFound) {
    const Bytes ordinary = test::readBytes(test::fixturePath("garden525w.dvf"));
    const Bytes sited = test::readBytes(test::fixturePath("garden525w.sited.dvf"));
    EXPECT_EQ(pictureWith(ordinary, 3), pictureWith(ordinary, 1));
    EXPECT_EQ(pictureWith(sited, 3), pictureWith(sited, 0));
    EXPECT_NE(pictureWith(ordinary, 3), pictureWith(ordinary, 0));
}

}  // namespace
}  // namespace zeb
