// The dvstill tool, run as a program on the committed fixtures: every
// subcommand, its pictures against the library's own, and its messages and
// exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "input/raw_stream.h"
#include "picture/dc_file_maker.h"
#include "pipeline/converter.h"
#include "support/images.h"
#include "support/test_support.h"
#include "tool/tool_support.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::contains;
using test::filesIn;
using test::fixturePath;
using test::readBytes;
using test::shellQuote;
using test::TempDir;
using test::writeBytes;

using Outcome = test::ProgramRun;

// Runs dvstill with `args` (already quoted for the shell) in `folder`, with
// ZEB_DV16_MAPS unset unless `environment` sets it, through `launcher` (a
// command that runs the rest of its command line) when one is given.
Outcome dvstill(const std::string& args, const std::string& folder = "",
                const std::string& environment = "", const std::string& launcher = "") {
    // The environment assignment goes before the launcher, since the shell takes NAME=value only
    // ahead of the command word; the launcher then hands the variable on to the tool it runs. With
    // both arguments empty the prefix is a single blank.
    test::DvstillCall call;
    call.folder = folder;
    call.prefix = environment + " " + launcher;
    return test::dvstill(args, call);
}

// The picture the library itself makes of a DvfFile or DcFile.
Bytes libraryPicture(const std::string& source, int32_t mode) {
    // The reference picture gets a folder of its own, so that reference.bmp does not turn up in
    // the folders whose whole contents the callers compare through filesIn.
    TempDir dir;
    // The library gets its maps straight from mapDir(), so neither ZEB_DV16_MAPS nor --maps, which
    // some tests point at other folders, has a part in the reference.
    Converter converter(test::mapDir());
    const std::string bmp = dir.file("reference.bmp");
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value and so does not compile in a
    // function that returns Bytes. After a failed conversion the test is marked failed and the
    // read below still runs.
    EXPECT_EQ(convertSource(converter, source.c_str(), bmp.c_str(), mode), StatusOk) << source;
    return readBytes(bmp);
}

// The DvfFile of frame `index` of a raw stream.
Bytes wrappedFrame(const std::string& stream, size_t index) {
    // The stream must hold at least four bytes and the whole frame `index`, counted from 0;
    // callers pass frames that the fixture is known to have.
    const Bytes bytes = readBytes(stream);
    // Byte 3 of a frame follows the three ID bytes of its header block, and its top bit is set for
    // 625 lines. The first frame decides for the whole stream: in a 525-line stream frame 2 starts
    // at 2 * 120000 = 240000.
    const size_t frameBytes = (bytes[3] & 0x80) != 0 ? kRawFrameBytes625 : kRawFrameBytes525;
    Bytes dvf;
    EXPECT_EQ(wrapFrame(bytes.data() + index * frameBytes, frameBytes, &dvf), StatusOk);
    return dvf;
}

// The DcFile that the library makes of a complete DvfFile. The tests use it both as an input for
// convert, info and batch and as the expected output of thumb.
Bytes dcFileOf(const Bytes& dvf) {
    Bytes dc;
    EXPECT_EQ(makeDcFile(dvf.data(), dvf.size(), &dc), StatusOk);
    return dc;
}

// The ASSERTs on size and channels end this helper only, not the test that called it; they keep
// two differently shaped pictures from being judged by their pixel bytes.
void expectSamePixels(const test::Image& a, const test::Image& b) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.channels, b.channels);
    // Compared inside EXPECT_TRUE so that a mismatch reports a plain false; EXPECT_EQ would print
    // the contents of both pixel arrays.
    EXPECT_TRUE(a.pixels == b.pixels);
}

// --- help, version and the command line -------------------------------------

TEST(DvstillCommandLine, HelpForTheToolAndEachSubcommand) {
    // Help counts as success: the status is 0 and the text goes to standard output, even for
    // subcommands whose required arguments are absent.
    for (const char* args : {"--help", "convert --help", "batch --help", "info --help",
                             "wrap --help", "thumb --help", "split --help"}) {
        SCOPED_TRACE(args);
        const Outcome run = dvstill(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.out, "Usage")) << run.out;
    }
    // The general help has to name each subcommand, the --maps option that belongs to the tool as
    // a whole, and the meaning of the exit statuses.
    const Outcome help = dvstill("--help");
    for (const char* command :
         {"convert", "batch", "info", "wrap", "thumb", "split", "--maps", "Exit status:"}) {
        EXPECT_TRUE(contains(help.out, command)) << command;
    }
    // An option of one subcommand is looked for in that subcommand's own help.
    EXPECT_TRUE(contains(dvstill("convert --help").out, "--deinterlace"));
}

// The whole output is compared, so a second line or a missing line end fails as well. ZEB_VERSION
// has to be a string that the build defines.
TEST(DvstillCommandLine, VersionIsTheProjectVersion) {
    const Outcome run = dvstill("--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("dvstill ") + ZEB_VERSION + "\n");
}

// Status 2 stands for a command line that cannot be carried out as given, as opposed to 1 for a
// failure with the files. The table mixes what the parser can tell by itself, such as an unknown
// option, with what needs a look at the input, such as --frame on a still or a destination that is
// the input.
TEST(DvstillCommandLine, UsageErrorsExitWithTwo) {
    TempDir dir;
    // Both names are quoted here once, for the command lines and for the expected messages alike:
    // the tool is expected to print file names in the same quoted form that shellQuote gives.
    const std::string still = shellQuote(fixturePath("dv625.dvf"));
    const std::string out = shellQuote(dir.file("out.bmp"));
    struct Case {
        std::string args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "subcommand"},
        {"explode " + still, "A subcommand is required"},
        {"convert " + still, "DST"},
        {"convert " + still + " " + out + " --deinterlace sideways", "sideways"},
        {"convert " + still + " " + out + " --format gif", "gif"},
        {"convert " + still + " " + out + " --frame -1", "--frame"},
        {"convert " + still + " " + out + " --threads 0", "--threads"},
        {"convert " + still + " " + out + " --frame 2",
         "is a DV still, a single picture: --frame, --timecode and --at apply to streams"},
        {"batch --format bmp " + still, "--output-dir"},
        {"batch --format bmp " + still + " --output-dir " + shellQuote(dir.file("o")) + " --jobs 0",
         "--jobs"},
        {"batch --format bmp " + still + " --output-dir " + shellQuote(dir.file("o")) +
             " --frames 5-2",
         "--frames: '5-2' is not 'all', a frame number, a timecode, a recording time or a range "
         "A-B of one of them"},
        {"batch --format bmp " + still + " --output-dir " + shellQuote(dir.file("o")) +
             " --frames x",
         "--frames"},
        {"info", "SRC"},
        {"info --frames " + still + " --bogus", "--bogus"},
        {"convert " + still + " " + still, "refusing to write over the input " + still},
        {"wrap " + shellQuote(fixturePath("dv525.dv")) + " " + shellQuote(fixturePath("dv525.dv")),
         "refusing to write over the input"},
    };
    // Each case must give status 2, its own message on standard error, and lines that carry the
    // tool's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome run = dvstill(c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // The command-line parser's messages too: every line is the tool's.
        size_t lines = 0;
        // `at` stands on the first character of a line and moves to the one after the next line
        // end; "dvstill: " is 9 characters long, hence the length compared.
        for (size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1, ++lines) {
            EXPECT_EQ(run.err.compare(at, 9, "dvstill: "), 0) << run.err;
            // Without this break a last line with no line end would loop forever: npos + 1 wraps
            // to 0 and the scan would start again at the top. The break also skips ++lines, so the
            // count covers terminated lines alone.
            if (run.err.find('\n', at) == std::string::npos) {
                break;
            }
        }
        // Guards against an empty standard error, for which the loop above checks nothing and
        // would pass.
        EXPECT_GT(lines, 0u);
    }
    // No case may leave anything behind, neither out.bmp nor the output folder "o" that the
    // rejected batch commands name.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Status 1 stands for a sound command line whose work failed. Each case checks a piece of the
