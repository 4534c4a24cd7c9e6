// Text burnt into a still: the line a template makes of a frame's packs,
// where it is drawn (only inside the box it reports, near the corner asked
// for, sized by the picture's height, cut at the picture's edge), the same
// letters whichever way the rows are stored, and the failures of a font
// that cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/common.h"
#include "picture/burn_in.h"
#include "support/images.h"
#include "support/test_support.h"

namespace dvstill {
namespace {

using zeb::test::fixturePath;

// A frame of 2001-07-04 10:20:30 with a drop-frame timecode, frame 12 of
// "clip.dv".
PictureFacts datedFacts() {
    PictureFacts facts;
    facts.source = "/tapes/clip.dv";
    facts.frame = 12;
    facts.packs.timecode.state = zeb::PackState::Valid;
    facts.packs.timecode.value = zeb::Timecode{0, 0, 59, 28, true, false};
    facts.packs.date.state = zeb::PackState::Valid;
    facts.packs.date.value = zeb::RecordingDate{2001, 7, 4, false, 0xFF};
    facts.packs.time.state = zeb::PackState::Valid;
    facts.packs.time.value = zeb::RecordingTime{10, 20, 30, false, 0};
    return facts;
}

BurnIn burnIn(const std::string& text, BurnInCorner corner = BurnInCorner::BottomRight) {
    return BurnIn(text, kDefaultBurnInFont, corner);
}

TEST(BurnInText, FieldsAreFilledAsTextToRead) {
    PictureFacts undated = datedFacts();
    undated.packs.date.state = zeb::PackState::Absent;
    undated.packs.time.state = zeb::PackState::Absent;
    undated.packs.timecode.state = zeb::PackState::Invalid;
    struct Case {
        std::string text;
        const PictureFacts* facts;
        ClockOffset offset;
        std::string line;
    };
    const PictureFacts dated = datedFacts();
    const std::vector<Case> cases = {
        {"{date} {time}", &dated, {}, "2001-07-04 10:20:30"},
        {"{timecode}", &dated, {}, "00:00:59;28"},
        {"{stem} #{frame:04}", &dated, {}, "clip #0012"},
        {"{date} {time}", &dated, {0, 14 * 3600}, "2001-07-05 00:20:30"},
        {"{{{date}}}", &dated, {-1, 0}, "{2000-07-04}"},
        // Fields without a value leave nothing, nor spaces around them.
        {"{date} {time}", &undated, {}, ""},
        {"Tape 3  {date} {time} {timecode}", &undated, {}, "Tape 3"},
        {"  {date}  Ü", &dated, {}, "2001-07-04 Ü"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(burnIn(c.text).textOf(*c.facts, c.offset), c.line);
    }
}

TEST(BurnInText, ATemplateMistakeNamesTheOption) {
    for (const std::string text : {"{dat}", "{date", "}", "{time:2}", ""}) {
        SCOPED_TRACE(text);
        try {
            burnIn(text);
            ADD_FAILURE() << "accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.exitCode(), kExitUsage);
            EXPECT_EQ(std::string(failure.what()).rfind("--burn-in '" + text + "': ", 0), 0u)
                << failure.what();
        }
    }
}

// The photograph the still of photo625.dvf shows, as rows of R, G, B.
zeb::test::Image photograph() {
    return zeb::test::readPng(fixturePath("photo625.ref.png"));
}

PixelView viewOf(zeb::test::Image& image) {
    return PixelView{image.pixels.data(), image.width, image.height,
                     static_cast<ptrdiff_t>(image.width) * 3};
}

struct Change {
    int32_t changed = 0;  // pixels that differ
    int32_t outside = 0;  // of those, outside the box
    int32_t light = 0;    // pixels in the box that became light grey
    int32_t dark = 0;     // and that became nearly black
};

Change compare(const zeb::test::Image& before, const zeb::test::Image& after, const TextBox& box) {
    Change change;
    for (int y = 0; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            bool differs = false;
            int lightest = 255;
            int darkest = 0;
            for (int c = 0; c < 3; ++c) {
                differs = differs || before.at(x, y, c) != after.at(x, y, c);
                lightest = std::min<int>(lightest, after.at(x, y, c));
                darkest = std::max<int>(darkest, after.at(x, y, c));
            }
            if (!differs) {
                continue;
            }
            ++change.changed;
            const bool inside =
                x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
            change.outside += inside ? 0 : 1;
            change.light += inside && lightest >= 225 ? 1 : 0;
            change.dark += inside && darkest <= 30 ? 1 : 0;
        }
    }
    return change;
}

TEST(BurnInDrawing, LettersOnlyInTheBoxNearTheCornerAskedFor) {
    const zeb::test::Image original = photograph();
    const int32_t width = original.width;
    const int32_t height = original.height;
    for (const BurnInCorner corner : {BurnInCorner::BottomRight, BurnInCorner::BottomLeft}) {
        const bool right = corner == BurnInCorner::BottomRight;
        SCOPED_TRACE(right ? "bottom right" : "bottom left");
        zeb::test::Image image = original;
        const TextBox box =
            burnIn("2001-07-04 10:20:30", corner).draw(viewOf(image), "2001-07-04 10:20:30");
        ASSERT_GT(box.width, 0);
        ASSERT_GT(box.height, 0);
        const Change change = compare(original, image, box);
        EXPECT_EQ(change.outside, 0);
        // Light letters in a dark outline, a fair share of the box.
        EXPECT_GT(change.light, box.width * box.height / 20);
        EXPECT_GT(change.dark, box.width * box.height / 20);
        // Near the bottom and the corner's side, clear of both edges.
        const int32_t bottomGap = height - (box.y + box.height);
        const int32_t sideGap = right ? width - (box.x + box.width) : box.x;
        EXPECT_GT(bottomGap, 0);
        EXPECT_LT(bottomGap, height / 16);
        EXPECT_GT(sideGap, 0);
        EXPECT_LT(sideGap, width / 16);
        EXPECT_GT(box.y, height * 3 / 4);
        EXPECT_LT(box.width, width / 2);
    }
}

TEST(BurnInDrawing, TheLettersGrowWithThePicture) {
    std::vector<int32_t> heights;
    for (const int32_t height : {288, 480, 576, 1152}) {
        SCOPED_TRACE(height);
        zeb::test::Image image;
        image.width = height * 4 / 3;
        image.height = height;
        image.channels = 3;
        image.pixels.assign(static_cast<size_t>(image.width) * height * 3, 128);
        const TextBox box = burnIn("10:20:30").draw(viewOf(image), "10:20:30");
        // About a twentieth of the height for the letters, with the font's
        // ascent, descent and outline around them.
        EXPECT_GT(box.height, height / 20);
        EXPECT_LT(box.height, height / 8);
        heights.push_back(box.height);
    }
    EXPECT_TRUE(std::is_sorted(heights.begin(), heights.end()));
    EXPECT_NEAR(static_cast<double>(heights.back()) / heights.front(), 4.0, 0.5);
}

// A BMP holds its rows bottom row first: drawn through a negative stride the
// picture comes out the same.
TEST(BurnInDrawing, RowsStoredBottomFirstGetTheSameLetters) {
    zeb::test::Image topDown = photograph();
    const int32_t width = topDown.width;
    const int32_t height = topDown.height;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> bottomUp(topDown.pixels.size());
    for (int32_t y = 0; y < height; ++y) {
        std::copy_n(topDown.pixels.begin() + static_cast<ptrdiff_t>(y * rowBytes), rowBytes,
                    bottomUp.begin() + static_cast<ptrdiff_t>((height - 1 - y) * rowBytes));
    }
    const BurnIn text = burnIn("{timecode}", BurnInCorner::BottomLeft);
    const TextBox a = text.draw(viewOf(topDown), "00:30:00;02");
    const PixelView reversed{bottomUp.data() + (height - 1) * rowBytes, width, height,
                             -static_cast<ptrdiff_t>(rowBytes)};
    const TextBox b = text.draw(reversed, "00:30:00;02");
    EXPECT_EQ(std::tie(a.x, a.y, a.width, a.height), std::tie(b.x, b.y, b.width, b.height));
    for (int32_t y = 0; y < height; ++y) {
        ASSERT_TRUE(
            std::equal(topDown.pixels.begin() + static_cast<ptrdiff_t>(y * rowBytes),
                       topDown.pixels.begin() + static_cast<ptrdiff_t>((y + 1) * rowBytes),
                       bottomUp.begin() + static_cast<ptrdiff_t>((height - 1 - y) * rowBytes)))
            << "row " << y;
    }
}

// A line longer than a thumbnail is wide is cut at its edge; nothing is
// drawn outside the picture (the sanitizers see to that) or outside the box.
TEST(BurnInDrawing, ALineWiderThanThePictureIsCut) {
    for (const BurnInCorner corner : {BurnInCorner::BottomRight, BurnInCorner::BottomLeft}) {
        zeb::test::Image small;
        small.width = 80;
        small.height = 60;
        small.channels = 3;
        small.pixels.assign(80 * 60 * 3, 100);
        const zeb::test::Image before = small;
        const TextBox box = burnIn("x", corner).draw(viewOf(small), "2001-07-04 10:20:30 Tape 3");
        EXPECT_GE(box.x, 0);
        EXPECT_LE(box.x + box.width, 80);
        EXPECT_LE(box.y + box.height, 60);
        const Change change = compare(before, small, box);
        EXPECT_GT(change.changed, 0);
        EXPECT_EQ(change.outside, 0);
    }
    // Nothing to draw changes nothing.
    zeb::test::Image image = photograph();
    const TextBox none = burnIn("{date}").draw(viewOf(image), "");
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(image.pixels, photograph().pixels);
}

TEST(BurnInFont, AFontThatCannotBeHadIsAFailureSayingWhy) {
    struct Case {
        std::string name;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"/no/such/folder/font.ttf", "No such file or directory"},
        {fixturePath("photo625.dvf"), "it is no font file FreeType knows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            BurnInFont::open(c.name);
            ADD_FAILURE() << "opened";
        } catch (const Failure& failure) {
            const std::string message = failure.what();
            EXPECT_EQ(failure.exitCode(), kExitFailed);
            EXPECT_NE(message.find("cannot use the font '" + c.name + "'"), std::string::npos)
                << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_NE(message.find("fonts-dejavu-core"), std::string::npos) << message;
        }
    }
    // A fontconfig name gives a file FreeType reads.
    EXPECT_FALSE(BurnInFont::open("monospace")->file().empty());
}

}  // namespace
}  // namespace dvstill
