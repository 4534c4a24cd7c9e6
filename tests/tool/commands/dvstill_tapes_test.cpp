// dvstill on what tapes and captures really give: files that are no DV
// video, DV in containers, streams with bytes garbled, cut, dropped or
// inserted, timecodes and recording times, frames chosen by them, standard
// input, endless streams stopped by a signal, and map files that are FIFOs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "format/containers.h"
#include "input/raw_stream.h"
#include "picture/dc_file_maker.h"
#include "support/avi_writer.h"
#include "support/images.h"
#include "support/test_support.h"
#include "tool/index_tape.h"
#include "tool/json_check.h"
#include "tool/tool_support.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::contains;
using test::filesIn;
using test::fixturePath;
using test::randomBytes;
using test::readBytes;
using test::shellQuote;
using test::TempDir;
using test::writeBytes;

constexpr size_t kFrame625 = kRawFrameBytes625;
constexpr size_t kFrame525 = kRawFrameBytes525;

using Outcome = test::ProgramRun;

// Runs dvstill with `args` (quoted for the shell), standard input from
// `input`; killed after two minutes, should it hang (status 137).
Outcome dvstill(const std::string& args, const std::string& input = "/dev/null") {
    test::DvstillCall call;
    call.input = input;
    call.timeoutSeconds = 120;
    return test::dvstill(args, call);
}

std::string frameName(const std::string& stem, int frame) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%06d.bmp", stem.c_str(), frame);
    return name;
}

// Checks a JSON document with Python's parser and the assertions given.
void expectJson(const std::string& json, const std::string& assertions) {
    TempDir dir;
    writeBytes(dir.file("doc.json"), Bytes(json.begin(), json.end()));
    writeBytes(dir.file("check.py"), Bytes(assertions.begin(), assertions.end()));
    const std::string command = "python3 -c " +
                                shellQuote(
                                    "import json,sys; d=json.load(open(sys.argv[1])); "
                                    "exec(open(sys.argv[2]).read())") +
                                " " + shellQuote(dir.file("doc.json")) + " " +
                                shellQuote(dir.file("check.py"));
    EXPECT_EQ(std::system(command.c_str()), 0) << json;
}

// `count` frames of pan625.dv over and over, their timecode running on from
// 00:00:00:00 as a camcorder's does; with `clock`, their recording time too
// (from 00:00:00, a second every 25 frames).
Bytes runningTape(size_t count, bool clock = false) {
    const Bytes pan = readBytes(fixturePath("pan625.dv"));
    const size_t frames = pan.size() / kFrame625;
    const auto bcd = [](size_t value) {
        return static_cast<uint8_t>((value / 10) << 4 | value % 10);
    };
    Bytes tape;
    tape.reserve(count * kFrame625);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = tape.size();
        tape.insert(tape.end(), pan.begin() + static_cast<long>(i % frames * kFrame625),
                    pan.begin() + static_cast<long>((i % frames + 1) * kFrame625));
        for (size_t q = 0; q < 12; ++q) {
            for (size_t block = 1; block <= 2; ++block) {
                for (size_t k = 0; k < 6; ++k) {
                    uint8_t* pack = tape.data() + at + (q * 150 + block) * 80 + 3 + 8 * k + 3;
                    if (pack[0] == 0x13) {
                        pack[1] = bcd(i % 25);
                        pack[2] = bcd(i / 25 % 60);
                        pack[3] = bcd(i / 1500 % 60);
                        pack[4] = bcd(i / 90000 % 24);
                    }
                }
            }
        }
        if (clock) {
            // The recording time in every copy of its pack, subcode and VAUX.
            for (size_t q = 0; q < 12; ++q) {
                for (size_t block = 1; block <= 5; ++block) {
                    const bool subcode = block <= 2;
                    for (size_t k = 0; k < (subcode ? 6u : 15u); ++k) {
                        uint8_t* pack = tape.data() + at + (q * 150 + block) * 80 + 3 +
                                        (subcode ? 8 * k + 3 : 5 * k);
                        if (pack[0] == 0x63) {
                            pack[2] = static_cast<uint8_t>((pack[2] & 0x80) | bcd(i / 25 % 60));
                            pack[3] = static_cast<uint8_t>((pack[3] & 0x80) | bcd(i / 1500 % 60));
                        }
                    }
                }
            }
        }
    }
    return tape;
}

// --- what is not DV ------------------------------------------------------------

TEST(DvstillRecognition, WhatIsNotDvVideoIsSaidSoByEveryCommand) {
    TempDir dir;
    writeBytes(dir.file("zeros.dv"), Bytes(1 << 20, 0));
    writeBytes(dir.file("noise.dv"), randomBytes(300000, 1));
    writeBytes(dir.file("text.dv"), Bytes(5000, 'x'));
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir.file("zeros.dv"), shellQuote(dir.file("zeros.dv")) + ": not DV video"},
        {dir.file("noise.dv"), shellQuote(dir.file("noise.dv")) + ": not DV video"},
        {dir.file("text.dv"), shellQuote(dir.file("text.dv")) + ": not DV video"},
        {fixturePath("nondv_h264.mp4"), "video is H.264, not DV"},
        {fixturePath("nondv_mpeg4.mkv"), ", not DV"},
        {fixturePath("nondv_audio.mkv"), "no video"},
    };
    for (const Case& c : cases) {
        for (const std::string& command :
             {"info --frames " + shellQuote(c.path),
              "convert " + shellQuote(c.path) + " " + shellQuote(dir.file("out/x.bmp")),
              "batch --format bmp " + shellQuote(c.path) + " --output-dir " +
                  shellQuote(dir.file("out"))}) {
            SCOPED_TRACE(command);
            const Outcome run = dvstill(command);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        }
    }
    EXPECT_TRUE(filesIn(dir.file("out")).empty());
}

TEST(DvstillRecognition, EndlessZerosEndAtOnce) {
    if (!fs::is_character_file("/dev/zero")) {
        GTEST_SKIP() << "no /dev/zero";
    }
    TempDir dir;
    for (const std::string& command :
         {std::string("info --frames /dev/zero"),
          "batch --format bmp /dev/zero --output-dir " + shellQuote(dir.file("out")),
          "convert - " + shellQuote(dir.file("x.bmp"))}) {
        SCOPED_TRACE(command);
        const Outcome run = dvstill(command, "/dev/zero");
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, "not DV video")) << run.err;
        EXPECT_TRUE(contains(run.err, "in its first megabyte")) << run.err;
    }
}

// --- containers ---------------------------------------------------------------

// Every picture batch makes of `source` in a folder of its own, by name.
std::vector<std::pair<std::string, Bytes>> batchPictures(const std::string& source,
                                                         const std::string& folder,
                                                         const std::string& options = "") {
    const Outcome run = dvstill("batch --format bmp " + shellQuote(source) +
                                " --quiet --output-dir " + shellQuote(folder) + " " + options);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::pair<std::string, Bytes>> pictures;
    for (const std::string& name : filesIn(folder)) {
        pictures.emplace_back(name, readBytes(folder + "/" + name));
    }
    return pictures;
}

TEST(DvstillContainers, GiveThePicturesOfTheirRawStreams) {
    TempDir dir;
    // A type-1 AVI: each chunk one whole frame, its audio inside.
    std::vector<Bytes> chunks = test::rawFrames(readBytes(fixturePath("moving525.dv")));
    fs::create_directory(dir.file("type1"));
    writeBytes(dir.file("type1/moving525.avi"),
               test::buildAvi(test::AviType::Interleaved, chunks, kSystem525));
    const auto raw525 = batchPictures(fixturePath("moving525.dv"), dir.file("raw525"));
    const auto raw625 = batchPictures(fixturePath("pan625.dv"), dir.file("raw625"));
    ASSERT_EQ(raw525.size(), 4u);
    ASSERT_EQ(raw625.size(), 8u);
    struct Case {
        std::string container;
        const std::vector<std::pair<std::string, Bytes>>* raw;
    };
    const std::vector<Case> cases = {
        {fixturePath("moving525.avi"), &raw525}, {dir.file("type1/moving525.avi"), &raw525},
        {fixturePath("moving525.mov"), &raw525}, {fixturePath("moving525.mkv"), &raw525},
        {fixturePath("pan625.mov"), &raw625},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        const auto pictures =
            batchPictures(c.container, dir.file("c" + std::to_string(folder++)), "--jobs 3");
        EXPECT_TRUE(pictures == *c.raw);
    }
    // Single frames, too.
    const Outcome single = dvstill("convert " + shellQuote(fixturePath("moving525.mkv")) + " " +
                                   shellQuote(dir.file("two.bmp")) + " --frame 2");
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(readBytes(dir.file("two.bmp")), raw525[2].second);
    const Outcome info = dvstill("info --frames " + shellQuote(fixturePath("moving525.mkv")));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(contains(info.out, "kind:         DV container\n")) << info.out;
    EXPECT_TRUE(contains(info.out, "frame 3: at 0.100 s, complete")) << info.out;
}

TEST(DvstillContainers, DamagedPacketsAreSalvagedOrRefused) {
    TempDir dir;
    std::vector<Bytes> chunks = test::rawFrames(readBytes(fixturePath("moving525.dv")));
    chunks[2].resize(60000);  // half of frame 2 stored
    writeBytes(dir.file("half.avi"), test::buildAvi(test::AviType::VideoOnly, chunks, kSystem525));

    Outcome run = dvstill("batch --format bmp " + shellQuote(dir.file("half.avi")) +
                          " --output-dir " + shellQuote(dir.file("a")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "warning: " + shellQuote(dir.file("half.avi")) +
                                      " frame 2 is damaged: the packet holds 60000 bytes"))
        << run.err;
    EXPECT_EQ(filesIn(dir.file("a")).size(), 4u);

    run = dvstill("batch --format bmp " + shellQuote(dir.file("half.avi")) +
                  " --strict --output-dir " + shellQuote(dir.file("b")));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_FALSE(filesIn(dir.file("b")).count("half-000002.bmp"));
    EXPECT_EQ(filesIn(dir.file("b")).size(), 3u);
}

// What a container records of itself (a QuickTime timecode track, its
// creation time) is told beside the stream's own packs; a raw stream has no
// such record.
TEST(DvstillContainers, InfoTellsTheContainersOwnTimecodeAndDate) {
    const Outcome text = dvstill("info " + shellQuote(fixturePath("dated625.mov")));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(contains(text.out,
                         "container:    QuickTime / MOV\n"
                         "  timecode:   10:00:00:00\n"
                         "  date:       2004-05-06T07:08:09.000000Z\n"))
        << text.out;
    const Outcome json = dvstill("info --json " + shellQuote(fixturePath("dated625.mov")));
    expectJson(json.out,
               "assert d['containerTimecode'] == '10:00:00:00', d\n"
               "assert d['containerCreated'] == '2004-05-06T07:08:09.000000Z', d\n");
    const Outcome plain = dvstill("info --json " + shellQuote(fixturePath("moving525.mkv")));
    expectJson(plain.out, "assert d['containerCreated'] is None, d\n");
    const Outcome raw = dvstill("info --json " + shellQuote(fixturePath("dv625.dv")));
    expectJson(raw.out, "assert 'containerTimecode' not in d, d\n");
}