// message with the file's name or the reason, and the listing at the end covers all cases at once.
TEST(DvstillCommandLine, FailuresNameTheFileAndTheReason) {
    TempDir dir;
    const std::string out = shellQuote(dir.file("out.bmp"));
    // The broken inputs go from nothing to nearly enough: no bytes, 10 bytes, 200 bytes that are
    // not DV, and a still's header with no frame after it. Each has to get a message of its own,
    // so the sizes also appear in the expected texts.
    writeBytes(dir.file("empty.dvf"), {});
    writeBytes(dir.file("tiny.dvf"), Bytes(10, 'D'));
    writeBytes(dir.file("text.dvf"), Bytes(200, 'x'));
    writeBytes(dir.file("header.dvf"), test::makeHeader("DVF", "1.00", "SD6"));
    const Bytes stream = readBytes(fixturePath("moving525.dv"));
    // One whole 525-line frame of 120000 bytes and 5000 bytes of the next, the very figures the
    // message for frame 1 must give.
    writeBytes(dir.file("cut.dv"), Bytes(stream.begin(), stream.begin() + 125000));
    struct Case {
        std::string args;
        std::string message;
    };
    // Not const, unlike the other tables, because the case for a full disk is added below when the
    // system has the device.
    std::vector<Case> cases = {
        {"convert " + shellQuote(dir.file("missing.dvf")) + " " + out,
         "dvstill: cannot open " + shellQuote(dir.file("missing.dvf")) +
             ": No such file or directory"},
        {"convert " + shellQuote(dir.path().string()) + " " + out, "Is a directory"},
        {"convert " + shellQuote(dir.file("text.dvf")) + " " + out,
         shellQuote(dir.file("text.dvf")) +
             ": not DV video: no DV still, DC preview or container header, and no DIF blocks "
             "that parse as DV in its first 200 bytes"},
        {"convert " + shellQuote(dir.file("empty.dvf")) + " " + out,
         "not DV video: the file is empty"},
        {"convert " + shellQuote(dir.file("tiny.dvf")) + " " + out,
         "not DV video: the file is too short (10 bytes)"},
        {"convert " + shellQuote(dir.file("header.dvf")) + " " + out,
         "cannot convert " + shellQuote(dir.file("header.dvf")) + ": file is too short"},
        {"convert " + shellQuote(dir.file("cut.dv")) + " " + out + " --frame 1 --strict",
         shellQuote(dir.file("cut.dv")) +
             " frame 1 is truncated: the stream ends after 5000 of the frame's 120000 bytes"},
        {"convert " + shellQuote(fixturePath("moving525.dv")) + " " + out + " --frame 9",
         "has 4 frames (0:00:00.04): there is no frame 9"},
        {"convert " + shellQuote(fixturePath("dv625.dvf")) + " " + out + " --maps " +
             shellQuote(dir.file("none")),
         "cannot open map file " + shellQuote(dir.file("none") + "/DV_PAL.map") +
             ": No such file or directory (give their folder with --maps DIR or "
             "ZEB_DV16_MAPS=DIR)"},
        {"convert " + shellQuote(fixturePath("dv525.dvf")) + " " +
             shellQuote(dir.file("no/such/folder.bmp")),
         "cannot write " + shellQuote(dir.file("no/such/folder.bmp")) +
             ": No such file or directory"},
        {"convert " + shellQuote(fixturePath("dv525.dvf")) + " " + shellQuote(dir.path().string()),
         "cannot write " + shellQuote(dir.path().string()) + ": Is a directory"},
        {"wrap " + shellQuote(fixturePath("dv525.dvf")) + " " + shellQuote(dir.file("x.dvf")),
         "is a DV still, not a DV stream"},
        {"wrap " + shellQuote(dir.file("cut.dv")) + " " + shellQuote(dir.file("x.dvf")) +
             " --frame 1",
         "frame 1 is truncated"},
        {"thumb " + shellQuote(dir.file("header.dvf")) + " " + shellQuote(dir.file("x.dc")),
         "cannot make a DC preview of " + shellQuote(dir.file("header.dvf")) +
             ": not a complete DV still"},
        {"info --frames " + shellQuote(dir.file("missing.dv")), "No such file or directory"},
    };
    // A full disk; only where the device exists, lest the tool create a file of that name.
    if (fs::is_character_file("/dev/full")) {
        // Writing to /dev/full fails with ENOSPC, so the tool's handling of a full disk is reached
        // without filling one.
        cases.push_back({"convert " + shellQuote(fixturePath("dv525.dvf")) + " /dev/full",
                         "cannot write '/dev/full': No space left on device"});
    }
    // The cases share the destination out.bmp and all must fail, so a picture written by any of
    // them shows in the listing below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome run = dvstill(c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
    // No picture and no temporary file was left behind.
    EXPECT_EQ(filesIn(dir.path().string()),
              (std::set<std::string>{"empty.dvf", "tiny.dvf", "text.dvf", "header.dvf", "cut.dv"}));
}

// --- convert --------------------------------------------------------------

struct ConvertCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as gtest demands.
    const char* name;
    std::string source;     // what dvstill is given
    std::string reference;  // the DvfFile the library converts for comparison...
    int referenceFrame;     // ...or, when >= 0, this frame of the raw stream `reference`
    // Added at the end of the command line, after --quality exact.
    const char* options;
    // The library's number for the --deinterlace in `options`; the two must agree in each row. The
    // rows pair none or no option with 0, average with 1, adaptive-even with 2 and adaptive-odd
    // with 3.
    int32_t mode;
};

// gtest finds this by the argument's namespace and uses it to show a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.name;
}

// Carries the parameter and nothing else. The instantiation's prefix makes its suite
// "Dvstill/DvstillConvert", apart from the plain TESTs named DvstillConvert; one suite may not mix
// two fixture classes.
class DvstillConvert : public ::testing::TestWithParam<ConvertCase> {};

// Converts the source with the tool and the reference with the library, then compares the two BMP
// files byte for byte. A raw stream can thus be checked against the DvfFile that holds the same
// frame.
TEST_P(DvstillConvert, WritesThePictureTheLibraryMakes) {
    const ConvertCase& c = GetParam();
    TempDir dir;
    // --quality exact asks the tool for the picture the library's own conversion gives; the other
    // comparisons with libraryPicture for DV frames in these tests pass it too.
    const Outcome run = dvstill("convert " + shellQuote(c.source) + " " +
                                shellQuote(dir.file("out.bmp")) + " --quality exact " + c.options);
    ASSERT_EQ(run.status, 0) << run.err;
    // The picture goes to a file, so standard output has to stay empty.
    EXPECT_EQ(run.out, "");
    std::string reference = c.reference;
    // A row with a frame number names a raw stream as its reference. The frame is first wrapped as
    // a DvfFile, because libraryPicture takes a DvfFile or DcFile: the RawFrame2 row compares
    // --frame 2 with wrappedFrame(..., 2).
    if (c.referenceFrame >= 0) {
        reference = dir.file("frame.dvf");
        writeBytes(reference, wrappedFrame(c.reference, static_cast<size_t>(c.referenceFrame)));
    }
    EXPECT_EQ(readBytes(dir.file("out.bmp")), libraryPicture(reference, c.mode));
}

// Between them the rows cover both line systems, wide and 4:3 stills, raw streams, each
// deinterlace mode and a run with three threads. The raw rows with referenceFrame -1 rely on the
// .dv and .dvf fixtures of one name holding the same frame.
std::vector<ConvertCase> convertCases() {
    return {
        {"Still625", fixturePath("dv625.dvf"), fixturePath("dv625.dvf"), -1, "", 0},
        {"Wide525Average", fixturePath("dv525w.dvf"), fixturePath("dv525w.dvf"), -1,
         "--deinterlace average", 1},
        {"Wide625AdaptiveEven", fixturePath("dv625w.dvf"), fixturePath("dv625w.dvf"), -1,
         "--deinterlace adaptive-even", 2},
        {"Raw525AdaptiveOdd", fixturePath("dv525.dv"), fixturePath("dv525.dvf"), -1,
         "--deinterlace adaptive-odd", 3},
        {"Raw625", fixturePath("dv625.dv"), fixturePath("dv625.dvf"), -1, "--deinterlace none", 0},
        {"RawFrame2", fixturePath("moving525.dv"), fixturePath("moving525.dv"), 2, "--frame 2", 0},
        {"Photo625ThreeThreads", fixturePath("photo625.dvf"), fixturePath("photo625.dvf"), -1,
         "--threads 3 --deinterlace adaptive-even", 2},
    };
}

