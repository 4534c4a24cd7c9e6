// dvstill on tape damage as a deck records it: blocks the deck could not
// read, flagged in their STA, in a clogged head's pattern or a drop-out's
// stretch. Every command takes such a frame as damaged; the still is
// concealed, or decoded exactly with --conceal none; the error map paints
// what happened; the best still avoids the damage.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/deck_damage.h"
#include "support/images.h"
#include "support/test_support.h"
#include "tool/tool_support.h"

namespace zeb {
namespace {

using test::Bytes;
using test::contains;
using test::readBytes;
using test::shellQuote;
using test::TempDir;
using test::writeBytes;
using Outcome = test::ProgramRun;
using test::dvstillRun;

constexpr size_t kFrame = 144000;

// noisy625.dv with the frames listed damaged as `damage` from the frame
// before each (frame 0 from frame 2).
Bytes damagedStream(const std::vector<int>& frames, test::DeckDamage damage) {
    Bytes stream = readBytes(test::fixturePath("noisy625.dv"));
    const Bytes clean = stream;
    for (const int f : frames) {
        const int from = f == 0 ? 2 : f - 1;
        const Bytes frame(clean.begin() + f * kFrame, clean.begin() + (f + 1) * kFrame);
        const Bytes before(clean.begin() + from * kFrame, clean.begin() + (from + 1) * kFrame);
        const Bytes damaged = test::damageAsDeck(frame, before, damage);
        std::copy(damaged.begin(), damaged.end(), stream.begin() + f * kFrame);
    }
    return stream;
}

// Runs python3 on `script` with the file as its argument; true when it exits 0.
bool pythonAccepts(const std::string& script, const std::string& file) {
    TempDir dir;
    writeBytes(dir.file("check.py"), Bytes(script.begin(), script.end()));
    return std::system(
               ("python3 " + shellQuote(dir.file("check.py")) + " " + shellQuote(file)).c_str()) ==
           0;
}

TEST(TapeDamage, AHeadClogIsDamageForEveryCommand) {
    struct Case {
        test::DeckDamage damage;
        const char* pattern;
        int even, odd;
    };
    const Case cases[] = {
        {test::DeckDamage::OddSequences, "head clog (one parity)", 0, 540},
        {test::DeckDamage::SamePositions, "head clog (same positions in every sequence)", 486, 486},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        TempDir dir;
        const std::string tape = dir.file("tape.dv");
        writeBytes(tape, damagedStream({1}, c.damage));
        const int flagged = c.even + c.odd;

        const Outcome info = dvstillRun("info --frames " + shellQuote(tape));
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(
            contains(info.out, "frame 1: offset 144000, damaged: " + std::to_string(flagged) +
                                   " of 1620 video DIF blocks flagged by the deck (" +
                                   std::to_string(flagged) + " from the previous frame), " +
                                   std::to_string(c.even) + " in even and " +
                                   std::to_string(c.odd) + " in odd DIF sequences: " + c.pattern))
            << info.out;
        EXPECT_TRUE(contains(info.out, "damaged:      1 frames")) << info.out;

        // A spreadsheet's reader takes the CSV, one row per frame.
        const Outcome csv = dvstillRun("info --csv " + shellQuote(tape));
        ASSERT_EQ(csv.status, 0) << csv.err;
        writeBytes(dir.file("info.csv"), Bytes(csv.out.begin(), csv.out.end()));
        EXPECT_TRUE(pythonAccepts(
            "import csv, sys\n"
            "rows = list(csv.DictReader(open(sys.argv[1])))\n"
            "assert [r['frame'] for r in rows] == ['0', '1', '2'], rows\n"
            "assert rows[1]['timecode'] == '00:30:00:01', rows\n"
            "assert rows[1]['recorded'] == '2006-05-04 03:02:01', rows\n"
            "r = rows[1]\n"
            "assert (r['sta_previous'], r['damaged_even'], r['damaged_odd']) == ('" +
                std::to_string(flagged) + "', '" + std::to_string(c.even) + "', '" +
                std::to_string(c.odd) +
                "'), r\n"
                "assert r['pattern'] == '" +
                c.pattern +
                "' and r['blocks_lost'] == '0' and r['inconsistent_blocks'] == '0', r\n"
                "assert all(rows[i]['sta_previous'] == '0' and rows[i]['pattern'] == '' "
                "for i in (0, 2)), rows\n",
            dir.file("info.csv")))
            << csv.out;

        // --strict refuses it and only it; wrap stores it only when told.
        const Outcome strict = dvstillRun("convert " + shellQuote(tape) + " " +
                                          shellQuote(dir.file("s.png")) + " --frame 1 --strict");
        EXPECT_NE(strict.status, 0);
        EXPECT_TRUE(contains(strict.err, c.pattern)) << strict.err;
        EXPECT_EQ(dvstillRun("convert " + shellQuote(tape) + " " + shellQuote(dir.file("s.png")) +
                             " --frame 2 --strict")
                      .status,
                  0);
        const Outcome wrap = dvstillRun("wrap " + shellQuote(tape) + " " +
                                        shellQuote(dir.file("w.dvf")) + " --frame 1");
        EXPECT_NE(wrap.status, 0);
        EXPECT_TRUE(contains(wrap.err, "--allow-damaged")) << wrap.err;
        const Outcome allowed =
            dvstillRun("wrap " + shellQuote(tape) + " " + shellQuote(dir.file("w.dvf")) +
                       " --frame 1 --allow-damaged");
        EXPECT_EQ(allowed.status, 0) << allowed.err;
        EXPECT_EQ(readBytes(dir.file("w.dvf")).size(), 143072u);

        // The index counts it per shot and marks the shot's card.
        const Outcome index = dvstillRun("index " + shellQuote(tape) + " --output-dir " +
                                         shellQuote(dir.file("out")) + " --stills --error-map");
        ASSERT_EQ(index.status, 0) << index.err;
        EXPECT_TRUE(
            pythonAccepts("import json, sys\n"
                          "s = json.load(open(sys.argv[1]))['shots'][0]\n"
                          "assert s['damagedFrames'] == 1 and s['headClogFrames'] == 1, s\n"
                          "assert s['staPrevious'] == " +
                              std::to_string(flagged) + ", s\n",
                          dir.file("out/shots.json")));
        EXPECT_TRUE(contains(test::readText(dir.file("out/index.html")), "head clog in 1 frame"));
        // Its best still is an undamaged frame, whose error map beside it is
        // the still untinted.
        EXPECT_TRUE(
            pythonAccepts("import json, sys\n"
                          "s = json.load(open(sys.argv[1]))['shots'][0]\n"
                          "assert s['still']['frame'] != 1, s\n",
                          dir.file("out/shots.json")));
        EXPECT_EQ(test::readPng(dir.file("out/stills/shot-0001.errors.png")).pixels,
                  test::readPng(dir.file("out/stills/shot-0001.png")).pixels);
    }
}

// The default still of a frame with deck damage is close to the undamaged
// frame's, far closer than the exact decode, which --conceal none gives as
// the library's exact picture (the frame wrapped as a DvfFile and converted
// with --conceal none: the library's own conversion of it). The DvfFile
// alone is concealed by default too.
TEST(TapeDamage, TheStillIsConcealedUnlessAskedNotTo) {
    TempDir dir;
    const std::string clean = test::fixturePath("noisy625.dv");
    for (const test::DeckDamage damage :
         {test::DeckDamage::SamePositions, test::DeckDamage::Stretch}) {
        SCOPED_TRACE(static_cast<int>(damage));
        const std::string tape = dir.file("tape.dv");
        writeBytes(tape, damagedStream({1}, damage));
        const auto still = [&](const std::string& source, const std::string& name,
                               const std::string& more) {
            const Outcome run = dvstillRun("convert " + shellQuote(source) + " " +
                                           shellQuote(dir.file(name)) + " --frame 1 " + more);
            EXPECT_EQ(run.status, 0) << run.err;
            return test::readPng(dir.file(name));
        };
        for (const char* quality : {"exact", "high"}) {
            SCOPED_TRACE(quality);
            const std::string q = std::string("--quality ") + quality;
            const test::Image undamaged = still(clean, "clean.png", q);
            const test::Image concealed = still(tape, "concealed.png", q);
            const test::Image asIs = still(tape, "none.png", q + " --conceal none");
            EXPECT_GT(test::psnr(concealed, undamaged), 30.0);
            EXPECT_GT(test::psnr(concealed, undamaged), test::psnr(asIs, undamaged) + 6);
        }
        ASSERT_EQ(dvstillRun("wrap " + shellQuote(tape) + " " + shellQuote(dir.file("f.dvf")) +
                             " --frame 1 --allow-damaged")
                      .status,
                  0);
        ASSERT_EQ(dvstillRun("convert " + shellQuote(dir.file("f.dvf")) + " " +
                             shellQuote(dir.file("exact.bmp")) + " --quality exact --conceal none")
                      .status,
                  0);
        ASSERT_EQ(
            dvstillRun("convert " + shellQuote(tape) + " " + shellQuote(dir.file("none.bmp")) +
                       " --frame 1 --quality exact --conceal none")
                .status,
            0);
        EXPECT_EQ(readBytes(dir.file("none.bmp")), readBytes(dir.file("exact.bmp")));
        // The DvfFile of the damaged frame is concealed too, unless asked not to.
        const auto stillOf = [&](const std::string& more) {
            const Outcome run = dvstillRun("convert " + shellQuote(dir.file("f.dvf")) + " " +
                                           shellQuote(dir.file("f.png")) + " " + more);
            EXPECT_EQ(run.status, 0) << run.err;
            return test::readPng(dir.file("f.png"));
        };
        const test::Image undamaged = still(clean, "clean.png", "--quality exact");
        const test::Image fromStill = stillOf("--quality exact");
        EXPECT_GT(test::psnr(fromStill, undamaged), 30.0);
        EXPECT_GT(test::psnr(fromStill, undamaged),
                  test::psnr(stillOf("--quality exact --conceal none"), undamaged) + 6);
    }
}

// The error map is the still with the damaged macroblocks tinted and those
// dvstill concealed framed in green; an undamaged frame's is its still.
TEST(TapeDamage, TheErrorMapPaintsTheDamagedMacroblocks) {
    TempDir dir;
    const std::string tape = dir.file("tape.dv");
    writeBytes(tape, damagedStream({1}, test::DeckDamage::Stretch));
    for (const int frame : {0, 1}) {
        const std::string still = dir.file("f" + std::to_string(frame) + ".png");
        const Outcome run =
            dvstillRun("convert " + shellQuote(tape) + " " + shellQuote(still) +
                       " --quality exact --error-map --frame " + std::to_string(frame));
        ASSERT_EQ(run.status, 0) << run.err;
        const test::Image picture = test::readPng(still);
        const test::Image map =
            test::readPng(dir.file("f" + std::to_string(frame) + ".errors.png"));
        ASSERT_EQ(map.pixels.size(), picture.pixels.size());
        size_t tinted = 0;
        size_t green = 0;
        for (size_t i = 0; i + 2 < map.pixels.size(); i += 3) {
            tinted += map.pixels[i] != picture.pixels[i] ||
                              map.pixels[i + 1] != picture.pixels[i + 1] ||
                              map.pixels[i + 2] != picture.pixels[i + 2]
                          ? 1
                          : 0;
            green += map.pixels[i] == 0 && map.pixels[i + 1] == 255 && map.pixels[i + 2] == 0;
        }
        if (frame == 0) {
            EXPECT_EQ(tinted, 0u);
            continue;
        }
        // 320 macroblocks of 16 x 16 coded samples, 768 / 720 wide.
        const double area = 320 * 256 * 768.0 / 720;
        EXPECT_GT(static_cast<double>(tinted), 0.9 * area);
        EXPECT_LT(static_cast<double>(tinted), 1.05 * area);
        // The 20 unconcealed ones, framed.
        EXPECT_GT(green, 20u * 50);
        EXPECT_LT(green, 20u * 17 * 17);
    }
}

// With no undamaged frame before it, a damaged frame's macroblocks without
// a picture come from the undamaged frame after it, which is closer to it
// than the picture around them.
TEST(TapeDamage, TheFirstFrameIsConcealedFromTheNext) {
    TempDir dir;
    const std::string tape = dir.file("tape.dv");
    const Bytes stream = damagedStream({0}, test::DeckDamage::Stretch);
    writeBytes(tape, stream);
    writeBytes(dir.file("alone.dv"), Bytes(stream.begin(), stream.begin() + kFrame));
    const Outcome withNext = dvstillRun("convert " + shellQuote(tape) + " " +
                                        shellQuote(dir.file("next.png")) + " --quality exact");
    ASSERT_EQ(withNext.status, 0) << withNext.err;
    EXPECT_TRUE(contains(withNext.err,
                         "20 macroblocks without a picture are concealed from the "
                         "undamaged frame after it"))
        << withNext.err;
    const Outcome alone = dvstillRun("convert " + shellQuote(dir.file("alone.dv")) + " " +
                                     shellQuote(dir.file("alone.png")) + " --quality exact");
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_TRUE(contains(alone.err, "filled from the picture around them")) << alone.err;
    ASSERT_EQ(dvstillRun("convert " + shellQuote(test::fixturePath("noisy625.dv")) + " " +
                         shellQuote(dir.file("clean.png")) + " --quality exact")
                  .status,
              0);
    const test::Image clean = test::readPng(dir.file("clean.png"));
    EXPECT_GT(test::psnr(test::readPng(dir.file("next.png")), clean),
              test::psnr(test::readPng(dir.file("alone.png")), clean));
}

// batch writes an error map beside each picture of a stream's frames.
TEST(TapeDamage, BatchWritesAnErrorMapBesideEachPicture) {
    TempDir dir;
    const std::string tape = dir.file("tape.dv");
    writeBytes(tape, damagedStream({1}, test::DeckDamage::SamePositions));
    const Outcome run = dvstillRun("batch " + shellQuote(tape) + " --output-dir " +
                                   shellQuote(dir.file("out")) + " --format png --error-map");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::filesIn(dir.file("out")),
              (std::set<std::string>{"tape-000000.png", "tape-000000.errors.png", "tape-000001.png",
                                     "tape-000001.errors.png", "tape-000002.png",
                                     "tape-000002.errors.png"}));
    EXPECT_EQ(test::readPng(dir.file("out/tape-000000.errors.png")).pixels,
              test::readPng(dir.file("out/tape-000000.png")).pixels);
    EXPECT_NE(test::readPng(dir.file("out/tape-000001.errors.png")).pixels,
              test::readPng(dir.file("out/tape-000001.png")).pixels);
}

// The best still of a shot is an undamaged frame when there is one, even
// where a deck-concealed frame scores higher.
TEST(TapeDamage, TheBestStillSkipsDeckConcealedFrames) {
    TempDir dir;
    const std::string clean = test::fixturePath("noisy625.dv");
    const auto bestOf = [&](const std::string& tape) {
        const Outcome run = dvstillRun("convert " + shellQuote(tape) + " " +
                                       shellQuote(dir.file("best.png")) + " --best all");
        EXPECT_EQ(run.status, 0) << run.err;
        const size_t at = run.err.find(": frame ");
        return at == std::string::npos ? -1 : std::stoi(run.err.substr(at + 8));
    };
    const int first = bestOf(clean);
    ASSERT_GE(first, 0);
    // The favourite and one other damaged: the third wins.
    const int other = first == 0 ? 1 : 0;
    const int third = 3 - first - other;
    const std::string tape = dir.file("tape.dv");
    writeBytes(tape, damagedStream({first, other}, test::DeckDamage::OddSequences));
    EXPECT_EQ(bestOf(tape), third);
}

}  // namespace
}  // namespace zeb