// A container cut short makes libavformat log lines of its own ("Packet
// corrupt", "moov atom not found"): they stay out of the tool's messages
// unless --verbose asks for them.
TEST(DvstillContainers, TheContainerLibrarysLogOnlyWhenVerbose) {
    TempDir dir;
    std::vector<std::string> cut;
    for (const char* name : {"moving525.avi", "pan625.mov", "moving525.mkv"}) {
        const Bytes whole = readBytes(fixturePath(name));
        cut.push_back(dir.file(std::string("half-") + name));
        writeBytes(cut.back(), Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    }
    const auto ownLinesOnly = [](const std::string& err) {
        for (size_t at = 0; at < err.size();) {
            if (err.compare(at, 9, "dvstill: ") != 0) {
                return false;
            }
            const size_t end = err.find('\n', at);
            at = end == std::string::npos ? err.size() : end + 1;
        }
        return true;
    };
    for (const std::string& file : cut) {
        SCOPED_TRACE(file);
        for (const std::string& args :
             {"info --frames " + shellQuote(file),
              "convert " + shellQuote(file) + " " + shellQuote(dir.file("x.png")) + " --frame 1",
              "batch " + shellQuote(file) + " --output-dir " + shellQuote(dir.file("out"))}) {
            const Outcome run = dvstill(args);
            EXPECT_TRUE(ownLinesOnly(run.err)) << args << "\n" << run.err;
        }
    }
    const Outcome verbose = dvstill("batch " + shellQuote(cut[0]) + " --verbose --output-dir " +
                                    shellQuote(dir.file("verbose")));
    EXPECT_TRUE(contains(verbose.err, "[avi @ ")) << verbose.err;
}

// --- salvaging damaged streams --------------------------------------------------

struct Damage {
    const char* name;
    const char* fixture;
    Bytes (*make)(const Bytes& stream);
    std::vector<int> damaged;  // frames that lose blocks
    const char* condition;     // "damaged" or "truncated"
};

void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

// 40,000 random bytes inside frame 4 of pan625 (a batch worker takes it
// with frame 3, from which it conceals it).
Bytes noiseInFrame4(const Bytes& stream) {
    return test::overwritten(stream, 4 * kFrame625 + 30000, 40000, 2);
}

// The same in frames 4 and 5: frame 5 starts a worker's run of its own,
// concealed from frame 3, which that worker decodes first.
Bytes noiseInFrames4And5(const Bytes& stream) {
    Bytes damaged = noiseInFrame4(stream);
    const Bytes noise = randomBytes(40000, 5);
    std::copy(noise.begin(), noise.end(), damaged.begin() + 5 * kFrame625 + 50000);
    return damaged;
}

Bytes frame3CutShort(const Bytes& stream) {
    return test::frameCut(stream, 3, kFrame625, 5);
}

Bytes dropped5000(const Bytes& stream) {
    return test::dropped(stream, 3 * kFrame625 + 70000, 5000);
}

// Between two blocks of frame 2 and between frames 5 and 6 (the later one
// inserted first, so that the offset of the other stays as it is).
Bytes garbageInserted(const Bytes& stream) {
    return test::inserted(test::inserted(stream, 6 * kFrame625, 777, 3), 2 * kFrame625 + 4320, 3333,
                          4);
}

Bytes lastFrameShort(const Bytes& stream) {
    return Bytes(stream.begin(), stream.begin() + 3 * kFrame525 + 700);
}

class DvstillSalvage : public ::testing::TestWithParam<Damage> {};

TEST_P(DvstillSalvage, EveryFrameGivesAPictureAndOnlyTheDamagedOnesDiffer) {
    const Damage& c = GetParam();
    TempDir dir;
    const std::string stem = fs::path(c.fixture).stem().string();
    const Bytes original = readBytes(fixturePath(c.fixture));
    const int frames =
        static_cast<int>(original.size() % kFrame625 == 0 ? original.size() / kFrame625
                                                          : original.size() / kFrame525);
    fs::create_directory(dir.file("in"));
    const std::string damaged = dir.file("in/" + stem + ".dv");
    writeBytes(damaged, c.make(original));
    // The exact picture: at high quality the siting is judged on a stream's
    // undamaged frames, which the damage changes.
    const auto reference =
        batchPictures(fixturePath(c.fixture), dir.file("reference"), "--quality exact");
    ASSERT_EQ(reference.size(), static_cast<size_t>(frames));

    const Outcome run =
        dvstill("batch --format bmp " + shellQuote(damaged) +
                " --quality exact --jobs 8 --output-dir " + shellQuote(dir.file("eight")));
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::pair<std::string, Bytes>> eight;
    for (const std::string& name : filesIn(dir.file("eight"))) {
        eight.emplace_back(name, readBytes(dir.file("eight") + "/" + name));
    }
    const auto one = batchPictures(damaged, dir.file("one"), "--jobs 1 --quality exact");
    ASSERT_EQ(eight.size(), static_cast<size_t>(frames));
    EXPECT_TRUE(one == eight);  // concealed from the same frames, however the work was shared
    for (int frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE(frame);
        const bool hit = std::find(c.damaged.begin(), c.damaged.end(), frame) != c.damaged.end();
        const std::string warning = "warning: " + shellQuote(damaged) + " frame " +
                                    std::to_string(frame) + " is " + c.condition;
        EXPECT_EQ(contains(run.err, warning), hit) << run.err;
        if (!hit) {
            EXPECT_TRUE(eight[static_cast<size_t>(frame)].second ==
                        reference[static_cast<size_t>(frame)].second);
            continue;
        }
        // convert takes the same frame before it for what was lost...
        const Outcome single =
            dvstill("convert " + shellQuote(damaged) + " " + shellQuote(dir.file("single.bmp")) +
                    " --quality exact --frame " + std::to_string(frame));
        ASSERT_EQ(single.status, 0) << single.err;
        EXPECT_TRUE(contains(single.err, warning)) << single.err;
        EXPECT_EQ(readBytes(dir.file("single.bmp")), eight[static_cast<size_t>(frame)].second);
        // ...and refuses the frame when strict.
        const Outcome strict =
            dvstill("convert " + shellQuote(damaged) + " " + shellQuote(dir.file("strict.bmp")) +
                    " --strict --frame " + std::to_string(frame));
        EXPECT_EQ(strict.status, 1);
        EXPECT_TRUE(contains(strict.err, shellQuote(damaged) + " frame " + std::to_string(frame) +
                                             " is " + c.condition))
            << strict.err;
        EXPECT_FALSE(fs::exists(dir.file("strict.bmp")));
    }
    EXPECT_TRUE(contains(
        run.err, std::to_string(frames) + " of " + std::to_string(frames) + " pictures written"))
        << run.err;
}

// wrap and thumb find every frame where convert finds it, and refuse a
// damaged one, whose DvfFile would keep no record of what it lost.
TEST_P(DvstillSalvage, WrapAndThumbTakeUndamagedFramesWhereverTheDamageLeftThem) {
    const Damage& c = GetParam();
    TempDir dir;
    const Bytes original = readBytes(fixturePath(c.fixture));
    const size_t frameBytes = original.size() % kFrame625 == 0 ? kFrame625 : kFrame525;
    const int frames = static_cast<int>(original.size() / frameBytes);
    const std::string damaged = dir.file("damaged.dv");
    writeBytes(damaged, c.make(original));
    for (int frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE(frame);
        const bool hit = std::find(c.damaged.begin(), c.damaged.end(), frame) != c.damaged.end();
        const std::string at = " --frame " + std::to_string(frame);
        const Outcome wrap =
            dvstill("wrap " + shellQuote(damaged) + " " + shellQuote(dir.file("f.dvf")) + at);
        const Outcome thumb =
            dvstill("thumb " + shellQuote(damaged) + " " + shellQuote(dir.file("f.dc")) + at);
        if (hit) {
            for (const Outcome& run : {wrap, thumb}) {
                EXPECT_EQ(run.status, 1);
                EXPECT_TRUE(contains(run.err, shellQuote(damaged) + " frame " +
                                                  std::to_string(frame) + " is " + c.condition))
                    << run.err;
                EXPECT_TRUE(contains(run.err, "is made of undamaged frames only")) << run.err;
            }
            EXPECT_FALSE(fs::exists(dir.file("f.dvf")));
            EXPECT_FALSE(fs::exists(dir.file("f.dc")));
            continue;
        }
        ASSERT_EQ(wrap.status, 0) << wrap.err;
        ASSERT_EQ(thumb.status, 0) << thumb.err;
        Bytes dvf;
        ASSERT_EQ(
            wrapFrame(original.data() + static_cast<size_t>(frame) * frameBytes, frameBytes, &dvf),
            StatusOk);
        EXPECT_EQ(readBytes(dir.file("f.dvf")), dvf);
        Bytes dc;
        ASSERT_EQ(makeDcFile(dvf.data(), dvf.size(), &dc), StatusOk);
        EXPECT_EQ(readBytes(dir.file("f.dc")), dc);
        fs::remove(dir.file("f.dvf"));
        fs::remove(dir.file("f.dc"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dvstill, DvstillSalvage,
    ::testing::Values(Damage{"NoiseInsideAFrame", "pan625.dv", noiseInFrame4, {4}, "damaged"},
                      Damage{"FrameCutShort", "pan625.dv", frame3CutShort, {3}, "damaged"},
                      Damage{"BytesDropped", "pan625.dv", dropped5000, {3}, "damaged"},
                      Damage{"GarbageInserted", "pan625.dv", garbageInserted, {}, "damaged"},
                      Damage{"LastFrameShort", "moving525.dv", lastFrameShort, {3}, "truncated"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST(DvstillSalvage, HighQualityConcealsAlikeOnOneWorkerOrEight) {
    TempDir dir;
    writeBytes(dir.file("noisy.dv"), noiseInFrame4(readBytes(fixturePath("pan625.dv"))));
    const auto one =
        batchPictures(dir.file("noisy.dv"), dir.file("one"), "--quality high --jobs 1");
    const auto eight =
        batchPictures(dir.file("noisy.dv"), dir.file("eight"), "--quality high --jobs 8");
    ASSERT_EQ(one.size(), 8u);
    EXPECT_TRUE(one == eight);
}

// Frames 4 and 5 damaged: frame 5 starts a run of its own, whose worker
// decodes frame 3 first. Every damaged frame is the picture convert makes of
// it alone, concealed from frame 3, on one worker or eight.
TEST(DvstillSalvage, ARunThatStartsDamagedConcealsFromTheLastUndamagedFrame) {
    TempDir dir;
    const std::string noisy = dir.file("noisy.dv");
    writeBytes(noisy, noiseInFrames4And5(readBytes(fixturePath("pan625.dv"))));
    const auto one = batchPictures(noisy, dir.file("one"), "--jobs 1");
    const auto eight = batchPictures(noisy, dir.file("eight"), "--jobs 8");
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_TRUE(one == eight);
    for (const int frame : {4, 5}) {
        SCOPED_TRACE(frame);
        const Outcome single =
            dvstill("convert " + shellQuote(noisy) + " " + shellQuote(dir.file("single.bmp")) +
                    " --frame " + std::to_string(frame));
        ASSERT_EQ(single.status, 0) << single.err;
        EXPECT_TRUE(contains(single.err, "concealed from the last undamaged frame")) << single.err;
        EXPECT_EQ(readBytes(dir.file("single.bmp")), eight[static_cast<size_t>(frame)].second);
    }
}

TEST(DvstillSalvage, WithoutAnEarlierFrameLostMacroblocksAreFilledFromAround) {
    TempDir dir;
    const Bytes pan = readBytes(fixturePath("pan625.dv"));
    // Frame 1 with video blocks of sequence 2 lost, alone and after frame 0.
    Bytes frame1(pan.begin() + kFrame625, pan.begin() + 2 * kFrame625);
    std::fill(frame1.begin() + 2 * kRawSequenceBytes + 6 * 80,
              frame1.begin() + 3 * kRawSequenceBytes, 0xFF);
    writeBytes(dir.file("alone.dv"), frame1);
    Bytes pair = pan;
    pair.resize(2 * kFrame625);
    std::fill(pair.begin() + 2 * kRawSequenceBytes + kFrame625 + 6 * 80,
              pair.begin() + 3 * kRawSequenceBytes + kFrame625, 0xFF);
    writeBytes(dir.file("pair.dv"), pair);
    ASSERT_EQ(dvstill("convert " + shellQuote(dir.file("alone.dv")) + " " +
                      shellQuote(dir.file("alone.png")))
                  .status,
              0);
    const Outcome after = dvstill("convert " + shellQuote(dir.file("pair.dv")) + " " +
                                  shellQuote(dir.file("after.png")) + " --frame 1");
    ASSERT_EQ(after.status, 0);
    EXPECT_TRUE(contains(after.err, "concealed from the last undamaged frame")) << after.err;
    const test::Image alone = test::readPng(dir.file("alone.png"));
    const test::Image concealed = test::readPng(dir.file("after.png"));
    ASSERT_EQ(alone.pixels.size(), concealed.pixels.size());
    // Filled from the picture around where the lost macroblocks were (no
    // mid-grey left), the picture of frame 0 instead when it came first.
    size_t grey = 0;
    size_t differ = 0;
    for (size_t i = 0; i + 2 < alone.pixels.size(); i += 3) {
        const bool isGrey = alone.pixels[i] == alone.pixels[i + 1] &&
                            alone.pixels[i + 1] == alone.pixels[i + 2] &&
                            std::abs(int{alone.pixels[i]} - 128) <= 2;
        grey += isGrey ? 1 : 0;
        differ += alone.pixels[i] != concealed.pixels[i] ? 1 : 0;
    }
    EXPECT_LT(grey, 135u * 10u);  // of 135 macroblocks of 256 pixels
    EXPECT_GT(differ, 135u * 100u);
}

// A long damaged tape: damaged frames close together are told in one line,
// the first damaged frame and those alone on their own lines, with a sum;
// --verbose tells every frame, and info lists them all.
TEST(DvstillSalvage, DamagedFramesCloseTogetherAreToldAsOneStretch) {
    TempDir dir;
    const Bytes pan = readBytes(fixturePath("pan625.dv"));
    Bytes tape;
    for (int i = 0; i < 8; ++i) {
        tape.insert(tape.end(), pan.begin(), pan.end());
    }
    const std::vector<int> damaged = {2, 30, 31, 33, 60};
    for (int frame : damaged) {
        tape = test::overwritten(tape, static_cast<size_t>(frame) * kFrame625 + 30000, 3000,
                                 static_cast<uint32_t>(frame));
    }
    const std::string path = dir.file("tape.dv");
    writeBytes(path, tape);
    const std::string name = "warning: " + shellQuote(path);

    const Outcome batch = dvstill("batch --format bmp " + shellQuote(path) +
                                  " --jobs 4 --output-dir " + shellQuote(dir.file("grouped")));
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(test::linesWith(batch.err, "warning: "), 4) << batch.err;
    EXPECT_TRUE(contains(batch.err, name + " frame 2 is damaged: ")) << batch.err;
    EXPECT_TRUE(contains(batch.err, name + " frames 30-33")) << batch.err;
    EXPECT_TRUE(contains(batch.err, ": 3 of 4 frames damaged, their ")) << batch.err;
    EXPECT_TRUE(contains(batch.err, " lost macroblocks concealed from the last undamaged frame\n"))
        << batch.err;
    EXPECT_TRUE(contains(batch.err, name + " frame 60 is damaged: ")) << batch.err;
    EXPECT_TRUE(contains(batch.err, name + ": 5 damaged frames in 3 stretches")) << batch.err;
    EXPECT_TRUE(contains(batch.err, "64 of 64 pictures written")) << batch.err;
    EXPECT_TRUE(contains(batch.err, "5 damaged frames salvaged")) << batch.err;

    const Outcome verbose = dvstill("batch --format bmp " + shellQuote(path) +
                                    " --verbose --output-dir " + shellQuote(dir.file("verbose")));
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(test::linesWith(verbose.err, "warning: "), 5) << verbose.err;
    for (int frame : damaged) {
        EXPECT_TRUE(contains(verbose.err, name + " frame " + std::to_string(frame) + " is damaged"))
            << verbose.err;
    }

    // The index tells the same stretches of what it only looked at.
    const Outcome index =
        dvstill("--maps " + shellQuote(test::mapDir()) + " index " + shellQuote(path) +
                " --quiet --output-dir " + shellQuote(dir.file("index")));
    ASSERT_EQ(index.status, 0) << index.err;
    EXPECT_EQ(test::linesWith(index.err, "warning: "), 4) << index.err;
    EXPECT_TRUE(contains(index.err, ": 3 of 4 frames damaged, ")) << index.err;
    EXPECT_FALSE(contains(index.err, "concealed")) << index.err;

    const Outcome json = dvstill("info --frames --json " + shellQuote(path));
    ASSERT_EQ(json.status, 0) << json.err;
    expectJson(json.out,
               "assert [i for i, x in enumerate(d['frames']) if not x['complete']] == "
               "[2, 30, 31, 33, 60], d['frames']\n");
}

TEST(DvstillInfo, CountsWhatEachFrameLostAndWhereItIsConcealedFrom) {
    TempDir dir;
    writeBytes(dir.file("noisy.dv"), noiseInFrame4(readBytes(fixturePath("pan625.dv"))));
    const Outcome text = dvstill("info --frames " + shellQuote(dir.file("noisy.dv")));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "frames:       8\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "damaged:      1 frames, ")) << text.out;
    EXPECT_TRUE(contains(text.out, "macroblocks concealed from frame 3")) << text.out;
    const Outcome json = dvstill("info --frames --json " + shellQuote(dir.file("noisy.dv")));
    ASSERT_EQ(json.status, 0) << json.err;
    expectJson(json.out,
               "f = d['frames']\n"
               "assert d['frameCount'] == 8 and len(f) == 8, d\n"
               "assert [x['complete'] for x in f] == [True] * 4 + [False] + [True] * 3, f\n"
               "assert f[4]['blocksExpected'] == 1800 and 400 <= f[4]['blocksLost'] < 1800\n"
               "assert 0 < f[4]['macroblocksLost'] <= f[4]['blocksLost']\n"
               "assert f[4]['macroblocksConcealed'] == f[4]['macroblocksLost']\n"
               "assert f[4]['concealedFrom'] == 3 and f[3]['concealedFrom'] is None\n"
               "assert all(x['blocksLost'] == 0 for x in f if x['complete'])\n"
               "s = d['summary']\n"
               "assert s['damagedFrames'] == 1 and s['blocksLost'] == f[4]['blocksLost']\n");
}

// --- timecode and recording time --------------------------------------------------

TEST(DvstillInfo, TellsTimecodesAndRecordingTimesPerFrameAndInSum) {
    TempDir dir;
    struct Case {
        const char* fixture;
        std::vector<std::string> lines;
        std::string assertions;
    };
    const std::vector<Case> cases = {
        {"packs625.dv",
         {"frame 0: offset 0, complete, 625 lines, 4:3, source-control pack found, 0 of 1620 "
          "video DIF blocks with non-zero STA, timecode 01:02:03:04, recorded 2001-07-04 "
          "10:20:30\n",
          "frame 2: offset 288000, complete", "timecode 01:02:03:06, recorded",
          "timecode:     01:02:03:04 to 01:02:03:06\n",
          "recorded:     2001-07-04 10:20:30 to 2001-07-04 10:20:30 (0:00:00)\n",
          "dropped:      0 frames, 0 repeated\n",
          "recordings:   1\n  1: frames 0-2, 0:00:00.03 (3 frames), timecode 01:02:03:04 to "
          "01:02:03:06, recorded 2001-07-04 10:20:30 to 2001-07-04 10:20:30, 0 damaged, 625 "
          "lines 4:3\n"},
         "f = d['frames']\n"
         "assert [x['timecode'] for x in f] == ['01:02:03:04', '01:02:03:05', '01:02:03:06']\n"
         "assert all(x['timecodeState'] == 'valid' for x in f)\n"
         "assert all(x['recorded'] == '2001-07-04 10:20:30' for x in f)\n"
         "s = d['summary']\n"
         "assert s['firstTimecode'] == '01:02:03:04' and s['lastTimecode'] == '01:02:03:06'\n"
         "assert s['recordingStart'] == s['recordingEnd'] == '2001-07-04 10:20:30'\n"
         "assert s['recordingSeconds'] == 0 and s['recordingBreaks'] == 0\n"},
        {"packs525.dv",
         {"timecode 00:00:59;28, recorded 1999-12-31 23:59:58\n",
          "timecode:     00:00:59;28 to 00:01:00;02\n"},
         "f = d['frames']\n"
         "assert [x['timecode'] for x in f] == ['00:00:59;28', '00:00:59;29', '00:01:00;02']\n"
         "assert d['summary']['recordingBreaks'] == 0, d['summary']\n"
         "assert not any(x['recordingBreak'] for x in f)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Outcome text = dvstill("info --frames " + shellQuote(fixturePath(c.fixture)));
        ASSERT_EQ(text.status, 0) << text.err;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(contains(text.out, line)) << line << "\nin:\n" << text.out;
        }
        const Outcome json = dvstill("info --frames --json " + shellQuote(fixturePath(c.fixture)));
        ASSERT_EQ(json.status, 0) << json.err;
        expectJson(json.out, c.assertions);
    }
}

TEST(DvstillInfo, CountsRecordingBreaks) {
    TempDir dir;
    // By default a stream gets its summary alone.
    const Outcome summary = dvstill("info " + shellQuote(fixturePath("packs625.dv")));
    EXPECT_FALSE(contains(summary.out, "frame 0:")) << summary.out;
    EXPECT_TRUE(contains(summary.out, "recordings:   1\n")) << summary.out;
    const Outcome summaryJson = dvstill("info --json " + shellQuote(fixturePath("packs625.dv")));
    expectJson(summaryJson.out, "assert 'frames' not in d and d['frameCount'] == 3, d\n");

    // Three frames of one recording, then the three frames again: the
    // timecode goes back at frame 3.
    Bytes twice = readBytes(fixturePath("packs625.dv"));
    const Bytes again = twice;
    twice.insert(twice.end(), again.begin(), again.end());
    writeBytes(dir.file("twice.dv"), twice);
    const Outcome json = dvstill("info --frames --json " + shellQuote(dir.file("twice.dv")));
    ASSERT_EQ(json.status, 0) << json.err;
    expectJson(
        json.out,
        "f = d['frames']\n"
        "assert [x['recordingBreak'] for x in f] == [False] * 3 + [True] + [False] * 2\n"
        "s = d['summary']\n"
        "assert s['recordingBreaks'] == 1, s\n"
        "assert s['firstTimecode'] == '01:02:03:04' and s['lastTimecode'] == '01:02:03:06'\n");
    const Outcome text = dvstill("info --frames " + shellQuote(dir.file("twice.dv")));
    EXPECT_TRUE(contains(text.out, "frame 3: offset 432000, complete")) << text.out;
    EXPECT_TRUE(contains(text.out,
                         "timecode 01:02:03:04, recorded 2001-07-04 10:20:30, after a "
                         "recording break\n"))
        << text.out;
    EXPECT_TRUE(contains(text.out,
                         "recordings:   2\n"
                         "  1: frames 0-2, 0:00:00.03 (3 frames), timecode 01:02:03:04 to "
                         "01:02:03:06, recorded 2001-07-04 10:20:30 to 2001-07-04 10:20:30, 0 "
                         "damaged, 625 lines 4:3\n"
                         "  2: frames 3-5, 0:00:00.03 (3 frames), timecode 01:02:03:04 to "))
        << text.out;
}

// Within a recording, a capture that lost a frame skips its timecode, and
// one that wrote a frame twice repeats it: neither starts a recording. A
// jump of more than a second does.
TEST(DvstillInfo, DroppedAndRepeatedFramesAreNoRecordingBreaks) {
    TempDir dir;
    const Bytes tape = runningTape(100);
    Bytes dropped = tape;  // frames 20 and 21 lost
    dropped.erase(dropped.begin() + 20 * kFrame625, dropped.begin() + 22 * kFrame625);
    Bytes repeated = tape;  // frame 30 twice
    repeated.insert(repeated.begin() + 31 * kFrame625, tape.begin() + 30 * kFrame625,
                    tape.begin() + 31 * kFrame625);
    Bytes jumped = tape;  // 40 frames gone: another recording
    jumped.erase(jumped.begin() + 50 * kFrame625, jumped.begin() + 90 * kFrame625);
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<std::string> lines;
        std::string assertions;
    };
    const std::vector<Case> cases = {
        {"dropped",
         dropped,
         {"frame 20: offset 2880000, complete",
          "timecode 00:00:00:22, recorded 2070-01-01 "
          "00:00:00, after 2 dropped frames\n",
          "dropped:      2 frames, 0 repeated\n", "recordings:   1\n",
          "  1: frames 0-97, 0:00:03.23 (98 frames), timecode 00:00:00:00 to 00:00:03:24, "
          "recorded 2070-01-01 00:00:00 to 2070-01-01 00:00:00, 0 damaged, 2 dropped, 625 lines "
          "4:3\n"},
         "f = d['frames']\n"
         "assert [x['droppedBefore'] for x in f if x['droppedBefore']] == [2]\n"
         "assert f[20]['droppedBefore'] == 2 and not any(x['recordingBreak'] for x in f)\n"
         "s = d['summary']\n"
         "assert s['droppedFrames'] == 2 and s['recordingBreaks'] == 0, s\n"
         "assert len(s['recordings']) == 1 and s['recordings'][0]['length'] == '0:00:03.23'\n"},
        {"repeated",
         repeated,
         {"timecode 00:00:01:05, recorded 2070-01-01 00:00:00, a repeated frame\n",
          "dropped:      0 frames, 1 repeated\n", "recordings:   1\n"},
         "f = d['frames']\n"
         "assert [i for i, x in enumerate(f) if x['repeated']] == [31]\n"
         "assert d['summary']['repeatedFrames'] == 1 and d['summary']['recordingBreaks'] == 0\n"},
        {"jumped",
         jumped,
         {"timecode 00:00:03:15, recorded 2070-01-01 00:00:00, after a recording break\n",
          "recordings:   2\n", "  2: frames 50-59, 0:00:00.10 (10 frames), timecode 00:00:03:15"},
         "s = d['summary']\n"
         "assert [r['frames'] for r in s['recordings']] == [50, 10], s\n"
         "assert s['recordings'][1]['firstTimecode'] == '00:00:03:15'\n"
         "assert s['droppedFrames'] == 0 and s['recordingBreaks'] == 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = dir.file(std::string(c.name) + ".dv");
        writeBytes(stream, c.stream);
        const Outcome text = dvstill("info --frames " + shellQuote(stream));
        ASSERT_EQ(text.status, 0) << text.err;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(contains(text.out, line)) << line << "\nin:\n" << text.out;
        }
        const Outcome json = dvstill("info --frames --json " + shellQuote(stream));
        ASSERT_EQ(json.status, 0) << json.err;
        expectJson(json.out, c.assertions);
    }
}

// --- choosing frames ---------------------------------------------------------------

TEST(DvstillChoosing, ByTimecodeOrRecordingTimeTakesTheFrameOfThatIndex) {
    TempDir dir;
    struct Case {
        const char* fixture;
        std::string option;
        int frame;
    };
    const std::vector<Case> cases = {
        {"packs625.dv", "--timecode 01:02:03:05", 1},
        {"packs625.dv", "--timecode 01:02:03:06", 2},
        {"packs525.dv", "--timecode '00:00:59;29'", 1},
        {"packs525.dv", "--timecode '00:01:00;02'", 2},
        {"packs625.dv", "--at '2001-07-04 10:20:30'", 0},
        {"packs625.dv", "--at '2001-07-04 10:00:00'", 0},
        {"packs525.dv", "--at '1999-12-31T23:59:58'", 0},
        // A date alone: the first frame of that day or later.
        {"packs625.dv", "--at 2001-07-04", 0},
        {"packs625.dv", "--at 2001-07-01", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string source = shellQuote(fixturePath(c.fixture));
        for (const char* command : {"convert", "wrap", "thumb"}) {
            SCOPED_TRACE(command);
            const Outcome by = dvstill(std::string(command) + " " + source + " " +
                                       shellQuote(dir.file("by")) + " " + c.option);
            ASSERT_EQ(by.status, 0) << by.err;
            const Outcome index =
                dvstill(std::string(command) + " " + source + " " + shellQuote(dir.file("index")) +
                        " --frame " + std::to_string(c.frame));
            ASSERT_EQ(index.status, 0) << index.err;
            EXPECT_EQ(readBytes(dir.file("by")), readBytes(dir.file("index")));
        }
    }
    // The frames differ, so the comparisons above tell frames apart.
    ASSERT_EQ(dvstill("wrap " + shellQuote(fixturePath("packs625.dv")) + " " +
                      shellQuote(dir.file("a")) + " --frame 1")
                  .status,
              0);
    ASSERT_EQ(dvstill("wrap " + shellQuote(fixturePath("packs625.dv")) + " " +
                      shellQuote(dir.file("b")) + " --frame 2")
                  .status,
              0);
    EXPECT_NE(readBytes(dir.file("a")), readBytes(dir.file("b")));
}

TEST(DvstillChoosing, WhatCannotBeFoundOrReadIsSaid) {
    TempDir dir;
    const std::string packs = shellQuote(fixturePath("packs625.dv"));
    const std::string out = shellQuote(dir.file("x.bmp"));
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"convert " + packs + " " + out + " --timecode 01:02:03:07", 1,
         "no frame of its 3 has timecode 01:02:03:07"},
        {"convert " + packs + " " + out + " --at '2001-07-04 10:20:31'", 1,
         "no frame of its 3 was recorded at 2001-07-04 10:20:31 or later"},
        {"convert " + packs + " " + out + " --at 2001-07-05", 1,
         "no frame of its 3 was recorded at 2001-07-05 or later"},
        {"convert " + packs + " " + out + " --at 2001-07", 2,
         "is not a recording time YYYY-MM-DD HH:MM:SS or a date YYYY-MM-DD"},
        {"batch --format bmp " + packs + " --output-dir " + shellQuote(dir.file("o")) +
             " --frames 2001-07-05",
         1, "no frame of its 3 was recorded at 2001-07-05"},
        {"convert " + packs + " " + out + " --timecode 1:2:3", 2, "--timecode: '1:2:3' is not a"},
        {"convert " + packs + " " + out + " --timecode 01:02:03:30", 2, "is not a timecode"},
        {"convert " + packs + " " + out + " --at '2001-02-30 10:00:00'", 2,
         "is not a recording time"},
        {"convert " + packs + " " + out + " --frame 1 --timecode 01:02:03:05", 2, "excludes"},
        {"convert " + shellQuote(fixturePath("dv625.dvf")) + " " + out + " --timecode 01:02:03:05",
         2, "a single picture"},
        {"batch --format bmp " + packs + " --output-dir " + shellQuote(dir.file("o")) +
             " --frames 00:00:00:00",
         1, "no frame of its 3 has timecode 00:00:00:00"},
        {"batch --format bmp " + packs + " --output-dir " + shellQuote(dir.file("o")) +
             " --frames 01:02:03:09-01:02:03:20",
         1, "no frame of its 3 has a timecode from 01:02:03:09 to 01:02:03:20"},
        {"batch --format bmp " + packs + " --output-dir " + shellQuote(dir.file("o")) +
             " --frames 01:02:03:09-01:02:03:02",
         2, "--frames: '01:02:03:09-01:02:03:02' is not"},
        {"batch --format bmp " + packs + " --output-dir " + shellQuote(dir.file("o")) +
             " --frames 3-01:02:03:02",
         2, "is not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome run = dvstill(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir.file("x.bmp")));
    EXPECT_TRUE(filesIn(dir.file("o")).empty());
}

TEST(DvstillChoosing, BatchTakesRangesOfTimecodesAndRecordingTimes) {
    TempDir dir;
    // packs625 twice: timecodes 01:02:03:04-06, then the same again.
    Bytes twice = readBytes(fixturePath("packs625.dv"));
    const Bytes again = twice;
    twice.insert(twice.end(), again.begin(), again.end());
    writeBytes(dir.file("twice.dv"), twice);
    struct Case {
        std::string frames;
        std::vector<int> taken;
    };
    const std::vector<Case> cases = {
        {"01:02:03:05-01:02:03:06", {1, 2, 4, 5}},
        {"01:02:03:05", {1, 4}},
        {"01:00:00:00-01:02:03:04", {0, 3}},
        {"'2001-07-04 10:20:30'", {0, 1, 2, 3, 4, 5}},
        {"'2001-07-04 10:20:30-2001-07-04 10:21:00'", {0, 1, 2, 3, 4, 5}},
        // A date alone is the whole day, as one point or either end.
        {"2001-07-04", {0, 1, 2, 3, 4, 5}},
        {"2001-07-01-2001-07-04", {0, 1, 2, 3, 4, 5}},
        {"'2001-07-01-2001-07-04 10:20:30'", {0, 1, 2, 3, 4, 5}},
        {"1-4", {1, 2, 3, 4}},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::string out = dir.file("o" + std::to_string(folder++));
        const Outcome run = dvstill("batch --format bmp " + shellQuote(dir.file("twice.dv")) +
                                    " --frames " + c.frames + " --output-dir " + shellQuote(out));
        ASSERT_EQ(run.status, 0) << run.err;
        std::set<std::string> expected;
        for (int frame : c.taken) {
            expected.insert(frameName("twice", frame));
        }
        EXPECT_EQ(filesIn(out), expected);
    }
}

// --list: a line per picture of what it shows, in the order of the batch,
// kept pictures (--no-clobber) included.
TEST(DvstillBatchList, TellsEachPictureItsFrameAndPacks) {
    TempDir dir;
    const Bytes moving = readBytes(fixturePath("moving525.dv"));
    writeBytes(dir.file("cut.dv"), Bytes(moving.begin(), moving.begin() + 2 * 120000 + 700));
    const std::string packs = fixturePath("packs625.dv");
    const std::string out = dir.file("out");
    const std::string batch = "batch " + shellQuote(packs) + " " + shellQuote(dir.file("cut.dv")) +
                              " --jobs 3 --output-dir " + shellQuote(out);

    Outcome run = dvstill(batch + " --quality exact --list " + shellQuote(dir.file("list.csv")));
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes csvBytes = readBytes(dir.file("list.csv"));
    const std::string csv(csvBytes.begin(), csvBytes.end());
    const std::string expected =
        "picture,status,source,frame,timecode,recorded,damage,siting\r\n" + out +
        "/packs625-000000.png,written," + packs + ",0,01:02:03:04,2001-07-04 10:20:30,,exact\r\n" +
        out + "/packs625-000001.png,written," + packs +
        ",1,01:02:03:05,2001-07-04 10:20:30,,exact\r\n" + out + "/packs625-000002.png,written," +
        packs + ",2,01:02:03:06,2001-07-04 10:20:30,,exact\r\n" + out + "/cut-000000.png,written," +
        dir.file("cut.dv") + ",0,";
    EXPECT_EQ(csv.compare(0, expected.size(), expected), 0) << csv;
    // The frame cut short says what it lost.
    EXPECT_TRUE(contains(csv, "/cut-000002.png,written," + dir.file("cut.dv") + ",2,")) << csv;
    EXPECT_TRUE(
        contains(csv, "is truncated: the stream ends after 700 of the frame's 120000 bytes"))
        << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 7) << csv;

    run =
        dvstill(batch + " --no-clobber --quality high --list " + shellQuote(dir.file("list.json")));
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes json = readBytes(dir.file("list.json"));
    expectJson(std::string(json.begin(), json.end()),
               "assert len(d) == 6, d\n"
               "assert all(e['status'] == 'skipped' for e in d), d\n"
               "assert all(e['siting'] in ('dv', 'centred', 'field-centred') for e in d), d\n"
               "assert [e['frame'] for e in d] == [0, 1, 2, 0, 1, 2], d\n"
               "assert d[1]['timecode'] == '01:02:03:05' and d[1]['damage'] is None, d\n"
               "assert d[1]['recorded'] == '2001-07-04 10:20:30', d\n"
               "assert 'truncated' in d[5]['damage'], d\n");

    run = dvstill(batch + " --list " + shellQuote(dir.file("list.txt")));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "the list is FILE.csv or FILE.json")) << run.err;
    EXPECT_FALSE(fs::exists(dir.file("list.txt")));
}

// A stream cut off, even inside its first DIF sequence, is DV still: info
// tells the frame it ends inside, the whole frames before it and the packs
// of what is left; convert makes the whole frames, and the cut one from
// what it holds, with a warning. Fewer than the six blocks that carry the
// packs are not DV.
TEST(DvstillInfo, ATruncatedStreamTellsWhatItHolds) {
    TempDir dir;
    const Bytes packs = readBytes(fixturePath("packs625.dv"));
    struct Case {
        size_t bytes;
        std::string truncated;  // the line of info
        std::string json;       // assertions on its summary
    };
    const std::vector<Case> cases = {
        {500,
         "truncated:    frame 0: the stream ends after 500 of the frame's 144000 bytes; 0 whole "
         "frames\n",
         "assert s['wholeFrames'] == 0 and s['truncated']['frame'] == 0, s\n"},
        {5000,
         "truncated:    frame 0: the stream ends after 5000 of the frame's 144000 bytes; 0 whole "
         "frames\n",
         "assert s['wholeFrames'] == 0 and s['truncated']['frame'] == 0, s\n"},
        {kFrame625 + 30000,
         "truncated:    frame 1: the stream ends after 30000 of the frame's 144000 bytes; 1 whole "
         "frame\n",
         "assert s['wholeFrames'] == 1 and s['truncated']['frame'] == 1, s\n"
         "assert s['lastTimecode'] == '01:02:03:05', s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string path = dir.file("cut.dv");
        writeBytes(path, Bytes(packs.begin(), packs.begin() + static_cast<long>(c.bytes)));
        const Outcome info = dvstill("info " + shellQuote(path));
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(contains(info.out, c.truncated)) << info.out;
        EXPECT_TRUE(contains(info.out, "timecode:     01:02:03:04")) << info.out;
        EXPECT_TRUE(contains(info.out, "recorded:     2001-07-04 10:20:30")) << info.out;
        const Outcome json = dvstill("info --json " + shellQuote(path));
        ASSERT_EQ(json.status, 0) << json.err;
        expectJson(json.out, "s = d['summary']\n" + c.json);
        const Outcome convert = dvstill("convert " + shellQuote(path) + " " +
                                        shellQuote(dir.file("cut.bmp")) + " --quality exact");
        EXPECT_EQ(convert.status, 0) << convert.err;
        EXPECT_EQ(contains(convert.err, "frame 0 is truncated"), c.bytes < kFrame625)
            << convert.err;
    }
    // The whole frame of the longest converts as it does from the whole stream.
    writeBytes(dir.file("whole.dv"), packs);
    ASSERT_EQ(dvstill("convert " + shellQuote(dir.file("whole.dv")) + " " +
                      shellQuote(dir.file("whole.bmp")) + " --quality exact")
                  .status,
              0);
    EXPECT_EQ(readBytes(dir.file("cut.bmp")), readBytes(dir.file("whole.bmp")));
    // Five blocks: no packs to read.
    writeBytes(dir.file("five.dv"), Bytes(packs.begin(), packs.begin() + 400));
    const Outcome five = dvstill("info " + shellQuote(dir.file("five.dv")));
    EXPECT_EQ(five.status, 1);
    EXPECT_TRUE(contains(five.err, "not DV video")) << five.err;
}

// --- far frames of long streams --------------------------------------------------

// convert --frame N and batch --frames N make the same picture of frame N
// (the same frame, sought in both, and the same siting, surveyed from it),
// with frames dropped, inserted, cut, restarted and damaged before it.
TEST(DvstillFarFrames, SeekingGivesTheFrameAWalkGives) {
    TempDir dir;
    const Bytes tape = runningTape(60);
    struct Case {
        const char* name;
        Bytes stream;
    };
    Bytes dropped = tape;  // frame 20 lost in capture: the timecode jumps
    dropped.erase(dropped.begin() + 20 * kFrame625, dropped.begin() + 21 * kFrame625);
    Bytes inserted = tape;  // bytes that are no DIF block before frame 30
    inserted.insert(inserted.begin() + 30 * kFrame625, 700, 0x00);
    Bytes cut = tape;  // half of frame 10 lost
    cut.erase(cut.begin() + 10 * kFrame625, cut.begin() + 10 * kFrame625 + kFrame625 / 2);
    Bytes restarted = tape;  // a second recording from 00:00:00:00 at frame 25
    std::copy(tape.begin(), tape.begin() + 35 * kFrame625, restarted.begin() + 25 * kFrame625);
    Bytes damagedPair = tape;  // frames 44 and 45 lose blocks in place
    for (size_t frame : {44, 45}) {
        std::fill_n(damagedPair.begin() + static_cast<long>(frame * kFrame625 + 200 * 80), 80,
                    0xFF);
    }
    const std::vector<Case> cases = {{"running", tape},        {"dropped", dropped},
                                     {"inserted", inserted},   {"cut", cut},
                                     {"restarted", restarted}, {"damagedPair", damagedPair}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = dir.file(std::string(c.name) + ".dv");
        writeBytes(stream, c.stream);
        for (int frame : {45, 55}) {
            SCOPED_TRACE(frame);
            const std::string picture = dir.file("convert.bmp");
            const Outcome convert =
                dvstill("convert " + shellQuote(stream) + " " + shellQuote(picture) + " --frame " +
                        std::to_string(frame));
            ASSERT_EQ(convert.status, 0) << convert.err;
            const std::string out =
                dir.file(std::string("batch-") + c.name + std::to_string(frame));
            const Outcome batch =
                dvstill("batch " + shellQuote(stream) + " --format bmp --frames " +
                        std::to_string(frame) + " --output-dir " + shellQuote(out));
            ASSERT_EQ(batch.status, 0) << batch.err;
            const std::set<std::string> written = filesIn(out);
            ASSERT_EQ(written.size(), 1u);
            EXPECT_EQ(readBytes(picture), readBytes(out + "/" + *written.begin()));
        }
    }
    // Past the end, the length is the walk's.
    writeBytes(dir.file("running.dv"), tape);
    const Outcome past = dvstill("convert " + shellQuote(dir.file("running.dv")) + " " +
                                 shellQuote(dir.file("x.bmp")) + " --frame 60");
    EXPECT_EQ(past.status, 1);
    EXPECT_TRUE(contains(past.err, "has 60 frames (0:00:02.10): there is no frame 60")) << past.err;
}

// The number of the first frame whose line in `info --frames` holds `text`;
// -1 when none.
int firstFrameWith(const std::string& info, const std::string& text) {
    std::istringstream lines(info);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("frame ", 0) == 0 && contains(line, text)) {
            return std::stoi(line.substr(6));
        }
    }
    return -1;
}

// --timecode, --at and the ranges of batch seek on a raw file; the frames
// are those a reading from the start (batch of every frame) finds, also
// after a dropped frame, inserted bytes and a restarted recording, whose
// timecode and clock start again from 0: a timecode it repeats is the
// first recording's, a range of timecodes takes the frames of both.
TEST(DvstillFarFrames, TimecodesTimesAndRangesGiveTheFramesAWalkGives) {
    TempDir dir;
    const Bytes tape = runningTape(60, true);
    Bytes dropped = tape;
    dropped.erase(dropped.begin() + 20 * kFrame625, dropped.begin() + 21 * kFrame625);
    Bytes inserted = tape;
    inserted.insert(inserted.begin() + 30 * kFrame625, 700, 0x00);
    Bytes restarted = tape;
    std::copy(tape.begin(), tape.begin() + 35 * kFrame625, restarted.begin() + 25 * kFrame625);
    Bytes damaged = tape;  // frames 44 and 45 lose blocks in place
    for (size_t frame : {44, 45}) {
        std::fill_n(damaged.begin() + static_cast<long>(frame * kFrame625 + 200 * 80), 80, 0xFF);
    }
    struct Case {
        const char* name;
        Bytes stream;
        std::set<int> range;  // the frames of timecodes 00:00:00:10 to 00:00:00:12
    };
    const std::vector<Case> cases = {{"running", tape, {10, 11, 12}},
                                     {"dropped", dropped, {10, 11, 12}},
                                     {"inserted", inserted, {10, 11, 12}},
                                     {"restarted", restarted, {10, 11, 12, 35, 36, 37}},
                                     {"damaged", damaged, {10, 11, 12}}};
    const std::string exact = " --quality exact --format bmp";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = dir.file(std::string(c.name) + ".dv");
        writeBytes(stream, c.stream);
        const std::string walk = dir.file(std::string("walk-") + c.name);
        ASSERT_EQ(
            dvstill("batch " + shellQuote(stream) + exact + " --output-dir " + shellQuote(walk))
                .status,
            0);
        const Outcome info = dvstill("info " + shellQuote(stream) + " --frames");
        ASSERT_EQ(info.status, 0) << info.err;
        struct Point {
            std::string option;
            std::string reading;  // in info's line of the frame
        };
        for (const Point& point :
             {Point{"--timecode 00:00:01:05", "timecode 00:00:01:05,"},
              Point{"--at '2070-01-01 00:00:01'", "recorded 2070-01-01 00:00:01"},
              Point{"--frame 50", "frame 50:"}, Point{"--frame 45", "frame 45:"}}) {
            SCOPED_TRACE(point.option);
            const int frame = firstFrameWith(info.out, point.reading);
            ASSERT_GE(frame, 0) << info.out;
            const std::string picture = dir.file("convert.bmp");
            const Outcome convert = dvstill("convert " + shellQuote(stream) + " " +
                                            shellQuote(picture) + " " + point.option + exact);
            ASSERT_EQ(convert.status, 0) << convert.err;
            EXPECT_EQ(readBytes(picture), readBytes(walk + "/" + frameName(c.name, frame)));
        }
        const std::string out = dir.file(std::string("range-") + c.name);
        const Outcome range =
            dvstill("batch " + shellQuote(stream) + exact +
                    " --frames 00:00:00:10-00:00:00:12 --output-dir " + shellQuote(out));
        ASSERT_EQ(range.status, 0) << range.err;
        std::set<std::string> expected;
        for (int frame : c.range) {
            expected.insert(frameName(c.name, frame));
        }
        ASSERT_EQ(filesIn(out), expected);
        for (const std::string& name : expected) {
            EXPECT_EQ(readBytes(out + "/" + name), readBytes(walk + "/" + name)) << name;
        }
    }
    // A timecode no frame has: the stream's length, as a reading gives it.
    const Outcome none = dvstill("convert " + shellQuote(dir.file("restarted.dv")) + " " +
                                 shellQuote(dir.file("x.bmp")) + " --timecode 00:00:05:00");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(contains(none.err, "no frame of its 60 has timecode 00:00:05:00")) << none.err;
}

// The reads of the stream (strace counts them): a few more for a far frame
// than for a near one, however many frames lie before it, by number,
// timecode or recording time, for convert at the default quality (whose
// siting is surveyed from the frame) and for a batch range.
TEST(DvstillFarFrames, AFarFrameTakesAHandfulOfReads) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    TempDir dir;
    writeBytes(dir.file("tape.dv"), runningTape(300, true));
    const auto reads = [&](const std::string& args) {
        const std::string log = dir.file("strace.log");
        // LeakSanitizer cannot run under ptrace; the other tests look for leaks.
        const Outcome run = test::runCommand(
            "env -u ZEB_DV16_MAPS ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=read,pread64 -o " +
            shellQuote(log) + " " + shellQuote(ZEB_DVSTILL) + " " + args);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string text = test::readText(log);
        size_t count = 0;
        for (const char* call : {" read(", " pread64("}) {
            for (size_t at = text.find(call); at != std::string::npos;
                 at = text.find(call, at + 1)) {
                ++count;
            }
        }
        return count;
    };
    const std::string convert =
        "convert " + shellQuote(dir.file("tape.dv")) + " " + shellQuote(dir.file("f.bmp")) + " ";
    const std::string batch = "batch " + shellQuote(dir.file("tape.dv")) + " --quiet --jobs 1 ";
    struct Case {
        std::string near;
        std::string far;
    };
    const std::vector<Case> cases = {
        {convert + "--frame 2", convert + "--frame 299"},
        {convert + "--timecode 00:00:00:02", convert + "--timecode 00:00:11:24"},
        {convert + "--at '2070-01-01 00:00:00'", convert + "--at '2070-01-01 00:00:11'"},
        {batch + "--frames 2-3 --output-dir " + shellQuote(dir.file("near")),
         batch + "--frames 290-291 --output-dir " + shellQuote(dir.file("far"))},
        // Past its range the reading stops: the tape holds no more of it.
        {batch + "--frames 00:00:00:02-00:00:00:03 --output-dir " + shellQuote(dir.file("tn")),
         batch + "--frames 00:00:04:00-00:00:04:01 --output-dir " + shellQuote(dir.file("tf"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.far);
        const size_t near = reads(c.near);
        const size_t far = reads(c.far);
        EXPECT_LT(far, near + 30) << "near " << near << ", far " << far;
        // Reading the tape's first five seconds alone takes over 200.
        EXPECT_LT(far, 80u) << "near " << near << ", far " << far;
    }
    EXPECT_LT(reads(convert + "--frame 299 --quality exact"), 60u);
}

// --- split ------------------------------------------------------------------------

// One raw DV file per recording, its frames byte for byte, named from the
// recording's date and time; a frame dropped in capture starts none.
TEST(DvstillSplit, OneFilePerRecording) {
    TempDir dir;
    const Bytes packs = readBytes(fixturePath("packs625.dv"));
    Bytes twice = packs;
    twice.insert(twice.end(), packs.begin(), packs.end());
    writeBytes(dir.file("twice.dv"), twice);
    const std::string out = dir.file("out");
    Outcome run =
        dvstill("split " + shellQuote(dir.file("twice.dv")) + " --output-dir " + shellQuote(out));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(filesIn(out),
              (std::set<std::string>{"2001-07-04_10-20-30.dv", "2001-07-04_10-20-30-2.dv"}));
    EXPECT_EQ(readBytes(out + "/2001-07-04_10-20-30.dv"), packs);
    EXPECT_EQ(readBytes(out + "/2001-07-04_10-20-30-2.dv"), packs);
    EXPECT_TRUE(contains(run.out, out + "/2001-07-04_10-20-30-2.dv: frames 3-5, 0:00:00.03 (3 "
                                        "frames)\n"))
        << run.out;
    // ffmpeg reads each file as DV, every frame of it.
    if (std::system("ffprobe -version >/dev/null 2>&1") == 0) {
        const Outcome probe = test::runCommand(
            "ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of "
            "csv " +
            shellQuote(out + "/2001-07-04_10-20-30-2.dv"));
        EXPECT_EQ(probe.out, "stream,dvvideo,3\n") << probe.err;
    }

    // A tape with frames dropped in capture and no recording date: one file,
    // named by the stream and its first frame, or by --name.
    Bytes dropped = runningTape(40);
    dropped.erase(dropped.begin() + 10 * kFrame625, dropped.begin() + 11 * kFrame625);
    for (size_t at = 0; at < dropped.size(); at += 80) {
        if ((dropped[at] >> 5) == 2) {  // VAUX: no recording date or time
            for (size_t k = 0; k < 15; ++k) {
                uint8_t* pack = dropped.data() + at + 3 + 5 * k;
                if (pack[0] == 0x62 || pack[0] == 0x63) {
                    std::fill_n(pack, 5, 0xFF);
                }
            }
        }
    }
    for (size_t at = 0; at < dropped.size(); at += 80) {
        if ((dropped[at] >> 5) == 1) {  // subcode
            for (size_t k = 0; k < 6; ++k) {
                uint8_t* pack = dropped.data() + at + 3 + 8 * k + 3;
                if (pack[0] == 0x62 || pack[0] == 0x63) {
                    std::fill_n(pack, 5, 0xFF);
                }
            }
        }
    }
    writeBytes(dir.file("tape.dv"), dropped);
    run = dvstill("split " + shellQuote(dir.file("tape.dv")) + " --output-dir " +
                  shellQuote(dir.file("one")));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(filesIn(dir.file("one")), std::set<std::string>{"tape-000000.dv"});
    EXPECT_EQ(readBytes(dir.file("one/tape-000000.dv")), dropped);
    run = dvstill("split " + shellQuote(dir.file("tape.dv")) + " --name 'tc {timecode}' " +
                  "--output-dir " + shellQuote(dir.file("named")) + " --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(filesIn(dir.file("named")), std::set<std::string>{"tc 00-00-00-00.dv"});

    // Run again with --no-clobber, the files are kept; a still is no stream.
    run = dvstill("split " + shellQuote(dir.file("tape.dv")) + " --no-clobber --output-dir " +
                  shellQuote(dir.file("one")));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "the file exists (--no-clobber)")) << run.err;
    run = dvstill("split " + shellQuote(fixturePath("dv625.dvf")) + " --output-dir " +
                  shellQuote(dir.file("still")));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "is a DV still, not a DV stream")) << run.err;
}