// Names the tests after the rows, as in
// Dvstill/DvstillConvert.WritesThePictureTheLibraryMakes/Still625, where gtest would otherwise
// number them.
INSTANTIATE_TEST_SUITE_P(Dvstill, DvstillConvert, ::testing::ValuesIn(convertCases()),
                         [](const ::testing::TestParamInfo<ConvertCase>& info) {
                             return info.param.name;
                         });

// The preview is made by the library and converted by the tool without --quality, so this also
// holds the tool's default settings to the library's picture for previews.
TEST(DvstillConvert, DcPreviewBecomesTheLibrarysThumbnail) {
    TempDir dir;
    writeBytes(dir.file("still.dc"), dcFileOf(readBytes(fixturePath("dv525.dvf"))));
    const Outcome run = dvstill("convert " + shellQuote(dir.file("still.dc")) + " " +
                                shellQuote(dir.file("t.bmp")));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBytes(dir.file("t.bmp")), libraryPicture(dir.file("still.dc"), 0));
}

// The three runs share one source and the default settings and differ in the output format, so
// they are compared with each other and not with the library, whose picture answers to --quality
// exact.
TEST(DvstillConvert, PngHoldsExactlyTheBmpPixels) {
    TempDir dir;
    const std::string source = shellQuote(fixturePath("dv625w.dvf"));
    ASSERT_EQ(dvstill("convert " + source + " " + shellQuote(dir.file("a.bmp"))).status, 0);
    ASSERT_EQ(dvstill("convert " + source + " " + shellQuote(dir.file("b.png"))).status, 0);
    // The extension .pic names no picture format, so --format has to decide; the result is read as
    // a PNG below.
    ASSERT_EQ(
        dvstill("convert " + source + " " + shellQuote(dir.file("c.pic")) + " --format png").status,
        0);
    const test::Image bmp = test::readBmp(dir.file("a.bmp"));
    // A 16:9 picture of 576 lines is 576 * 16 / 9 = 1024 pixels wide. This shows that the BMP
    // reader found a real picture before the PNGs are measured against it.
    EXPECT_EQ(bmp.width, 1024);
    expectSamePixels(test::readPng(dir.file("b.png")), bmp);
    expectSamePixels(test::readPng(dir.file("c.pic")), bmp);
    // Only the pictures themselves are left in the folder.
    EXPECT_EQ(filesIn(dir.path().string()), (std::set<std::string>{"a.bmp", "b.png", "c.pic"}));
}

// Standard output must hold the picture and nothing else, since the captured bytes are compared
// whole with the library's file.
TEST(DvstillConvert, DashWritesToStandardOutput) {
    TempDir dir;
    const std::string source = shellQuote(fixturePath("dv525.dv"));
    // With "-" there is no extension to choose the format by; without --format the result is a
    // BMP.
    const Outcome bmp = dvstill("convert " + source + " - --quality exact");
    ASSERT_EQ(bmp.status, 0) << bmp.err;
    EXPECT_EQ(Bytes(bmp.out.begin(), bmp.out.end()), libraryPicture(fixturePath("dv525.dvf"), 0));

    const Outcome png = dvstill("convert " + source + " - --format png --quality exact");
    ASSERT_EQ(png.status, 0) << png.err;
    // The picture readers take file names, so the captured output of both runs is saved first.
    writeBytes(dir.file("out.png"), Bytes(png.out.begin(), png.out.end()));
    writeBytes(dir.file("out.bmp"), Bytes(bmp.out.begin(), bmp.out.end()));
    expectSamePixels(test::readPng(dir.file("out.png")), test::readBmp(dir.file("out.bmp")));
}

// The old file is 5 bytes long and no picture; the comparison of the whole file shows that nothing
// of it survives.
TEST(DvstillConvert, ReplacesAnExistingDestination) {
    TempDir dir;
    writeBytes(dir.file("out.bmp"), Bytes(5, 1));
    ASSERT_EQ(dvstill("convert " + shellQuote(fixturePath("dv625.dvf")) + " " +
                      shellQuote(dir.file("out.bmp")) + " --quality exact")
                  .status,
              0);
    EXPECT_EQ(readBytes(dir.file("out.bmp")), libraryPicture(fixturePath("dv625.dvf"), 0));
}