// One raw DV file per shot, the shots those of index: the joined index tape's
// seven (recording breaks, a timecode break, picture cuts, an aspect change),
// with a frame of the first recording dropped in capture, which starts none.
// The files hold the tape's frames byte for byte, in order.
TEST(DvstillSplit, OneFilePerShot) {
    TempDir dir;
    Bytes tape = test::indexTape();
    tape.erase(tape.begin() + kFrame625, tape.begin() + 2 * kFrame625);
    writeBytes(dir.file("tape.dv"), tape);
    const std::string out = dir.file("out");
    const Outcome run = dvstill("split " + shellQuote(dir.file("tape.dv")) + " --shots " +
                                "--output-dir " + shellQuote(out));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> shots = {
        "2005-06-01_10-00-00-shot0001.dv", "2005-06-02_14-30-00-shot0002.dv",
        "2005-06-02_14-30-00-shot0003.dv", "tape-000008-shot0004.dv",
        "tape-000011-shot0005.dv",         "2009-03-04_05-06-07-shot0006.dv",
        "2007-08-09_11-12-13-shot0007.dv"};
    EXPECT_EQ(filesIn(out), std::set<std::string>(shots.begin(), shots.end()));
    Bytes joined;
    for (const std::string& shot : shots) {
        const Bytes bytes = readBytes(out + "/" + shot);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(joined, tape);
    EXPECT_TRUE(contains(run.out, out + "/2005-06-01_10-00-00-shot0001.dv: frames 0-1, "
                                        "0:00:00.02 (2 frames), shot 1 (first frame)\n"))
        << run.out;
    EXPECT_TRUE(contains(run.out, out + "/tape-000008-shot0004.dv: frames 8-10, 0:00:00.03 (3 "
                                        "frames), shot 4 (picture cut)\n"))
        << run.out;
    if (std::system("ffprobe -version >/dev/null 2>&1") == 0) {
        const Outcome probe = test::runCommand(
            "ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of "
            "csv " +
            shellQuote(out + "/2009-03-04_05-06-07-shot0006.dv"));
        EXPECT_EQ(probe.out, "stream,dvvideo,6\n") << probe.err;
    }
}

// Transitions made with ffmpeg from two photographs (Garden as input 0,
// Storm as input 1), 625 lines with a camera's grain that changes every
// frame: a fade-in from black is no shot, the cut after it is; a cut on the
// last frame, which the scan holds back to the end, gives that frame a file
// of its own.
struct SplitTransition {
    const char* name;
    const char* filter;          // an ffmpeg filter graph over [0] and [1] ending in [out]
    std::vector<size_t> frames;  // of each file, in order
};

void PrintTo(const SplitTransition& c, std::ostream* os) {
    *os << c.name;
}

class SplitTransitions : public ::testing::TestWithParam<SplitTransition> {};

TEST_P(SplitTransitions, GiveAFilePerShot) {
    const SplitTransition& c = GetParam();
    const std::string photos = "/usr/share/backgrounds/mate/nature/";
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 ||
        std::system(("test -r " + photos + "Garden.jpg -a -r " + photos + "Storm.jpg").c_str()) !=
            0) {
        GTEST_SKIP() << "needs ffmpeg and mate-backgrounds' photographs";
    }
    TempDir dir;
    std::string graph = c.filter;
    for (std::string::size_type at; (at = graph.find("{frame}")) != std::string::npos;) {
        graph.replace(at, 7,
                      "scale=720:576:force_original_aspect_ratio=increase,crop=720:576,"
                      "setsar=16/15,format=yuv420p,noise=alls=5:allf=t");
    }
    const Outcome made = test::runCommand(
        "ffmpeg -hide_banner -nostdin -loglevel error -y -loop 1 -framerate 25 -t 2 -i " + photos +
        "Garden.jpg -loop 1 -framerate 25 -t 2 -i " + photos + "Storm.jpg -filter_complex " +
        shellQuote(graph) +
        " -map '[out]' -c:v dvvideo -aspect 4:3 -r 25 "
        "-metadata creation_time=2004-05-06T07:08:09Z -f dv " +
        shellQuote(dir.file("made.dv")));
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome run = dvstill("split " + shellQuote(dir.file("made.dv")) +
                                " --shots --quiet --output-dir " + shellQuote(dir.file("out")));
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> names;
    for (size_t k = 0; k < c.frames.size(); ++k) {
        names.insert("2004-05-06_07-08-09-shot000" + std::to_string(k + 1) + ".dv");
    }
    ASSERT_EQ(filesIn(dir.file("out")), names);
    const Bytes stream = readBytes(dir.file("made.dv"));
    size_t first = 0;
    for (size_t k = 0; k < c.frames.size(); ++k) {
        SCOPED_TRACE("shot " + std::to_string(k + 1));
        const size_t end = first + c.frames[k] * kFrame625;
        ASSERT_LE(end, stream.size());
        EXPECT_EQ(
            readBytes(dir.file("out/2004-05-06_07-08-09-shot000" + std::to_string(k + 1) + ".dv")),
            Bytes(stream.begin() + first, stream.begin() + end));
        first = end;
    }
    EXPECT_EQ(first, stream.size());
}

INSTANTIATE_TEST_SUITE_P(
    Photographs, SplitTransitions,
    ::testing::Values(SplitTransition{"CutAfterAFadeIn",
                                      "[0]{frame},fade=in:0:15,trim=end_frame=20[a];[1]{frame},"
                                      "trim=end_frame=6,setpts=PTS-STARTPTS[b];[a][b]concat[out]",
                                      {20, 6}},
                      SplitTransition{"CutOnTheLastFrame",
                                      "[0]{frame},trim=end_frame=8[a];[1]{frame},trim=end_frame=1,"
                                      "setpts=PTS-STARTPTS[b];[a][b]concat[out]",
                                      {8, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- standard input, FIFOs, signals --------------------------------------------------

TEST(DvstillStreams, StandardInputIsReadAsARawStream) {
    TempDir dir;
    const std::string pan = fixturePath("pan625.dv");
    // The exact picture: at high quality a stream read from a file has its
    // siting judged on the seconds from the still's frame, one from standard
    // input on the frames around each still.
    ASSERT_EQ(dvstill("convert " + shellQuote(pan) + " " + shellQuote(dir.file("file.bmp")) +
                      " --frame 5 --quality exact")
                  .status,
              0);
    const Outcome convert = dvstill(
        "convert - " + shellQuote(dir.file("stdin.bmp")) + " --frame 5 --quality exact", pan);
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_EQ(readBytes(dir.file("stdin.bmp")), readBytes(dir.file("file.bmp")));

    const auto fromFile = batchPictures(pan, dir.file("file"), "--quality exact");
    const Outcome batch = dvstill("batch --format bmp - --quiet --quality exact --output-dir " +
                                      shellQuote(dir.file("stdin")),
                                  pan);
    ASSERT_EQ(batch.status, 0) << batch.err;
    std::set<std::string> names;
    for (int frame = 0; frame < 8; ++frame) {
        names.insert(frameName("stdin", frame));
        EXPECT_EQ(readBytes(dir.file("stdin") + "/" + frameName("stdin", frame)),
                  fromFile[static_cast<size_t>(frame)].second);
    }
    EXPECT_EQ(filesIn(dir.file("stdin")), names);

    const Outcome info = dvstill("info --frames -", pan);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(contains(info.out, "file:         -\n")) << info.out;
    EXPECT_TRUE(contains(info.out, "frames:       8\n")) << info.out;

    const Outcome twice =
        dvstill("batch --format bmp - - --output-dir " + shellQuote(dir.file("twice")), pan);
    EXPECT_EQ(twice.status, 2);
    EXPECT_TRUE(contains(twice.err, "standard input can be read only once")) << twice.err;
}

TEST(DvstillStreams, AMapFileThatIsNoRegularFileIsRefusedNotWaitedOn) {
    TempDir dir;
    const std::string maps = dir.file("maps");
    fs::create_directory(maps);
    ASSERT_EQ(::mkfifo((maps + "/DV_PAL.map").c_str(), 0600), 0);
    fs::copy_file(test::mapDir() + "/DV_NTSC.map", maps + "/DV_NTSC.map");
    const std::string devices = dir.file("devices");
    fs::create_directory(devices);
    fs::create_symlink("/dev/null", devices + "/DV_PAL.map");
    struct Case {
        std::string maps;
        std::string kind;
    };
    for (const Case& c : {Case{maps, "a FIFO"}, Case{devices, "a character device"}}) {
        for (const std::string& args :
             {"convert " + shellQuote(fixturePath("dv625.dvf")) + " " +
                  shellQuote(dir.file("x.bmp")),
              "convert " + shellQuote(fixturePath("pan625.dv")) + " " +
                  shellQuote(dir.file("x.bmp")),
              "batch --format bmp " + shellQuote(fixturePath("pan625.dv")) + " --output-dir " +
                  shellQuote(dir.file("o"))}) {
            SCOPED_TRACE(args);
            const Outcome run = dvstill("--maps " + shellQuote(c.maps) + " " + args);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_TRUE(contains(run.err, "map file " + shellQuote(c.maps + "/DV_PAL.map") +
                                              " is " + c.kind + ", not a regular file"))
                << run.err;
        }
    }
    EXPECT_FALSE(fs::exists(dir.file("x.bmp")));
    EXPECT_TRUE(filesIn(dir.file("o")).empty());
    // The 525-line map beside the FIFO serves.
    EXPECT_EQ(dvstill("--maps " + shellQuote(maps) + " convert " +
                      shellQuote(fixturePath("dv525.dv")) + " " + shellQuote(dir.file("y.bmp")))
                  .status,
              0);
}

// Waits (at most 20 s) until `pid` catches `signal`: a signal sent before the
// tool has set up its handlers would end it the default way, which on a busy
// machine a fixed pause cannot rule out.
void waitUntilCatching(pid_t pid, int signal) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0) {
                const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
                if ((caught >> (signal - 1)) & 1u) {
                    return;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The exit status of `pid`, waiting at most `seconds`; -1 (and the process
// killed) when it does not end in time, -2 when a signal ended it.
int waitFor(pid_t pid, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Writes into a FIFO from a thread: `bytes` once, then again and again while
// `endless`, then waits (the FIFO held open) until stopped.
class FifoWriter {
  public:
    FifoWriter(std::string path, Bytes bytes, bool endless)
        : thread_([this, path, bytes = std::move(bytes), endless]() {
              const int fd = ::open(path.c_str(), O_WRONLY);
              if (fd < 0) {
                  return;
              }
              do {
                  for (size_t at = 0; at < bytes.size() && !stop_;) {
                      const ssize_t wrote = ::write(fd, bytes.data() + at, bytes.size() - at);
                      if (wrote <= 0) {
                          ::close(fd);
                          return;  // the reader is gone
                      }
                      at += static_cast<size_t>(wrote);
                  }
              } while (endless && !stop_);
              while (!stop_) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              ::close(fd);
          }) {}
    ~FifoWriter() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct SignalCase {
    int signal;
    int status;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << (c.signal == SIGINT ? "SIGINT" : "SIGTERM");
}

class DvstillSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DvstillSignals, StopAnEndlessStreamWithThePicturesFinishedIntact) {
    const SignalCase& c = GetParam();
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const std::string fifo = dir.file("tape");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = dir.file("out");
    const pid_t pid =
        test::startDvstill({"batch", "-", "--format", "bmp", "--jobs", "4", "--output-dir", out},
                           fifo, dir.file("err"));
    ASSERT_GT(pid, 0);
    FifoWriter writer(fifo, readBytes(fixturePath("pan625.dv")), true);
    // Until some pictures are there (an endless stream gives more and more).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (filesIn(out).size() < 24 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(filesIn(out).size(), 24u);
    waitUntilCatching(pid, c.signal);
    ::kill(pid, c.signal);
    EXPECT_EQ(waitFor(pid, 30), c.status);
    const Bytes err = readBytes(dir.file("err"));
    EXPECT_TRUE(contains(std::string(err.begin(), err.end()), "interrupted after"));
    // Each picture there is whole, and named as a frame of the stream.
    test::expectOnlyWholePictures(out, "stdin");
}

TEST_P(DvstillSignals, StopAToolWaitingForInput) {
    const SignalCase& c = GetParam();
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const Bytes pan = readBytes(fixturePath("pan625.dv"));
    struct Wait {
        std::vector<std::string> args;
        Bytes given;  // before the stream stalls
    };
    const std::vector<Wait> waits = {
        // While recognising: not a frame yet.
        {{"batch", "-", "--output-dir", dir.file("a")}, Bytes(pan.begin(), pan.begin() + 1000)},
        // While planning: two frames and a half read.
        {{"batch", "-", "--output-dir", dir.file("b")},
         Bytes(pan.begin(), pan.begin() + 2 * kFrame625 + 70000)},
        {{"info", "-"}, Bytes(pan.begin(), pan.begin() + 2 * kFrame625 + 70000)},
        {{"convert", "-", dir.file("x.bmp"), "--frame", "5"},
         Bytes(pan.begin(), pan.begin() + 3 * kFrame625)},
    };
    for (const Wait& wait : waits) {
        SCOPED_TRACE(wait.args[0]);
        const std::string fifo = dir.file("tape");
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const pid_t pid = test::startDvstill(wait.args, fifo, dir.file("err"));
        ASSERT_GT(pid, 0);
        FifoWriter writer(fifo, wait.given, false);
        // At once: whether the tool is still recognising, reading or
        // waiting for more, the signal stops it.
        waitUntilCatching(pid, c.signal);
        ::kill(pid, c.signal);
        EXPECT_EQ(waitFor(pid, 30), c.status);
    }
    EXPECT_FALSE(fs::exists(dir.file("x.bmp")));
}

// A FIFO named as the source that nothing opens for writing: the tool waits
// for its first bytes, and the signal stops the wait as any other; so too
// for a FIFO as the destination that nothing opens for reading.
TEST_P(DvstillSignals, StopAToolWaitingForTheWriterOfAFifo) {
    const SignalCase& c = GetParam();
    TempDir dir;
    const std::string fifo = dir.file("tape");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"convert", fifo, dir.file("x.bmp")},
        {"batch", fifo, "--output-dir", dir.file("b")},
        {"info", fifo},
        {"index", fifo, "--output-dir", dir.file("i")},
        // A FIFO as the destination, which nothing reads.
        {"convert", fixturePath("dv625.dvf"), fifo},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        const pid_t pid = test::startDvstill(args, "/dev/null", dir.file("err"));
        ASSERT_GT(pid, 0);
        waitUntilCatching(pid, c.signal);
        ::kill(pid, c.signal);
        EXPECT_EQ(waitFor(pid, 30), c.status);
        const std::string err = test::readText(dir.file("err"));
        EXPECT_FALSE(contains(err, "Interrupted system call")) << err;
    }
    EXPECT_FALSE(fs::exists(dir.file("x.bmp")));
    EXPECT_FALSE(fs::exists(dir.file("i")));
}

TEST_P(DvstillSignals, StopAnIndexWithAPageOfTheShotsFoundSoFar) {
    const SignalCase& c = GetParam();
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const std::string fifo = dir.file("tape");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = dir.file("index");
    const pid_t pid =
        test::startDvstill({"index", "-", "--stills", "--output-dir", out}, fifo, dir.file("err"));
    ASSERT_GT(pid, 0);
    // The tape again and again: seven shots each time.
    FifoWriter writer(fifo, test::indexTape(), true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (filesIn(out + "/thumbs").size() < 9 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(filesIn(out + "/thumbs").size(), 9u);
    waitUntilCatching(pid, c.signal);
    ::kill(pid, c.signal);
    EXPECT_EQ(waitFor(pid, 30), c.status);
    EXPECT_TRUE(contains(test::readText(dir.file("err")), "interrupted after"));
    // No file half-written, and the page and list of what was found.
    for (const std::string& name : filesIn(out)) {
        EXPECT_NE(name[0], '.') << name;
    }
    const std::string json = test::readText(out + "/shots.json");
    EXPECT_EQ(test::JsonCheck::problem(json), "") << json;
    const std::vector<std::string> shots = test::shotEntries(json);
    EXPECT_GE(shots.size(), 9u);
    const std::string page = test::readText(out + "/index.html");
    for (const std::string& shot : shots) {
        SCOPED_TRACE(shot);
        const std::string number = test::jsonField(shot, "number");
        EXPECT_TRUE(contains(page, "id=\"shot-" + number + "\""));
        const std::string thumbnail = test::jsonField(test::jsonField(shot, "thumbnail"), "file");
        ASSERT_GE(thumbnail.size(), 2u);
        EXPECT_EQ(test::readPng(out + "/" + thumbnail.substr(1, thumbnail.size() - 2)).height, 72);
    }
}

// Bytes that are no DIF block between frames and after the last: every
// command that reads the stream tells how many it passed over and where,
// once; one that stops at its frame tells what it passed over on the way.
TEST(DvstillStreams, EveryCommandTellsTheBytesItSkipped) {
    TempDir dir;
    Bytes stream = test::inserted(readBytes(fixturePath("pan625.dv")), 4 * kFrame625, 5000, 3);
    const Bytes tail = randomBytes(300000, 4);
    stream.insert(stream.end(), tail.begin(), tail.end());
    const std::string path = dir.file("junk.dv");
    writeBytes(path, stream);
    const std::string all = shellQuote(path) +
                            ": 305000 bytes that are no DIF block skipped: 5000 before frame 4 at "
                            "offset 576000, 300000 after the last frame at offset 1157000";
    const std::string onTheWay = shellQuote(path) +
                                 ": 5000 bytes that are no DIF block skipped: 5000 before frame 4 "
                                 "at offset 576000\n";
    struct Case {
        std::string args;
        const std::string& told;
    };
    const Case cases[] = {
        {"info " + shellQuote(path), all},
        {"info --json " + shellQuote(path), all},
        {"batch " + shellQuote(path) + " --output-dir " + shellQuote(dir.file("b")), all},
        {"index " + shellQuote(path) + " --output-dir " + shellQuote(dir.file("i")), all},
        {"convert " + shellQuote(path) + " " + shellQuote(dir.file("x.bmp")) + " --frame 6",
         onTheWay},
        {"wrap " + shellQuote(path) + " " + shellQuote(dir.file("x.dvf")) + " --frame 6", onTheWay},
        {"thumb " + shellQuote(path) + " " + shellQuote(dir.file("x.dc")) + " --frame 6", onTheWay},
        // The choice reads frames 0-7, the conversion again up to the one chosen.
        {"convert " + shellQuote(path) + " " + shellQuote(dir.file("y.bmp")) + " --best 5-7",
         onTheWay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome run = dvstill(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(test::linesWith(run.err, "no DIF block skipped"), 1) << run.err;
        EXPECT_TRUE(contains(run.err, "warning: " + c.told)) << run.err;
    }
}

// A batch whose output folder goes away stops at the first picture it cannot
// write there, and says so once; the pictures written before stay.
TEST(DvstillBatch, StopsWhenItsOutputFolderIsGone) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const std::string fifo = dir.file("tape");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = dir.file("out");
    // The library's own picture, of each frame alone, as soon as it is read.
    const pid_t pid = test::startDvstill(
        {"batch", "-", "--jobs", "1", "--quality", "exact", "--format", "bmp", "--output-dir", out},
        fifo, dir.file("err"));
    ASSERT_GT(pid, 0);
    const Bytes pan = readBytes(fixturePath("pan625.dv"));
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The pan once; the tool may stop reading before its end.
    auto send = [&]() {
        for (size_t at = 0; at < pan.size();) {
            const ssize_t wrote = ::write(fd, pan.data() + at, pan.size() - at);
            if (wrote <= 0) {
                return;
            }
            at += static_cast<size_t>(wrote);
        }
    };
    // Frames 0-5 go to the worker: frame 6 goes once frame 7 is put together,
    // which takes the start of the frame after it.
    send();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (filesIn(out).size() < 6 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(filesIn(out).size(), 6u);
    fs::rename(out, dir.file("moved"));
    send();
    ::close(fd);
    EXPECT_EQ(waitFor(pid, 60), 1);
    const std::string err = test::readText(dir.file("err"));
    EXPECT_EQ(test::linesWith(err, "cannot write"), 1) << err;
    EXPECT_TRUE(contains(err, "cannot write " + shellQuote(out + "/stdin-000006.bmp") +
                                  ": No such file or directory; the output folder " +
                                  shellQuote(out) +
                                  " is gone: the batch stopped after 6 pictures\n"))
        << err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(filesIn(dir.file("moved")).size(), 6u);
    test::expectOnlyWholePictures(dir.file("moved"), "stdin");
}

INSTANTIATE_TEST_SUITE_P(Dvstill, DvstillSignals,
                         ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return info.param.signal == SIGINT ? "Sigint" : "Sigterm";
                         });

}  // namespace
}  // namespace zeb