// Writing through a link must change the file it points to. Putting a new file in place of the
// link itself would leave real.bmp with its 5 bytes and turn link.bmp into a regular file, and
// both are checked.
TEST(DvstillConvert, ReplacesTheFileALinkLeadsToAndKeepsItsPermissions) {
    TempDir dir;
    writeBytes(dir.file("real.bmp"), Bytes(5, 1));
    // Mode 0600, which differs from what a new file gets under the common umask of 022 (0644), so
    // a replacement that forgets to carry the permissions over is noticed.
    fs::permissions(dir.file("real.bmp"), fs::perms::owner_read | fs::perms::owner_write);
    // The target is relative and so is resolved from the link's own folder, not from the folder
    // the tool runs in.
    fs::create_symlink("real.bmp", dir.file("link.bmp"));
    const Outcome run = dvstill("convert " + shellQuote(fixturePath("dv525.dvf")) + " " +
                                shellQuote(dir.file("link.bmp")) + " --quality exact");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("link.bmp")));
    EXPECT_EQ(readBytes(dir.file("real.bmp")), libraryPicture(fixturePath("dv525.dvf"), 0));
    // The mask leaves the permission bits to compare; the result must be exactly 0600, no more and
    // no less.
    EXPECT_EQ(fs::status(dir.file("real.bmp")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Any temporary file used on the way to the replacement must be gone, beside the link as well
    // as beside its target.
    EXPECT_EQ(filesIn(dir.path().string()), (std::set<std::string>{"real.bmp", "link.bmp"}));
}

// --- the map folder -----------------------------------------------------

TEST(DvstillMaps, FoundBesideTheToolOrWhereTheUserSays) {
    // Walks through the order of precedence: the maps beside the tool, then ZEB_DV16_MAPS over
    // those, then --maps over the variable. An empty folder serves as the wrong answer at each
    // level, so that choosing it shows as a failure.
    TempDir dir;
    TempDir maps;
    maps.addMapFiles();
    TempDir empty;
    const std::string args = "convert " + shellQuote(fixturePath("dv625.dvf")) + " " +
                             shellQuote(dir.file("out.bmp")) + " --quality exact";
    const Bytes reference = libraryPicture(fixturePath("dv625.dvf"), 0);

    // Outcome from a folder without maps: the build tree's maps beside the tool.
    Outcome run = dvstill(args, empty.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBytes(dir.file("out.bmp")), reference);

    // The environment variable and --maps both override that folder.
    run = dvstill(args, "", "ZEB_DV16_MAPS=" + shellQuote(empty.path().string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(
        run.err, "cannot open map file " + shellQuote((empty.path() / "DV_PAL.map").string())))
        << run.err;
    // The variable still names the empty folder, so the run can succeed only if --maps wins.
    run = dvstill(args + " --maps " + shellQuote(maps.path().string()), "",
                  "ZEB_DV16_MAPS=" + shellQuote(empty.path().string()));
    EXPECT_EQ(run.status, 0) << run.err;
    // Here --maps stands before the subcommand, where it must work as well as after it. It names
    // the empty folder, and the maps beside the tool must again not step in.
    run = dvstill("--maps " + shellQuote(empty.path().string()) + " " + args);
    EXPECT_EQ(run.status, 1);
}

// An installed tree (bin/dvstill, share/ZEB_DV16/) wherever it lies: the
// tool finds the maps from its own place. Without them the message names the
// folders searched and both ways to name the right one.
TEST(DvstillMaps, AnInstalledToolFindsThemFromItsOwnPlace) {
    // `tree` plays the installation and `empty` the folder the tool is run from and writes to;
    // keeping them apart rules out the current folder as the source of the maps.
    TempDir tree;
    TempDir empty;
    const std::filesystem::path bin = tree.path() / "bin";
    const std::filesystem::path data = tree.path() / "share" / "ZEB_DV16";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(data);
    // A real copy and not a link, so that the program's own place is the new bin folder and not
    // the build tree.
    std::filesystem::copy_file(ZEB_DVSTILL, bin / "dvstill");
    std::filesystem::permissions(bin / "dvstill", std::filesystem::perms::owner_all);
    for (const char* map : {"DV_NTSC.map", "DV_PAL.map"}) {
        std::filesystem::copy_file(test::mapDir() + "/" + map, data / map);
    }
    const std::string out = empty.file("out.bmp");
    // Written out in full because it has to start the copy in `tree`. The cd keeps maps out of the
    // current folder and env -u removes any ZEB_DV16_MAPS inherited from the caller's environment;
    // either could otherwise supply the maps and hide a failed search.
    const std::string command =
        "cd " + shellQuote(empty.path().string()) + " && env -u ZEB_DV16_MAPS " +
        shellQuote((bin / "dvstill").string()) + " convert " +
        shellQuote(fixturePath("dv625.dvf")) + " " + shellQuote(out) + " --quality exact";

    Outcome run = test::runCommand(command);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBytes(out), libraryPicture(fixturePath("dv625.dvf"), 0));

    // The same command runs again with the one change that the installed maps are gone, so the
    // failure can be put down to them. The picture of the first run is still there, which is why
    // only status and message are checked.
    std::filesystem::remove_all(data);
    run = test::runCommand(command);
    EXPECT_EQ(run.status, 1);
    // The folders must be listed in the order bin, then share/ZEB_DV16. The message is matched in
    // two parts, leaving open which other folders stand between these and the current folder.
    EXPECT_TRUE(contains(run.err,
                         "cannot open map file 'DV_PAL.map': No such file or directory "
                         "(no map files in " +
                             shellQuote(bin.string()) + ", " + shellQuote(data.string()) + ", "))
        << run.err;
    EXPECT_TRUE(contains(run.err,
                         " or the current folder; give their folder with --maps DIR or "
                         "ZEB_DV16_MAPS=DIR)"))
        << run.err;
}

// Each damaged map is put alone into a folder and given with --maps to one convert and one batch
// run. Both must refuse it with the same text, which names the file and the first rule it breaks.
TEST(DvstillMaps, AMapThatFailsTheChecksIsNamedWithWhatIsWrong) {
    TempDir dir;
    // The base for all four variants. It has 77760 bytes: 1620 * 6 * 4 = 38880 for the block
    // positions and as many again for the DC section.
    const Bytes sound = readBytes(test::mapDir() + "/DV_PAL.map");
    // The first value of the DC section (after 1620 macroblocks of six
    // 4-byte block positions) off the Y component of its pixel.
    Bytes offComponent = sound;
    std::fill(offComponent.begin() + 38880, offComponent.begin() + 38884, 0);
    // The four bytes are now 01 00 00 00, in little-endian order the value 1. The length and the
    // block positions stay as they were, so the check of the DC section is the one that must
    // object.
    offComponent[38880] = 1;
    Bytes outside = sound;
    // Byte 2 counts 65536 each in a little-endian value, so the position becomes at least 127 *
    // 65536 = 8323072.
    outside[2] = 0x7f;  // the first block position far below the picture
    Bytes doubled = sound;
    // Twice 77760 is 155520 bytes, a file that begins with a perfectly good map. The expected text
    // says "more than 77760" and not the real size.
    doubled.insert(doubled.end(), sound.begin(), sound.end());
    struct Case {
        const char* name;
        Bytes map;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"cut", Bytes(sound.begin(), sound.begin() + 1000),
         "it holds 1000 bytes, a map holds 77760"},
        {"doubled", doubled, "it holds more than 77760 bytes, a map holds 77760"},
        {"outside", outside, "a block position lies outside its place"},
        {"dc", offComponent, "a DC position lies outside its place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name also serves as the name of its map folder, so it has to be unique and
        // usable as a file name.
        const std::string maps = dir.file(c.name);
        fs::create_directory(maps);
        writeBytes(maps + "/DV_PAL.map", c.map);
        const std::string message = "map file " + shellQuote(maps + "/DV_PAL.map") +
                                    " is not a map of 625 lines: " + c.reason;
        const std::string out = dir.file("out");
        // convert comes first, at a time when in the first case the folder "out" does not exist
        // yet. The complaint must still be about the map, so maps are checked before the
        // destination is opened.
        for (const std::string& args :
             {"convert " + shellQuote(fixturePath("dv625.dvf")) + " " + shellQuote(out + "/x.bmp"),
              "batch --format bmp " + shellQuote(fixturePath("pan625.dv")) + " --output-dir " +
                  shellQuote(out)}) {
            SCOPED_TRACE(args);
            const Outcome run = dvstill("--maps " + shellQuote(maps) + " " + args);
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(contains(run.err, message)) << run.err;
        }
        // The 525-line map is not needed, and nothing was written.
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// --- wrap and thumb -----------------------------------------------------

TEST(DvstillWrap, WritesTheFrameAsADvfFile) {
    // The first two rows compare with the committed .dvf fixtures, the third with wrappedFrame,
    // since no fixture holds frame 3. All rows write to the same out.dvf, so each run also
    // replaces the file of the one before.
    TempDir dir;
    struct Case {
        std::string source;
        std::string options;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {fixturePath("dv525.dv"), "", readBytes(fixturePath("dv525.dvf"))},
        {fixturePath("dv625.dv"), "", readBytes(fixturePath("dv625.dvf"))},
        {fixturePath("moving525.dv"), "--frame 3", wrappedFrame(fixturePath("moving525.dv"), 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " " + c.options);
        const Outcome run = dvstill("wrap " + shellQuote(c.source) + " " +
                                    shellQuote(dir.file("out.dvf")) + " " + c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readBytes(dir.file("out.dvf")), c.expected);
    }
    // Frames differ: frame 3 is not frame 0 of the moving stream.
    EXPECT_NE(wrappedFrame(fixturePath("moving525.dv"), 3),
              wrappedFrame(fixturePath("moving525.dv"), 0));
}

// The expected preview is made by the library from the DvfFile of the same frame, so a still and a
// raw stream go through one comparison.
TEST(DvstillThumb, WritesTheDcFileOfTheFrame) {
    TempDir dir;
    struct Case {
        std::string source;
        std::string options;
        Bytes dvf;
    };
    const std::vector<Case> cases = {
        {fixturePath("dv625.dvf"), "", readBytes(fixturePath("dv625.dvf"))},
        {fixturePath("dv525.dv"), "", readBytes(fixturePath("dv525.dvf"))},
        {fixturePath("moving525.dv"), "--frame 1", wrappedFrame(fixturePath("moving525.dv"), 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " " + c.options);
        const Outcome run = dvstill("thumb " + shellQuote(c.source) + " " +
                                    shellQuote(dir.file("out.dc")) + " " + c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readBytes(dir.file("out.dc")), dcFileOf(c.dvf));
    }
    // Takes the out.dc that the last round of the loop left, so it must stay after the loop. A
    // preview has no full DV frame to make another one from, which is status 1, a failure with the
    // input, and not a usage error.
    const Outcome dc =
        dvstill("thumb " + shellQuote(dir.file("out.dc")) + " " + shellQuote(dir.file("again.dc")));
    EXPECT_EQ(dc.status, 1);
    EXPECT_TRUE(contains(dc.err, "is a DC preview, not a DV frame")) << dc.err;
}

// --- info ---------------------------------------------------------------

TEST(DvstillInfo, DescribesStillsPreviewsAndStreams) {
    // The folder holds the preview described in the last row; the other sources are fixtures.
    TempDir dir;
    writeBytes(dir.file("p.dc"), dcFileOf(readBytes(fixturePath("dv625.dvf"))));
    struct Case {
        std::string source;
        std::vector<std::string> lines;
    };
    // Most of the expected pieces end in a line end, which pins the whole value: "frames:
    // 4\n" does not match 40. Those for frames 0 and 3 stop early because more follows on the
    // line. The numbers come from the format: 1620 is 12 DIF sequences of 135 video blocks, 1350
    // is 10 of them, offset 360000 is 3 * 120000, and 90x72 is 720x576 divided by 8.
    const std::vector<Case> cases = {
        {fixturePath("dv625w.dvf"),
         {"kind:         DV still\n", "line system:  625\n", "aspect:       16:9\n",
          "coded size:   720x576\n", "output size:  1024x576\n",
          "frame:        complete, 625 lines, 16:9, source-control pack found, 0 of 1620 video "
          "DIF blocks with non-zero STA\n"}},
        {fixturePath("dv525.dvf"),
         {"line system:  525\n", "aspect:       4:3\n", "output size:  640x480\n"}},
        {fixturePath("moving525.dv"),
         {"kind:         raw DV stream\n", "frames:       4\n", "output size:  640x480\n",
          "frame 0: offset 0, complete, 525 lines, 4:3, source-control pack found, 0 of 1350 "
          "video DIF blocks with non-zero STA, timecode 00:00:00:00",
          "frame 3: offset 360000, complete"}},
        {dir.file("p.dc"),
         {"kind:         DC preview\n", "line system:  625\n", "coded size:   90x72\n",
          "output size:  96x72\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const Outcome run = dvstill("info --frames " + shellQuote(c.source));
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(contains(run.out, line)) << line << "\nin:\n" << run.out;
        }
    }
}

// Which chroma siting high-quality stills get, and why: a still of ffmpeg's
// ordinary planes is centred, one of DV-sited planes DV's own; a stream
// shorter than five seconds is judged on five of its frames, or all.
TEST(DvstillInfo, SaysWhichChromaSitingAndWhy) {
    TempDir dir;
    // A null `siting` leaves the verdict open: the check then accepts either of the two names.
    // `frames` is the number of frames the verdict must rest on, 1 for a still.
    const struct {
        const char* source;
        const char* line;
        const char* siting;
        int frames;
    } cases[] = {
        {"photo625.dvf", "chroma siting: centred: chroma edges ", "centred", 1},
        {"garden525w.sited.dvf", "chroma siting: dv: chroma edges ", "dv", 1},
        // Four frames, all of them judged.
        {"moving525.dv", "chroma siting: ", nullptr, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Outcome text = dvstill("info " + shellQuote(fixturePath(c.source)));
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_TRUE(contains(text.out, c.line)) << text.out;
        EXPECT_TRUE(contains(text.out, " px off luma with dv siting, ")) << text.out;
        // The same source is asked about twice, as text for the wording and as JSON for the
        // values, and the two must not contradict the row.
        const Outcome json = dvstill("info --json " + shellQuote(fixturePath(c.source)));
        ASSERT_EQ(json.status, 0) << json.err;
        writeBytes(dir.file("info.json"), Bytes(json.out.begin(), json.out.end()));
        // The script stands in double quotes for the shell and therefore uses single quotes
        // inside. It reads the file named by its first argument, and each assert carries the
        // parsed object so that a failure shows it.
        const std::string check =
            "python3 -c \"import json,sys; s=json.load(open(sys.argv[1]))['chromaSiting']; "
            "assert s['frames']==" +
            std::to_string(c.frames) + " and 'chroma edges' in s['reason'], s; " +
            (c.siting != nullptr
                 ? std::string("assert s['siting']=='") + c.siting + "' and s['found'] is True, s"
                 : std::string("assert s['siting'] in ('dv','centred'), s")) +
            "\" " + shellQuote(dir.file("info.json"));
        // python3 ends with a non-zero status on a failed assert, on JSON it cannot parse and on a
        // missing key alike, so 0 means that all the facts held.
        EXPECT_EQ(std::system(check.c_str()), 0) << json.out;
    }
}

TEST(DvstillInfo, ReportsStaErrorsAndBrokenFramesPerFrame) {
    TempDir dir;
    // Starts from four sound frames and damages two of them. Block 7 of a DIF sequence is its
    // first video block, after six blocks of header, subcode and VAUX and one of audio; byte 3 of
    // a block follows its ID and holds STA in the upper four bits.
    Bytes stream = readBytes(fixturePath("moving525.dv"));
    // Two video blocks of frame 1 flagged with a non-zero STA, frame 3 cut.
    stream[kRawFrameBytes525 + 7 * 80 + 3] |= 0x20;
    // This one lies in sequence 5, the other in sequence 0, which gives the one odd and one even
    // sequence in the report. 0x20 and 0xA0 set STA to 2 and 10, and the report must count both as
    // taken from the previous frame. OR-ing leaves the lower four bits of the byte alone.
    stream[kRawFrameBytes525 + 5 * kRawSequenceBytes + 100 * 80 + 3] |= 0xA0;
    // Three whole frames and 1000 bytes. These hold 12 complete blocks of 80 bytes, so 1500 - 12 =
    // 1488 blocks are lost, and the remainder still counts as a fourth frame.
    stream.resize(3 * kRawFrameBytes525 + 1000);
    writeBytes(dir.file("s.dv"), stream);

    const Outcome text = dvstill("info --frames " + shellQuote(dir.file("s.dv")));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "frames:       4\n")) << text.out;
    // Blocks the deck flagged make the frame damaged.
    EXPECT_TRUE(contains(text.out,
                         "frame 1: offset 120000, damaged: 2 of 1350 video DIF blocks flagged by "
                         "the deck (2 from the previous frame), 1 in even and 1 in odd DIF "
                         "sequences"))
        << text.out;
    // Frame 1 with its flagged blocks and frame 3 with its missing end are counted together.
    EXPECT_TRUE(contains(text.out, "damaged:      2 frames")) << text.out;
    EXPECT_TRUE(contains(text.out,
                         "frame 3: offset 360000, truncated: the stream ends after "
                         "1000 of the frame's 120000 bytes, 1488 of 1500 DIF blocks lost"))
        << text.out;

    // The same stream once more as JSON. A damaged frame does not make info fail: both runs have
    // to end with status 0.
    const Outcome json = dvstill("info --frames --json " + shellQuote(dir.file("s.dv")));
    ASSERT_EQ(json.status, 0) << json.err;
    writeBytes(dir.file("info.json"), Bytes(json.out.begin(), json.out.end()));
    // A JSON reader accepts it and finds the same facts.
    const std::string check =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
        "f=d['frames']; assert d['kind']=='raw-stream' and d['frameCount']==4, d; "
        "assert d['system']==525 and d['aspect']=='4:3' and d['outputWidth']==640, d; "
        "assert [x['flaggedBlocks'] for x in f[:3]]==[0,2,0], f; "
        "assert f[1]['staPrevious']==2 and f[1]['damagedEven']==1 and f[1]['damagedOdd']==1, f; "
        "assert f[1]['complete'] is False and d['summary']['damagedFrames']==2, d; "
        "assert f[0]['sourceControl'] is True and f[0]['videoBlocks']==1350, f; "
        "assert f[3]['complete'] is False and 'errorBlocks' not in f[3], f; "
        "assert f[3]['offset']==360000 and f[3]['bytes']==1000, f\" " +
        shellQuote(dir.file("info.json"));
    // The script also demands that the cut frame has no errorBlocks entry at all, and that a frame
    // with flagged blocks is reported as not complete.
    EXPECT_EQ(std::system(check.c_str()), 0) << json.out;
}

// --- batch --------------------------------------------------------------

TEST(DvstillBatch, MatchesSingleConversionsAndNamesFilesPredictably) {
    // One batch over a raw stream, a still and a preview, with three jobs, is compared picture by
    // picture with single runs and with the library.
    TempDir dir;
    writeBytes(dir.file("thumb.dc"), dcFileOf(readBytes(fixturePath("dv525.dvf"))));
    const std::string inputs = shellQuote(fixturePath("moving525.dv")) + " " +
                               shellQuote(fixturePath("dv625w.dvf")) + " " +
                               shellQuote(dir.file("thumb.dc"));
    const std::string out = dir.file("out");
    const Outcome run =
        dvstill("batch --format bmp " + inputs + " --output-dir " + shellQuote(out) +
                " --deinterlace average --jobs 3 --quality exact");
    ASSERT_EQ(run.status, 0) << run.err;
    // Four frames, one still and one preview make 6. The summary goes to standard error.
    EXPECT_TRUE(contains(run.err, "6 of 6 pictures written")) << run.err;
    // Pictures of a stream are named after the file with the frame number in six digits, counted
    // from 0; a still or a preview gives its bare name.
    EXPECT_EQ(filesIn(out), (std::set<std::string>{"moving525-000000.bmp", "moving525-000001.bmp",
                                                   "moving525-000002.bmp", "moving525-000003.bmp",
                                                   "dv625w.bmp", "thumb.bmp"}));
    // The single run repeats the batch's options for each frame in turn; single.bmp lies outside
    // the output folder, whose listing was taken above.
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        const Outcome single =
            dvstill("convert " + shellQuote(fixturePath("moving525.dv")) + " " +
                    shellQuote(dir.file("single.bmp")) +
                    " --deinterlace average --quality exact --frame " + std::to_string(frame));
        ASSERT_EQ(single.status, 0) << single.err;
        char name[32];
        std::snprintf(name, sizeof name, "moving525-%06d.bmp", frame);
        EXPECT_EQ(readBytes(out + "/" + name), readBytes(dir.file("single.bmp")));
    }
    EXPECT_EQ(readBytes(out + "/dv625w.bmp"), libraryPicture(fixturePath("dv625w.dvf"), 1));
    // The batch ran with --deinterlace average, yet the preview must equal the library's picture
    // in mode 0, while the still above is compared in mode 1.
    EXPECT_EQ(readBytes(out + "/thumb.bmp"), libraryPicture(dir.file("thumb.dc"), 0));
    // The four frames of the moving pattern are four different pictures.
    std::vector<Bytes> frames;
    for (int frame = 0; frame < 4; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "/moving525-%06d.bmp", frame);
        frames.push_back(readBytes(out + name));
    }
    // Each pair is compared once, 6 pairs for four frames. Without this a batch that wrote frame 0
    // four times could pass if convert made the same mistake.
    for (size_t a = 0; a < frames.size(); ++a) {
        for (size_t b = a + 1; b < frames.size(); ++b) {
            EXPECT_NE(frames[a], frames[b]) << "frames " << a << " and " << b;
        }
    }
}

// The number of jobs may change the order of the work but neither the names nor a single byte of
// the files, the PNG encoding included.
TEST(DvstillBatch, OneJobAndEightJobsWriteIdenticalFiles) {
    TempDir dir;
    const std::string inputs = shellQuote(fixturePath("moving525.dv")) + " " +
                               shellQuote(fixturePath("dv625.dv")) + " " +
                               shellQuote(fixturePath("dv525w.dvf"));
    for (const char* jobs : {"1", "8"}) {
        // The job count doubles as the name of the output folder, so the two runs do not overwrite
        // each other.
        const Outcome run = dvstill("batch " + inputs + " --quiet --format png --jobs " + jobs +
                                    " --output-dir " + shellQuote(dir.file(jobs)));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");  // --quiet: no bar, no summary
    }
    const std::set<std::string> names = filesIn(dir.file("1"));
    // Four frames of moving525, one picture of dv625 and one of dv525w. The count keeps the loop
    // below from passing on an empty folder.
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(filesIn(dir.file("8")), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readBytes(dir.file("1") + "/" + name), readBytes(dir.file("8") + "/" + name));
    }
}

// --frames takes a single number or a range with both ends included, counted from 0. A still
// beside the stream is converted in each case, unlike convert, where --frame on a still is a usage
// error.
TEST(DvstillBatch, FrameRangeSelectsFramesOfRawStreams) {
    TempDir dir;
    struct Case {
        const char* frames;
        std::set<std::string> names;
        std::string warning;  // "" for none
    };
    // In the last row the range starts inside the stream and ends past it: 2-99 of four frames is
    // cut to 2-3 with a warning, and the status stays 0.
    const std::vector<Case> cases = {
        {"1-2", {"moving525-000001.bmp", "moving525-000002.bmp", "dv625.bmp"}, ""},
        {"3", {"moving525-000003.bmp", "dv625.bmp"}, ""},
        {"2-99",
         {"moving525-000002.bmp", "moving525-000003.bmp", "dv625.bmp"},
         "warning: " + shellQuote(fixturePath("moving525.dv")) +
             " has 4 frames (0:00:00.04): --frames 2-99 reaches past its end; frames 2-3 taken\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::string out = dir.file(std::string("out-") + c.frames);
        const Outcome run =
            dvstill("batch --format bmp " + shellQuote(fixturePath("moving525.dv")) + " " +
                    shellQuote(fixturePath("dv625.dvf")) + " --frames " + c.frames +
                    " --output-dir " + shellQuote(out));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(filesIn(out), c.names);
        // Ties the two together: a warning must appear exactly when the row expects one.
        EXPECT_EQ(contains(run.err, "warning:"), !c.warning.empty()) << run.err;
        EXPECT_TRUE(contains(run.err, c.warning)) << run.err;
    }
    // A range wholly past the end fails the stream, naming its length; no
    // picture was planned, so none is called failed.
    const Outcome beyond =
        dvstill("batch --format bmp " + shellQuote(fixturePath("moving525.dv")) + " --frames 4-5" +
                " --output-dir " + shellQuote(dir.file("beyond")));
    // Nothing of the range 4-5 exists in frames 0 to 3. That is a failure with status 1, where a
    // range that merely overshoots was a warning.
    EXPECT_EQ(beyond.status, 1);
    EXPECT_TRUE(
        contains(beyond.err, "has 4 frames (0:00:00.04): the frames 4 to 5 lie past its end\n"))
        << beyond.err;
    EXPECT_TRUE(contains(beyond.err,
                         "0 of 0 pictures written to " + shellQuote(dir.file("beyond")) + " in "))
        << beyond.err;
    // The stream is counted as a failed source, in a part of the summary separate from the count
    // of pictures.
    EXPECT_TRUE(contains(beyond.err, " s, 1 source failed\n")) << beyond.err;
}

// A card folder: its DV files by extension, in the order of their names;
// the files of subfolders only with --recursive.
TEST(DvstillBatch, AFolderGivesTheDvFilesInIt) {
    // The folder is built with traps: an extension in capitals that must be accepted, a text file
    // and a picture that must be passed over without failing the run, and a still one level down.
    TempDir dir;
    const std::string card = dir.file("card");
    fs::create_directories(card + "/sub");
    fs::copy_file(fixturePath("dv625.dvf"), card + "/b.dvf");
    fs::copy_file(fixturePath("dv525.dvf"), card + "/a.DVF");
    fs::copy_file(fixturePath("moving525.dv"), card + "/tape.dv");
    fs::copy_file(fixturePath("dv525.dvf"), card + "/sub/c.dvf");
    writeBytes(card + "/notes.txt", Bytes(100, 'x'));
    writeBytes(card + "/thumb.jpg", Bytes(100, 0xFF));
    struct Case {
        std::string options;
        std::set<std::string> pictures;
    };
    // No --format is given here, and the pictures come out as PNG. The two stills give a.png and
    // b.png, the four frames of the stream the rest.
    const std::set<std::string> top = {"a.png",           "b.png",           "tape-000000.png",
                                       "tape-000001.png", "tape-000002.png", "tape-000003.png"};
    std::set<std::string> all = top;
    all.insert("c.png");
    const std::vector<Case> cases = {{"", top}, {"--recursive", all}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // The option becomes part of the folder's name, "out" and "out--recursive", so that each
        // run is listed by itself.
        const std::string out = dir.file("out" + c.options);
        const Outcome run = dvstill("batch " + shellQuote(card) + " " + c.options +
                                    " --output-dir " + shellQuote(out));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(filesIn(out), c.pictures);
    }
    // A file found by both runs must give the same picture whether or not the subfolders were
    // searched.
    EXPECT_EQ(readBytes(dir.file("out/b.png")), readBytes(dir.file("out--recursive/b.png")));

    // A folder without DV files is an error and not a batch of nothing: status 1, with a message
    // that lists the extensions looked for.
    fs::create_directory(dir.file("empty"));
    const Outcome empty = dvstill("batch " + shellQuote(dir.file("empty")) + " --output-dir " +
                                  shellQuote(dir.file("o")));
    EXPECT_EQ(empty.status, 1);
    EXPECT_TRUE(contains(empty.err, "dvstill: the folder " + shellQuote(dir.file("empty")) +
                                        " holds no DV file (.dv, .dif, .dvf, .dc, .avi, .mov, "
                                        ".qt or .mkv); --recursive takes those of its "
                                        "subfolders too\n"))
        << empty.err;
}

// The bad inputs stand before and between the good ones, so a batch that gave up at the first
// failure would lose pictures.
TEST(DvstillBatch, AFailedInputDoesNotStopTheOthers) {
    TempDir dir;
    const Bytes stream = readBytes(fixturePath("moving525.dv"));
    // Frames 0 and 1 whole and 700 bytes of frame 2. Without --strict the cut frame is a warning
    // and still gives a picture.
    writeBytes(dir.file("cut.dv"), Bytes(stream.begin(), stream.begin() + 2 * 120000 + 700));
    writeBytes(dir.file("junk.dvf"), Bytes(500, 0x55));
    const std::string out = dir.file("out");
    const Outcome run =
        dvstill("batch --format bmp " + shellQuote(dir.file("missing.dvf")) + " " +
                shellQuote(dir.file("cut.dv")) + " " + shellQuote(dir.file("junk.dvf")) + " " +
                shellQuote(fixturePath("dv525.dvf")) + " --output-dir " + shellQuote(out) +
                " --jobs 2 --quality exact");
    EXPECT_EQ(run.status, 1);
    // 6 is one picture for the missing file, three for cut.dv, one for junk.dvf and one for the
    // still; the first and the junk fail, which leaves 4. The two plain texts are wrapped in
    // std::string because a braced list in a for loop needs elements of one type.
    for (const std::string& message :
         {"cannot open " + shellQuote(dir.file("missing.dvf")) + ": No such file or directory",
          shellQuote(dir.file("junk.dvf")) + ": not DV video",
          "warning: " + shellQuote(dir.file("cut.dv")) +
              " frame 2 is truncated: the stream ends after 700 of the frame's 120000 bytes",
          std::string("4 of 6 pictures written"), std::string("2 failed")}) {
        EXPECT_TRUE(contains(run.err, message)) << message << "\nin:\n" << run.err;
    }
    // The cut frame is a picture too, what it lost concealed.
    EXPECT_EQ(filesIn(out), (std::set<std::string>{"cut-000000.bmp", "cut-000001.bmp",
                                                   "cut-000002.bmp", "dv525.bmp"}));
    // The last input on the command line comes out whole and unaffected by the failures ahead of
    // it.
    EXPECT_EQ(readBytes(out + "/dv525.bmp"), libraryPicture(fixturePath("dv525.dvf"), 0));
}

// Both refusals concern the planned names, so they are usage errors with status 2 and must come
// before any picture is written.
TEST(DvstillBatch, RefusesToWriteOverAnInputOrOneNameTwice) {
    TempDir dir;
    // A DvfFile named like the picture that batch would make of it.
    fs::copy_file(fixturePath("dv625.dvf"), dir.file("still.bmp"));
    // still.bmp is a DV still by its content whatever its extension. Its picture would be called
    // still.bmp too and go to the same folder, onto the input.
    Outcome run = dvstill("batch --format bmp " + shellQuote(dir.file("still.bmp")) +
                          " --output-dir " + shellQuote(dir.path().string()));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(
        contains(run.err, "refusing to write over the input " + shellQuote(dir.file("still.bmp"))))
        << run.err;
    // The refusal is of use only if the input is still intact, so its bytes are compared with the
    // fixture.
    EXPECT_EQ(readBytes(dir.file("still.bmp")), readBytes(fixturePath("dv625.dvf")));

    // Two inputs of one name from different folders would both become dv625.bmp in the output
    // folder, and the second would replace the first.
    fs::create_directory(dir.file("a"));
    fs::copy_file(fixturePath("dv525.dvf"), dir.file("a/dv625.dvf"));
    run = dvstill("batch --format bmp " + shellQuote(fixturePath("dv625.dvf")) + " " +
                  shellQuote(dir.file("a/dv625.dvf")) + " --output-dir " +
                  shellQuote(dir.file("out")));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "would both write")) << run.err;
    // The folder itself must exist, since fs::is_empty throws otherwise, but not even the first of
    // the two pictures may be in it.
    EXPECT_TRUE(fs::is_empty(dir.file("out")));
}

// Standard input is compared with the destination as a named input is, by
// device and inode: the shell's redirection names no file to compare.
TEST(DvstillBatch, RefusesToWriteOverStandardInput) {
    TempDir dir;
    const std::string still = dir.file("a.bmp");
    fs::copy_file(fixturePath("dv625.dvf"), still);
    // The link holds the full path of the still, so writing through it would reach the input under
    // another name; comparing names alone would not notice.
    fs::create_symlink(still, dir.file("link.bmp"));
    fs::create_directory(dir.file("out"));
    // A stream named like its first picture.
    const std::string stream = dir.file("out/stdin-000000.bmp");
    // Frames read from standard input are named after "stdin", so the first picture of the batch
    // would land on the very file being read.
    fs::copy_file(fixturePath("pan625.dv"), stream);
    struct Case {
        std::string args;
        std::string input;
    };
    const Case cases[] = {
        {"convert - " + shellQuote(still), still},
        {"convert - " + shellQuote(dir.file("link.bmp")), still},
        {"batch - --format bmp --output-dir " + shellQuote(dir.file("out")), stream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        test::DvstillCall call;
        // The file reaches the tool as its standard input while the command line says "-".
        call.input = c.input;
        // Taken afresh in each round, right before the run, to show afterwards that the input was
        // not touched.
        const Bytes before = readBytes(c.input);
        const Outcome run = test::dvstill(c.args, call);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(contains(run.err, "refusing to write over the input, standard input"))
            << run.err;
        EXPECT_EQ(readBytes(c.input), before);
    }
    // The stream has further frames whose names clash with nothing; they must not have been
    // written either.
    EXPECT_EQ(filesIn(dir.file("out")), (std::set<std::string>{"stdin-000000.bmp"}));
}

// Each frame of two streams is compared three ways: the batch's BMP with the library's picture of
// the wrapped frame, and the batch's PNG with that BMP.
TEST(DvstillBatch, FramesOfRawStreamsAreTheLibrarysPicturesOfTheirDvfFiles) {
    TempDir dir;
    const std::string out = dir.file("out");
    const std::string inputs =
        shellQuote(fixturePath("moving525.dv")) + " " + shellQuote(fixturePath("pan625.dv"));
    // Both formats go into one folder. The names differ by extension, so the second run has
    // nothing to overwrite.
    for (const char* format : {"bmp", "png"}) {
        const Outcome run =
            dvstill("batch " + inputs + " --deinterlace adaptive-odd --format " + format +
                    " --jobs 4 --quality exact --output-dir " + shellQuote(out));
        ASSERT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(filesIn(out).size(), 24u);  // 4 + 8 frames, each as BMP and PNG, nothing else
    struct Stream {
        const char* name;
        int frames;
    };
    for (const Stream& stream : {Stream{"moving525", 4}, Stream{"pan625", 8}}) {
        for (int frame = 0; frame < stream.frames; ++frame) {
            // The name without extension, for instance "pan625-000007", which serves both files of
            // the frame.
            char name[32];
            std::snprintf(name, sizeof name, "%s-%06d", stream.name, frame);
            SCOPED_TRACE(name);
            // frame.dvf is written anew in each round and must be in place before libraryPicture
            // reads it.
            writeBytes(dir.file("frame.dvf"),
                       wrappedFrame(fixturePath(std::string(stream.name) + ".dv"),
                                    static_cast<size_t>(frame)));
            const std::string bmp = out + "/" + name + ".bmp";
            // Mode 3 is the library's counterpart of --deinterlace adaptive-odd.
            EXPECT_EQ(readBytes(bmp), libraryPicture(dir.file("frame.dvf"), 3));
            expectSamePixels(test::readPng(out + "/" + name + ".png"), test::readBmp(bmp));
        }
    }
}

// A launcher that runs a command without the rights to write into a folder
// of mode 0555: the command itself for an ordinary user, the user nobody for
// root (whose rights go past the mode). Empty when none can be had.
std::string unprivilegedLauncher(const std::string& mustRead) {
    // An ordinary user needs no launcher, but an empty string already means that none can be had.
    // The single blank tells the two apart and vanishes in the command line.
    if (::geteuid() != 0) {
        return " ";
    }
    // Sets user and group to 65534, by custom nobody, and drops the supplementary groups, through
    // which a right to write could otherwise remain.
    const std::string launcher = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    // nobody must be able to run the tool and read its input and maps.
    const std::string probe = launcher + " sh -c " +
                              shellQuote("test -x \"$0\" && test -r \"$1\" && test -r \"$2\"") +
                              " " + shellQuote(ZEB_DVSTILL) + " " + shellQuote(mustRead) + " " +
                              shellQuote(test::mapDir() + "/DV_NTSC.map") + " >/dev/null 2>&1";
    // The probe runs under the launcher itself, so it fails both when setpriv is absent or refused
    // and when nobody lacks access to the tool, to `mustRead` or to the map.
    return std::system(probe.c_str()) == 0 ? launcher : "";
}

// A full filesystem: no later picture can be written there either, so the
// batch stops at the first picture that does not fit. The filesystem is a
// small tmpfs in a mount namespace of the test's own.
TEST(DvstillBatch, AFullFilesystemStopsTheBatch) {
    TempDir dir;
    const std::string out = dir.file("small");
    fs::create_directory(out);
    // unshare -r makes the caller root in a new user namespace and -m gives it mounts of its own,
    // so no real root rights are needed. The last "sh" becomes $0 of the inner shell and the
    // tool's command line becomes "$@", which exec runs after the mount.
    const std::string launcher = "unshare -rm sh -c 'mount -t tmpfs -o size=2m tmpfs " +
                                 shellQuote(out) + " && exec \"$@\"' sh";
    // Tries the same mount beforehand with nothing to run, so that a system that forbids it skips
    // the test and does not fail it. The trial mount disappears with its namespace.
    if (std::system(("unshare -rm sh -c 'mount -t tmpfs -o size=2m tmpfs " + shellQuote(out) +
                     "' >/dev/null 2>&1")
                        .c_str()) != 0) {
        GTEST_SKIP() << "no mount namespace of one's own to mount a small filesystem in";
    }
    // 1,327,158 bytes a picture: one fits into 2 MiB, the second does not.
    const Outcome run = dvstill("batch " + shellQuote(fixturePath("pan625.dv")) +
                                    " --jobs 1 --format bmp --output-dir " + shellQuote(out),
                                "", "", launcher);
    // The figure is 768 * 576 * 3 bytes of pixels and 54 of headers; two pictures need 2654316
    // bytes and 2 MiB is 2097152. The tmpfs is gone once the tool ends, so the result is judged by
    // status and messages, not by listing the folder.
    EXPECT_EQ(run.status, 1);
    // One line for the batch, not one for each of the frames that follow; with one job the failing
    // picture is the second, number 000001.
    EXPECT_EQ(test::linesWith(run.err, "cannot write"), 1) << run.err;
    EXPECT_TRUE(contains(run.err, "cannot write " + shellQuote(out + "/pan625-000001.bmp") +
                                      ": No space left on device; no later picture can be "
                                      "written there: the batch stopped after 1 picture\n"))
        << run.err;
}

// Two kinds of failure are set side by side: one that concerns a single large file, after which
// the batch goes on, and one that concerns the whole folder, after which it stops.
TEST(DvstillBatch, WriteFailuresGiveTheSystemsReasonAndLeaveNoFileBehind) {
    TempDir dir;
    writeBytes(dir.file("thumb.dc"), dcFileOf(readBytes(fixturePath("dv525.dvf"))));
    const std::string inputs =
        shellQuote(fixturePath("dv525.dvf")) + " " + shellQuote(dir.file("thumb.dc"));

    // A file-size limit of 500 KiB: the 921654-byte BMP cannot be completed,
    // the thumbnail can (SIGXFSZ ignored, so that the write fails with EFBIG).
    const std::string limited = "sh -c 'ulimit -f 1000; trap \"\" XFSZ; exec \"$@\"' sh";
    const std::string big = dir.file("big");
    // A POSIX sh counts ulimit -f in units of 512 bytes, so 1000 is 512000 bytes, below the 640 *
    // 480 * 3 + 54 = 921654 of the picture. Both the limit and the ignored signal pass through
    // exec to the tool; without the trap the signal would kill it before it could report anything.
    Outcome run = dvstill("batch --format bmp " + inputs + " --output-dir " + shellQuote(big), "",
                          "", limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        contains(run.err, "cannot write " + shellQuote(big + "/dv525.bmp") + ": File too large"))
        << run.err;
    // The thumbnail comes after the failed picture on the command line and is still written: this
    // failure must not stop the batch.
    EXPECT_TRUE(contains(run.err, "1 of 2 pictures written")) << run.err;
    // The part of dv525.bmp that did fit under the limit must have been removed.
    EXPECT_EQ(filesIn(big), (std::set<std::string>{"thumb.bmp"}));

    // A folder that takes no new file.
    const std::string locked = dir.file("locked");
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    // The launcher may run the tool as another user, who must be able to enter the temporary
    // folder to reach `locked` and thumb.dc. The rights are added to the existing ones and not set
    // in their place.
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    // thumb.dc is the input most likely to be out of nobody's reach, as it lies in the test's own
    // temporary folder, so it is the one the probe tries.
    const std::string launcher = unprivilegedLauncher(dir.file("thumb.dc"));
    if (launcher.empty()) {
        // Skips the rest of the test only; the checks on the file-size limit above have already
        // run and count.
        GTEST_SKIP() << "no way to run the tool without the rights of root";
    }
    // Repeated for each format, so that each of them has to report a refused file the same way.
    for (const char* format : {"bmp", "png", "jpg"}) {
        SCOPED_TRACE(format);
        run = dvstill(
            "batch " + inputs + " --format " + format + " --output-dir " + shellQuote(locked), "",
            "", launcher);
        EXPECT_EQ(run.status, 1);
        // No picture can be written there: the batch stops, and says so once.
        EXPECT_EQ(test::linesWith(run.err, "cannot write"), 1) << run.err;
        EXPECT_TRUE(contains(run.err, ": Permission denied; the output folder " +
                                          shellQuote(locked) +
                                          " takes no new file: the batch stopped after 0 pictures"))
            << run.err;
        // Not even an empty or temporary file may be left, and the folder stays as it was for the
        // next format.
        EXPECT_TRUE(fs::is_empty(locked));
    }
}

}  // namespace
}  // namespace zeb
