// What dvstill writes, run as a program: names made from templates, the
// metadata of PNG and JPEG pictures read back with libpng, libjpeg and
// exiftool, JPEG pictures against the BMP's pixels, formats it refuses,
// --no-clobber, temporary files after a run is killed, and failures grouped
// by their reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/destination.h"
#include "picture/dc_file_maker.h"
#include "support/images.h"
#include "support/test_support.h"
#include "tool/tool_support.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::contains;
using test::expectOnlyWholePictures;
using test::filesIn;
using test::fixturePath;
using test::linesWith;
using test::readBytes;
using test::shellQuote;
using test::TempDir;
using test::writeBytes;

using Outcome = test::ProgramRun;

// Runs dvstill with `args` (quoted for the shell) after `prefix` (variables
// or a launcher).
Outcome dvstill(const std::string& args, const std::string& prefix = "") {
    // The other fields of the call keep their defaults; the prefix is how the failure tests put a
    // file-size limit around the program.
    test::DvstillCall call;
    call.prefix = prefix;
    return test::dvstill(args, call);
}

// The output of a shell command.
std::string shellOutput(const std::string& command) {
    // Returns what the command writes to stdout and drops its exit status; stderr comes along only
    // if the command redirects it. When no pipe can be opened the result is empty.
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t got = 0;
    // Reads to the end of the output before pclose, in pieces of up to 4096 bytes; appending by
    // count keeps zero bytes inside the output.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    ::pclose(pipe);
    return out;
}

// Runs the program rather than looking for its file, so a broken installation counts as none. The
// tests that ask fail on false instead of skipping, which keeps a machine without exiftool from
// passing them unnoticed.
bool haveExiftool() {
    return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}

// One tag as exiftool prints it with -s3 (the value alone).
std::string exiftoolTag(const std::string& file, const std::string& tag) {
    // A tag the file lacks gives "", which the tests of absent tags rely on. Since stderr is
    // joined in, an error message becomes the value, and a file exiftool cannot open is not
    // mistaken for one without the tag.
    std::string value = shellOutput("exiftool -s3 -" + tag + " " + shellQuote(file) + " 2>&1");
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : filesIn(folder)) {
        // rfind with position 0 can match at the start of the name only, so this is a prefix test;
        // "x.dvstill-..." is not counted.
        if (name.rfind(zeb::kTemporaryPrefix, 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// --- reading PNG metadata with libpng ----------------------------------------

struct PngMetadata {
    // Keyed by keyword; if a keyword occurred twice, the later text would replace the earlier.
    std::map<std::string, std::string> texts;
    std::map<std::string, int> compression;  // keyword -> PNG_TEXT_COMPRESSION_NONE or iTXt's
    // The bytes of the eXIf chunk, empty without one.
    Bytes exif;
    int srgbIntent = -1;  // the sRGB chunk's rendering intent; -1 without one
};

// libpng requires that an error handler does not return, so this one jumps back to the setjmp in
// readPngChunks. 256 is the size of the buffer readPngMetadata hands to libpng as the error
// pointer; a longer message is cut.
void onPngError(png_structp png, png_const_charp message) {
    std::snprintf(static_cast<char*>(png_get_error_ptr(png)), 256, "%s", message);
    png_longjmp(png, 1);
}

// Holds the setjmp that onPngError jumps to. The function has nothing but pointers, and it must
// stay so: longjmp runs no destructors, so a string or vector made here after the setjmp would
// make the jump undefined.
bool readPngChunks(png_structp png, png_infop info, std::FILE* file) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_init_io(png, file);
    // Reads up to the end of the file, not just the header, so text chunks that stand after the
    // image data are found as well.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

// Problems are recorded as test failures and the metadata comes back empty, so the caller goes on
// and its own comparisons fail too.
PngMetadata readPngMetadata(const std::string& path) {
    PngMetadata metadata;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return metadata;
    }
    // onPngError writes into this buffer through the pointer given to libpng, so it has to outlive
    // png.
    char message[256] = {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, onPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    if (readPngChunks(png, info, file)) {
        png_textp texts = nullptr;
        const int count = png_get_text(png, info, &texts, nullptr);
        for (int i = 0; i < count; ++i) {
            // libpng keeps the length of an iTXt text in itxt_length and that of a tEXt text in
            // text_length, so the kind of chunk decides which one is read.
            const size_t length = texts[i].compression == PNG_ITXT_COMPRESSION_NONE
                                      ? texts[i].itxt_length
                                      : texts[i].text_length;
            metadata.texts[texts[i].key] = std::string(texts[i].text, length);
            metadata.compression[texts[i].key] = texts[i].compression;
        }
        png_bytep exif = nullptr;
        png_uint_32 exifBytes = 0;
        // The getter returns 0 when there is no such chunk. Its pointer leads into memory owned by
        // info, so the bytes are copied before info is destroyed below.
        if (png_get_eXIf_1(png, info, &exifBytes, &exif) != 0) {
            metadata.exif.assign(exif, exif + exifBytes);
        }
        int intent = 0;
        if (png_get_sRGB(png, info, &intent) != 0) {
            metadata.srgbIntent = intent;
        }
    } else {
        ADD_FAILURE() << "libpng cannot read " << path << ": " << message;
    }
    // Reached after success and failure alike, and frees both structs; texts and exif point into
    // them, so nothing may use those pointers after this.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return metadata;
}

// --- reading JPEG with libjpeg -------------------------------------------------

struct Jpeg {
    // Decoded to three channels, RGB, whatever colour space the file stores.
    test::Image image;
    int hSampling = 0;  // of the first (luma) component
    int vSampling = 0;
    Bytes app1;  // the first APP1 segment
    // The comment segment; the last one wins if there are several, whereas app1 keeps the first.
    std::string comment;
};

// manager has to stay the first member: libjpeg knows only the address of the jpeg_error_mgr, and
// onJpegError casts that address back to a JpegError to reach jump.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Takes the place of libjpeg's own error_exit, which would end the whole test program. It must not
// return either, so it jumps to the setjmp in decodeJpeg.
void onJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// False when libjpeg reported an error, in which case *out may be partly filled. The caller owns
// the decompressor and destroys it after either result. The setjmp comes before the first libjpeg
// call, as creating the decompressor can already fail.
bool decodeJpeg(jpeg_decompress_struct* jpeg, JpegError* error, const Bytes& bytes, Jpeg* out) {
    if (setjmp(error->jump) != 0) {
        return false;
    }
    jpeg_create_decompress(jpeg);
    // libjpeg reads straight from the vector, which therefore has to live until decoding is
    // finished.
    jpeg_mem_src(jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // Markers have to be asked for before the header is read, since libjpeg skips those nobody
    // wants. 0xFFFF is above the length of any segment's data, so none is cut.
    jpeg_save_markers(jpeg, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(jpeg, JPEG_COM, 0xFFFF);
    jpeg_read_header(jpeg, TRUE);
    out->hSampling = jpeg->comp_info[0].h_samp_factor;
    out->vSampling = jpeg->comp_info[0].v_samp_factor;
    for (jpeg_saved_marker_ptr marker = jpeg->marker_list; marker != nullptr;
         marker = marker->next) {
        // Keeps the first APP1 segment, which is where an EXIF reader expects its data; later ones
        // are passed over.
        if (marker->marker == JPEG_APP0 + 1 && out->app1.empty()) {
            out->app1.assign(marker->data, marker->data + marker->data_length);
        } else if (marker->marker == JPEG_COM) {
            out->comment.assign(reinterpret_cast<const char*>(marker->data), marker->data_length);
        }
    }
    // Stands between header and start: reading the header sets a default colour space that would
    // overwrite an earlier choice, and after the start it is too late to choose.
    jpeg->out_color_space = JCS_RGB;
    jpeg_start_decompress(jpeg);
    out->image.width = static_cast<int>(jpeg->output_width);
    out->image.height = static_cast<int>(jpeg->output_height);
    out->image.channels = 3;
    // The cast is on the first factor, so the whole product is computed in size_t and not in int.
    out->image.pixels.resize(static_cast<size_t>(out->image.width) * out->image.height * 3);
    // jpeg_read_scanlines advances output_scanline, which ends the loop and also gives the next
    // row's place in pixels.
    while (jpeg->output_scanline < jpeg->output_height) {
        JSAMPROW row = out->image.pixels.data() +
                       static_cast<size_t>(jpeg->output_scanline) * out->image.width * 3;
        jpeg_read_scanlines(jpeg, &row, 1);
    }
    jpeg_finish_decompress(jpeg);
    return true;
}

Jpeg readJpeg(const std::string& path) {
    const Bytes bytes = readBytes(path);
    Jpeg out;
    // Zeroed so that jpeg_destroy_decompress finds no memory manager and does nothing when the
    // creation itself failed.
    jpeg_decompress_struct jpeg{};
    JpegError error{};
    // The order matters: jpeg_std_error fills in every handler, so the own error_exit is set after
    // it. Both come before decodeJpeg, because the creation already reports through err.
    jpeg.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    if (!decodeJpeg(&jpeg, &error, bytes, &out)) {
        ADD_FAILURE() << "libjpeg cannot read " << path;
    }
    jpeg_destroy_decompress(&jpeg);
    return out;
}

// --- names ---------------------------------------------------------------------

struct NameCase {
    std::string name;     // --name, "" for none
    std::string options;  // more options
    std::string input;    // a fixture
    // Everything the output folder must hold after the run; a file too many fails the case as one
    // too few does.
    std::set<std::string> files;
};

TEST(DvstillNames, TemplatesMakeTheNamesOfTheirFields) {
    // packs625.dv: timecode 01:02:03:04 on, recorded 2001-07-04 10:20:30;
    // packs525.dv: drop-frame timecode 00:00:59;28, 29, then 00:01:00;02.
    // Without --format or an extension at the end of --name, PNG.
    const std::vector<NameCase> cases = {
        {"",
         "",
         "packs625.dv",
         {"packs625-000000.png", "packs625-000001.png", "packs625-000002.png"}},
        {"", "", "dv625.dvf", {"dv625.png"}},
        {"{stem}-{frame:06}",
         "--format png",
         "packs625.dv",
         {"packs625-000000.png", "packs625-000001.png", "packs625-000002.png"}},
        {"{timecode}",
         "",
         "packs625.dv",
         {"01-02-03-04.png", "01-02-03-05.png", "01-02-03-06.png"}},
        {"{timecode}",
         "--format jpeg",
         "packs525.dv",
         {"00-00-59-28.jpg", "00-00-59-29.jpg", "00-01-00-02.jpg"}},
        {"{date}_{time}-{frame}",
         "",
         "packs625.dv",
         {"2001-07-04_10-20-30-0.png", "2001-07-04_10-20-30-1.png", "2001-07-04_10-20-30-2.png"}},
        {"tape {{A}} {frame:3}",
         "",
         "packs625.dv",
         {"tape {A} 000.png", "tape {A} 001.png", "tape {A} 002.png"}},
        // Unsafe characters of the template become '-'.
        {"a:b|c*d?{frame}", "", "packs625.dv", {"a-b-c-d-0.png", "a-b-c-d-1.png", "a-b-c-d-2.png"}},
        // A picture extension at the end chooses the format.
        {"{stem}_{frame}.png",
         "",
         "packs625.dv",
         {"packs625_0.png", "packs625_1.png", "packs625_2.png"}},
        {"{stem}.JPEG", "--format jpeg", "dv625.dvf", {"dv625.JPEG"}},
        {"{stem}.v2", "", "dv625.dvf", {"dv625.v2.png"}},
    };
    TempDir dir;
    int n = 0;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name + " " + c.options + " " + c.input);
        // A new folder for each case, since the whole content of the folder is compared.
        const std::string out = dir.file("out" + std::to_string(n++));
        // An empty name leaves the option out and so tests the default template; an explicit
        // --name '' is an error, tested further down.
        const std::string name = c.name.empty() ? "" : " --name " + shellQuote(c.name);
        const Outcome run = dvstill("batch " + shellQuote(fixturePath(c.input)) + name + " " +
                                    c.options + " --output-dir " + shellQuote(out));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(filesIn(out), c.files);
    }
}

TEST(DvstillNames, FieldsWithoutAValueAndUnsafeInputNames) {
    TempDir dir;
    // A DC preview carries no packs; the input's own name has characters
    // that other systems do not take.
    Bytes dc;
    // The bytes come from a temporary vector, which lives until the end of the whole expression
    // and so through the call.
    ASSERT_EQ(makeDcFile(readBytes(fixturePath("dv525.dvf")).data(), 119232, &dc), StatusOk);
    writeBytes(dir.file("a:b\\c.dc"), dc);
    const std::string out = dir.file("out");
    const Outcome run = dvstill("batch --format bmp " + shellQuote(dir.file("a:b\\c.dc")) +
                                " --name '{stem} {timecode} {date} {time} {frame}' --output-dir " +
                                shellQuote(out));
    ASSERT_EQ(run.status, 0) << run.err;
    // The colon and the backslash each become '-', the extension is not part of {stem}, and a
    // field without a value is written as "no-" and its name. The one picture of a still counts as
    // frame 0.
    EXPECT_EQ(filesIn(out), (std::set<std::string>{"a-b-c no-timecode no-date no-time 0.bmp"}));
}

TEST(DvstillNames, BadTemplatesAreUsageErrors) {
    TempDir dir;
    const std::string stream = shellQuote(fixturePath("packs625.dv"));
    const std::string out = shellQuote(dir.file("out"));
    // options is pasted into the command as it stands, so it brings its own shell quotes; message
    // may stand anywhere in stderr.
    struct Case {
        std::string options;
        std::string message;
    };
    // The bounds are tried just outside: widths 0 and 19 where 1 to 18 are taken, and qualities 0
    // and 101, next to the 100 that the JPEG test uses with success. "--quality 80" without a
    // format is refused because the default is PNG.
    const std::vector<Case> cases = {
        {"--name ''", "--name '': a name cannot be empty"},
        {"--name '{stem}-{nope}'",
         "no field {nope}; the fields are {stem}, {frame}, {frame:0N}, "
         "{timecode}, {date} and {time}"},
        {"--name '{frame:x}'", "{frame:x}: the width is 1 to 18 digits, as {frame:06}"},
        {"--name '{frame:0}'", "the width is 1 to 18 digits"},
        {"--name '{frame:19}'", "the width is 1 to 18 digits"},
        {"--name '{timecode:06}'", "{timecode} takes no width; only {frame} does"},
        {"--name '{stem'", "a '{' without its '}' (write {{ for a brace)"},
        {"--name 'x}'", "a '}' without its '{' (write }} for a brace)"},
        {"--name '{frame}.png' --format jpeg", "--name ends in .png but --format asks for JPEG"},
        {"--format bmp --quality 80", "--quality applies to JPEG pictures, not to BMP"},
        {"--quality 80", "--quality applies to JPEG pictures, not to PNG"},
        {"--name '{frame}.png' --quality 80", "--quality applies to JPEG pictures, not to PNG"},
        {"--format jpeg --quality 0", "--quality"},
        {"--format jpeg --quality 101", "--quality"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Outcome run = dvstill("batch " + stream + " " + c.options + " --output-dir " + out);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // The templates are checked before the output folder is made, which is also why the cases
        // can share one folder name.
        EXPECT_FALSE(fs::exists(dir.file("out")));
    }
}

TEST(DvstillNames, NamesThatRepeatWithoutPacksAreRefusedBeforeAnyWork) {
    TempDir dir;
    const std::string out = dir.file("out");
    const std::string stream = fixturePath("packs625.dv");
    // {stem} is the same for all frames, so frames 0 and 1 already collide on packs625.bmp; the
    // message names that first pair and the way out.
    Outcome run = dvstill("batch --format bmp " + shellQuote(stream) +
                          " --name '{stem}' --output-dir " + shellQuote(out));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, shellQuote(stream) + " frame 0 and " + shellQuote(stream) +
                                      " frame 1 would both write " +
                                      shellQuote(out + "/packs625.bmp") +
                                      "; put {frame} in --name"))
        << run.err;
    // is_empty throws for a missing folder, so this also shows that the folder exists by now; it
    // is the pictures that have not been started.
    EXPECT_TRUE(fs::is_empty(out));

    // Two inputs whose frames share their numbers.
    run = dvstill("batch --format bmp " + shellQuote(stream) + " " +
                  shellQuote(fixturePath("pan625.dv")) + " --name 'f{frame}' --output-dir " +
                  shellQuote(out));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, shellQuote(stream) + " frame 0 and " +
                                      shellQuote(fixturePath("pan625.dv")) +
                                      " frame 0 would both write " + shellQuote(out + "/f0.bmp")))
        << run.err;
    EXPECT_TRUE(fs::is_empty(out));
}

// A timecode can repeat on a real tape, so here the second picture gets "-2" instead of the
// refusal that the test above sees for {stem} and {frame}.
TEST(DvstillNames, RepeatedTimecodesTakeSuffixesInTheOrderOfTheFrames) {
    TempDir dir;
    // The same three frames twice, as a tape whose timecode starts again.
    Bytes tape = readBytes(fixturePath("packs625.dv"));
    // Copied first, because inserting a vector's own range into itself is not allowed: the
    // insertion may move the elements it reads from.
    const Bytes once = tape;
    tape.insert(tape.end(), once.begin(), once.end());
    writeBytes(dir.file("tape.dv"), tape);
    // With six jobs the pictures may finish in any order; the suffixes must come out as with one
    // job.
    for (const char* jobs : {"1", "6"}) {
        SCOPED_TRACE(jobs);
        const std::string out = dir.file(std::string("out") + jobs);
        const Outcome run = dvstill("batch " + shellQuote(dir.file("tape.dv")) +
                                    " --name '{timecode}' --format png --jobs " + jobs +
                                    " --output-dir " + shellQuote(out));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err,
                             "dvstill: 3 picture names repeated and were given a suffix, "
                             "the first " +
                                 shellQuote(out + "/01-02-03-04-2.png") + " (" +
                                 shellQuote(dir.file("tape.dv")) + " frame 3)"))
            << run.err;
        // Frames 3 to 5 carry the timecodes of frames 0 to 2, so frame 3 has to be the "-2" of
        // 01-02-03-04. The Frame text inside each picture tells which frame really went into it.
        const std::map<std::string, std::string> frameOf = {
            {"01-02-03-04.png", "0"},   {"01-02-03-05.png", "1"},   {"01-02-03-06.png", "2"},
            {"01-02-03-04-2.png", "3"}, {"01-02-03-05-2.png", "4"}, {"01-02-03-06-2.png", "5"}};
        EXPECT_EQ(filesIn(out).size(), frameOf.size());
        for (const auto& [name, frame] : frameOf) {
            SCOPED_TRACE(name);
            // Indexing a map makes an empty text for a missing keyword, so a picture without a
            // Frame text fails here and does not throw.
            EXPECT_EQ(readPngMetadata(out + "/" + name).texts["Frame"], frame);
        }
    }
}

// --- metadata -------------------------------------------------------------------

TEST(DvstillMetadata, PngTextAndExifCarryTheFramesPacks) {
    if (!haveExiftool()) {
        FAIL() << "exiftool is needed (scripts/install-deps.sh installs it)";
    }
    TempDir dir;
    struct Case {
        std::string input;
        int frame;
        std::string timecode;
        std::string date;      // the text
        std::string original;  // EXIF DateTimeOriginal
        // A string because it is compared with what exiftool prints.
        std::string width;
    };
    // Frame 1 of packs625.dv is one past 01:02:03:04. In packs525.dv the count goes from
    // 00:00:59;29 to 00:01:00;02, as drop-frame timecode leaves out ;00 and ;01 at that minute;
    // the ';' is kept in the text though file names have '-'.
    const std::vector<Case> cases = {
        {"packs625.dv", 1, "01:02:03:05", "2001-07-04 10:20:30", "2001:07:04 10:20:30", "768"},
        {"packs525.dv", 2, "00:01:00;02", "1999-12-31 23:59:58", "1999:12:31 23:59:58", "852"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string png = dir.file(c.input + ".png");
        const Outcome run = dvstill("convert " + shellQuote(fixturePath(c.input)) + " " +
                                    shellQuote(png) + " --frame " + std::to_string(c.frame));
        ASSERT_EQ(run.status, 0) << run.err;
        const PngMetadata metadata = readPngMetadata(png);
        // Compared as a whole map, so an unexpected extra text fails as well as a missing one.
        EXPECT_EQ(metadata.texts, (std::map<std::string, std::string>{
                                      {"Source file", fixturePath(c.input)},
                                      {"Frame", std::to_string(c.frame)},
                                      {"Timecode", c.timecode},
                                      {"Recording date", c.date},
                                      {"Software", std::string("dvstill ") + ZEB_VERSION}}));
        for (const auto& [keyword, compression] : metadata.compression) {
            EXPECT_EQ(compression, PNG_TEXT_COMPRESSION_NONE) << keyword;  // tEXt
        }
        EXPECT_EQ(metadata.srgbIntent, PNG_sRGB_INTENT_PERCEPTUAL);
        // A TIFF header is 8 bytes long, and the size is asserted before the first two are read.
        ASSERT_GE(metadata.exif.size(), 8u);
        // "MM" marks big-endian TIFF data. The eXIf chunk starts with it directly, while a JPEG
        // segment has "Exif" and two zero bytes in front.
        EXPECT_TRUE(metadata.exif[0] == 'M' && metadata.exif[1] == 'M');
        EXPECT_EQ(exiftoolTag(png, "DateTimeOriginal"), c.original);
        EXPECT_EQ(exiftoolTag(png, "ExifImageWidth"), c.width);
        // No warning: the chunks stand where they belong, each once.
        EXPECT_EQ(exiftoolTag(png, "Validate"), "OK");
    }

    // A DC preview has no packs: no timecode, no date, no EXIF.
    Bytes dc;
    ASSERT_EQ(makeDcFile(readBytes(fixturePath("dv625.dvf")).data(), 143072, &dc), StatusOk);
    writeBytes(dir.file("thumb.dc"), dc);
    ASSERT_EQ(dvstill("convert " + shellQuote(dir.file("thumb.dc")) + " " +
                      shellQuote(dir.file("thumb.png")))
                  .status,
              0);
    const PngMetadata thumb = readPngMetadata(dir.file("thumb.png"));
    // The whole map again, which shows that a single still gets no Frame text either.
    EXPECT_EQ(thumb.texts, (std::map<std::string, std::string>{
                               {"Source file", dir.file("thumb.dc")},
                               {"Software", std::string("dvstill ") + ZEB_VERSION}}));
    EXPECT_TRUE(thumb.exif.empty());
}

// A camera clock set wrong: names, texts and DateTimeOriginal give the
// corrected time, the text "Recorded (camera clock)" and DateTimeDigitized
// (exiftool's CreateDate) what the tape recorded; PNG and JPEG alike, and
// the batch's list as the names.
TEST(DvstillMetadata, AClockOffsetCorrectsTheRecordingTimeAndKeepsTheRecordedOne) {
    if (!haveExiftool()) {
        FAIL() << "exiftool is needed (scripts/install-deps.sh installs it)";
    }
    TempDir dir;
    // packs625.dv: recorded 2001-07-04 10:20:30.
    const std::string input = shellQuote(fixturePath("packs625.dv"));
    struct Case {
        std::string offset;
        std::string format;
        std::string name;      // the first frame's picture
        std::string original;  // DateTimeOriginal
    };
    // One day and 14 hours back from 07-04 10:20:30 is 07-03 10:20:30 and then 07-02 20:20:30; two
    // years and six hours on is 2003-07-04 16:20:30. The option is given once with '=' and once as
    // a separate word, in two notations.
    const std::vector<Case> cases = {
        {"--clock-offset=-1:14:00:00", "png", "2001-07-02_20-20-30-0.png", "2001:07:02 20:20:30"},
        {"--clock-offset +2y6h", "jpeg", "2003-07-04_16-20-30-0.jpg", "2003:07:04 16:20:30"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const std::string out = dir.file("out" + std::to_string(n));
        // The increment stands in the second use of n, so out0 goes with list0 and out1 with
        // list1.
        const std::string list = dir.file("list" + std::to_string(n++) + ".csv");
        const Outcome run = dvstill("batch " + input + " " + c.offset + " --format " + c.format +
                                    " --name '{date}_{time}-{frame}' --list " + shellQuote(list) +
                                    " --output-dir " + shellQuote(out));
        ASSERT_EQ(run.status, 0) << run.err;
        // Stops the case if the name does not carry the corrected time, since the checks below
        // read that very file.
        ASSERT_EQ(filesIn(out).count(c.name), 1u) << run.err;
        const std::string picture = out + "/" + c.name;
        EXPECT_EQ(exiftoolTag(picture, "DateTimeOriginal"), c.original);
        EXPECT_EQ(exiftoolTag(picture, "CreateDate"), "2001:07:04 10:20:30");
        EXPECT_EQ(exiftoolTag(picture, "Validate"), "OK");
        // Positions 4 and 7 are the two colons of the EXIF date: "2001:07:02 20:20:30" becomes
        // "2001-07-02 20:20:30", the form of the texts and the list. The colons of the time stay.
        std::string corrected = c.original;
        corrected[4] = corrected[7] = '-';
        // The batch's list gives the time the names give.
        const Bytes listed = readBytes(list);
        // The commas on both sides make it a whole field of the row.
        EXPECT_TRUE(contains(std::string(listed.begin(), listed.end()), "," + corrected + ","));
        if (c.format == "png") {
            const PngMetadata metadata = readPngMetadata(picture);
            EXPECT_EQ(metadata.texts.at("Recording date"), corrected);
            EXPECT_EQ(metadata.texts.at("Recorded (camera clock)"), "2001-07-04 10:20:30");
        } else {
            const Jpeg jpeg = readJpeg(picture);
            EXPECT_TRUE(contains(jpeg.comment, "Recording date: " + corrected + "\n"))
                << jpeg.comment;
            EXPECT_TRUE(contains(jpeg.comment, "Recorded (camera clock): 2001-07-04 10:20:30\n"))
                << jpeg.comment;
        }
    }

    // convert takes it too; without an offset there is no second date.
    const std::string png = dir.file("one.png");
    // 2038-07-04 lies beyond 2038-01-19, the last day a signed 32-bit count of seconds since 1970
    // can hold, so the date arithmetic must not go through one.
    ASSERT_EQ(dvstill("convert " + input + " " + shellQuote(png) + " --clock-offset +37y").status,
              0);
    EXPECT_EQ(exiftoolTag(png, "DateTimeOriginal"), "2038:07:04 10:20:30");
    EXPECT_EQ(exiftoolTag(png, "CreateDate"), "2001:07:04 10:20:30");
    // Written over the picture of the run before, so the second date must have gone from the file
    // along with its tag.
    ASSERT_EQ(dvstill("convert " + input + " " + shellQuote(png)).status, 0);
    EXPECT_EQ(exiftoolTag(png, "CreateDate"), "");
    EXPECT_EQ(readPngMetadata(png).texts.count("Recorded (camera clock)"), 0u);

    // An offset that cannot be read is a usage error found before any picture is written.
    const Outcome bad =
        dvstill("convert " + input + " " + shellQuote(dir.file("bad.png")) + " --clock-offset 3x");
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(contains(bad.err, "dvstill: --clock-offset '3x': ")) << bad.err;
    EXPECT_FALSE(fs::exists(dir.file("bad.png")));
}

TEST(DvstillMetadata, ASourceNameBeyondAsciiGoesIntoAnInternationalText) {
    TempDir dir;
    // The ä exists in Latin-1, the long dash does not. A tEXt chunk is limited to Latin-1, so the
    // name can be kept exactly only as UTF-8 in an iTXt chunk.
    const std::string source = dir.file("Bänd 3 – Hochzeit.dvf");
    fs::copy_file(fixturePath("dv625.dvf"), source);
    ASSERT_EQ(dvstill("convert " + shellQuote(source) + " " + shellQuote(dir.file("x.png"))).status,
              0);
    const PngMetadata metadata = readPngMetadata(dir.file("x.png"));
    EXPECT_EQ(metadata.texts.at("Source file"), source);
    EXPECT_EQ(metadata.compression.at("Source file"), PNG_ITXT_COMPRESSION_NONE);
}

TEST(DvstillJpeg, ThePicturesPixelsWithTheRecordingDateInExif) {
    if (!haveExiftool()) {
        FAIL() << "exiftool is needed (scripts/install-deps.sh installs it)";
    }
    TempDir dir;
    const std::string photo = shellQuote(fixturePath("photo625.dvf"));
    ASSERT_EQ(dvstill("convert " + photo + " " + shellQuote(dir.file("photo.bmp"))).status, 0);
    // The BMP stores the pixels without loss, so it serves as the reference for each JPEG below.
    const test::Image bmp = test::readBmp(dir.file("photo.bmp"));
    struct Case {
        std::string options;
        int sampling;    // luma sampling factor: 1 for 4:4:4, 2 for 4:2:0
        // A window and not just a lower bound: the upper limit catches a quality setting that has
        // no effect. At --quality 75 the result must lie between 30 and 38 dB, under the floor of
        // the default's 38.
        double minPsnr;  // against the BMP
        double maxPsnr;
    };
    // The order is part of the test: quality falls from row to row, as the size check in the loop
    // compares each file with the one before.
    const std::vector<Case> cases = {
        {"--quality 100", 1, 45.0, 99.0},
        {"", 1, 38.0, 99.0},  // quality 92
        {"--quality 75", 2, 30.0, 38.0},
        {"--quality 10", 2, 22.0, 30.0},
    };
    // Starts at the largest value so that the first file passes the size check. It also goes into
    // the file name, which differs from round to round as long as the sizes fall.
    size_t previousSize = SIZE_MAX;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string jpg = dir.file("photo" + std::to_string(previousSize) + ".jpg");
        const Outcome run = dvstill("convert " + photo + " " + shellQuote(jpg) + " " + c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        const Jpeg jpeg = readJpeg(jpg);
        EXPECT_EQ(jpeg.hSampling, c.sampling);
        EXPECT_EQ(jpeg.vSampling, c.sampling);
        const double psnr = test::psnr(jpeg.image, bmp);
        EXPECT_GT(psnr, c.minPsnr);
        EXPECT_LT(psnr, c.maxPsnr);
        const size_t size = fs::file_size(jpg);
        EXPECT_LT(size, previousSize);  // lower quality, smaller file
        previousSize = size;
    }

    // packs625.dv: the date in an APP1 segment that exiftool reads as EXIF,
    // the texts in a comment.
    const std::string dated = dir.file("dated.JPEG");
    ASSERT_EQ(dvstill("convert " + shellQuote(fixturePath("packs625.dv")) + " " + shellQuote(dated))
                  .status,
              0);
    const Jpeg jpeg = readJpeg(dated);
    // Guards the six bytes read next.
    ASSERT_GT(jpeg.app1.size(), 6u);
    // The length is given because the literal holds zero bytes, at which a plain conversion to a
    // string would stop.
    EXPECT_EQ(std::string(jpeg.app1.begin(), jpeg.app1.begin() + 6), std::string("Exif\0\0", 6));
    EXPECT_EQ(exiftoolTag(dated, "DateTimeOriginal"), "2001:07:04 10:20:30");
    EXPECT_EQ(exiftoolTag(dated, "Validate"), "OK");
    EXPECT_TRUE(contains(jpeg.comment, "Timecode: 01:02:03:04\n")) << jpeg.comment;
    EXPECT_TRUE(contains(jpeg.comment, "Recording date: 2001-07-04 10:20:30\n")) << jpeg.comment;
}

// packs625.dv with what a camcorder writes of its settings in every VAUX
// block: a camera pack (iris 16, full automatic exposure with AGC step 3,
// automatic white balance for sunlight, focused by hand at 7 m) and a
// shutter pack (1/250 s), in slots the frames leave empty; a lens pack
// beside them when given.
Bytes camcorderFrames(const Bytes& camera, const Bytes& shutter, const Bytes& lens = {}) {
    // The offsets below are those of a 625-line frame: 12 sequences of 150 blocks of 80 bytes are
    // 144000 bytes.
    Bytes stream = readBytes(fixturePath("packs625.dv"));
    for (size_t frame = 0; frame < stream.size() / 144000; ++frame) {
        for (size_t q = 0; q < 12; ++q) {
            // Blocks 3 to 5 of a DIF sequence are its VAUX blocks, after one header block and two
            // subcode blocks.
            for (size_t block = 3; block <= 5; ++block) {
                // Points at the first pack, past the 3 bytes of the block's ID. For frame 1,
                // sequence 2, block 3 that is 144000 + 303 * 80 + 3 = 168243.
                uint8_t* packs = stream.data() + frame * 144000 + (q * 150 + block) * 80 + 3;
                // Packs are 5 bytes long, so these are slots 4, 5 and 6, at bytes 20, 25 and 30.
                // The vectors are copied at their own length: more than 5 bytes would run into the
                // next slot, and an empty lens leaves slot 6 as it was.
                std::copy(camera.begin(), camera.end(), packs + 5 * 4);
                std::copy(shutter.begin(), shutter.end(), packs + 5 * 5);
                std::copy(lens.begin(), lens.end(), packs + 5 * 6);
            }
        }
    }
    return stream;
}

TEST(DvstillFormats, TheCameraSettingsGoIntoExif) {
    TempDir dir;
    writeBytes(dir.file("cam.dv"),
               camcorderFrames({0x70, 0xD0, 0x03, 0x04, 0x9E}, {0x7F, 0xFF, 0xFF, 0xFA, 0x80}));
    // The values as exiftool words them, not the numbers stored in the tags.
    const std::map<std::string, std::string> expected = {
        {"ExposureTime", "1/250"},
        {"FNumber", "4.0"},
        {"ExposureProgram", "Program AE"},
        {"ExposureMode", "Auto"},
        {"GainControl", "Low gain up"},
        {"WhiteBalance", "Auto"},
        {"LightSource", "Daylight"},
        {"SubjectDistance", "7 m"},
        {"DateTimeOriginal", "2001:07:04 10:20:30"}};
    // Both formats must carry the same tags, so one table serves for the two; the packs are in all
    // frames, and frame 1 is as good as another.
    for (const char* name : {"cam.jpg", "cam.png"}) {
        SCOPED_TRACE(name);
        const std::string picture = dir.file(name);
        const Outcome run = dvstill("convert " + shellQuote(dir.file("cam.dv")) + " " +
                                    shellQuote(picture) + " --frame 1");
        ASSERT_EQ(run.status, 0) << run.err;
        for (const auto& [tag, value] : expected) {
            EXPECT_EQ(exiftoolTag(picture, tag), value) << tag;
        }
        EXPECT_EQ(exiftoolTag(picture, "Validate"), "OK");
    }
    EXPECT_TRUE(contains(readJpeg(dir.file("cam.jpg")).comment,
                         "Camera: 1/250 s, F4.0, gain step 3, exposure automatic, white balance "
                         "automatic for sunlight, focus manual at 7 m\n"));

    // info tells the same, in words and in JSON.
    const Outcome info = dvstill("info --frames " + shellQuote(dir.file("cam.dv")));
    EXPECT_TRUE(contains(info.out,
                         "recorded 2001-07-04 10:20:30, camera 1/250 s, F4.0, gain step 3, "
                         "exposure automatic, white balance automatic for sunlight, "
                         "focus manual at 7 m\n"))
        << info.out;
    // The JSON gives the distance in centimetres, 700 for the 7 m of the text. The expected part
    // ends in a comma because the lens members follow it.
    const Outcome json = dvstill("info --frames --json " + shellQuote(dir.file("cam.dv")));
    EXPECT_TRUE(contains(json.out,
                         "\"camera\": {\"shutterSpeed\": 250, \"iris\": 16, "
                         "\"fNumber\": 4.0, \"exposureMode\": 0, \"gain\": 3, "
                         "\"whiteBalanceMode\": 0, \"whiteBalance\": 4, "
                         "\"manualFocus\": true, \"focusDistanceCm\": 700, "))
        << json.out;

    // Only what the frame records: a camera that set nothing but its iris
    // (F2.0, the other fields "no information") and no shutter speed.
    writeBytes(dir.file("iris.dv"),
               camcorderFrames({0x70, 0xC8, 0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF}));
    const std::string iris = dir.file("iris.jpg");
    ASSERT_EQ(dvstill("convert " + shellQuote(dir.file("iris.dv")) + " " + shellQuote(iris)).status,
              0);
    EXPECT_EQ(exiftoolTag(iris, "FNumber"), "2.0");
    // exiftoolTag gives "" for a tag that is not there, so a field without information must leave
    // its tag out and not write a zero or a guess.
    for (const char* absent :
         {"ExposureTime", "ExposureProgram", "GainControl", "WhiteBalance", "SubjectDistance"}) {
        EXPECT_EQ(exiftoolTag(iris, absent), "") << absent;
    }
    // A frame without camera packs has no such tags.
    const std::string plain = dir.file("plain.jpg");
    // The untouched fixture is the counter-check: the settings found above come from the packs
    // that camcorderFrames wrote and not from the fixture.
    ASSERT_EQ(dvstill("convert " + shellQuote(fixturePath("packs625.dv")) + " " + shellQuote(plain))
                  .status,
              0);
    EXPECT_EQ(exiftoolTag(plain, "FNumber"), "");
    EXPECT_FALSE(contains(readJpeg(plain).comment, "Camera:"));
    EXPECT_TRUE(
        contains(dvstill("info --frames --json " + shellQuote(fixturePath("packs625.dv"))).out,
                 "\"camera\": null"));
}

// The lens pack: the focal length as on 35 mm film and the electronic zoom
// have EXIF tags; the stabiliser and the panning are told in the text only.
TEST(DvstillFormats, TheLensPackGoesIntoExifWhereATagFits) {
    if (!haveExiftool()) {
        FAIL() << "exiftool is needed (scripts/install-deps.sh installs it)";
    }
    TempDir dir;
    struct Case {
        const char* name;
        Bytes lens;
        std::string focalLength;  // exiftool's FocalLengthIn35mmFormat
        std::string zoom;         // DigitalZoomRatio
        std::string text;         // the end of the Camera text
        std::string json;         // the lens members of info's JSON
    };
    // In the JSON of "wide" the panning is null where there is no information, while "zoomed" has
    // a vertical panning of 0, which is a recorded value. The sign gives the direction: -12 reads
    // as left and -3 as up.
    const std::vector<Case> cases = {
        {"zoomed",
         {0x71, 0xC0, 0x4C, 0x5B, 0xA5},
         "450 mm",
         "2.5",
         "450 mm (35 mm film), electronic zoom 2.5x, image stabiliser on, panning left at step 12",
         "\"focalLength35mm\": 450, \"electronicZoom\": 2.5, \"imageStabiliser\": true, "
         "\"horizontalPanning\": -12, \"verticalPanning\": 0"},
        {"wide",
         {0x71, 0xE3, 0xFF, 0x46, 0xFF},
         "35 mm",
         "",
         "35 mm (35 mm film), image stabiliser off, tilting up at step 3",
         "\"focalLength35mm\": 35, \"electronicZoom\": null, \"imageStabiliser\": false, "
         "\"horizontalPanning\": null, \"verticalPanning\": -3"},
        // A pack of "no information" only adds nothing.
        {"blank",
         {0x71, 0xFF, 0xFF, 0xFF, 0xFF},
         "",
         "",
         "focus manual at 7 m",
         "\"focalLength35mm\": null, \"electronicZoom\": null, \"imageStabiliser\": null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = dir.file(std::string(c.name) + ".dv");
        // Camera and shutter packs are those of the test above, so that the lens text has known
        // settings in front of it.
        writeBytes(stream, camcorderFrames({0x70, 0xD0, 0x03, 0x04, 0x9E},
                                           {0x7F, 0xFF, 0xFF, 0xFA, 0x80}, c.lens));
        const std::string picture = dir.file(std::string(c.name) + ".jpg");
        const Outcome run = dvstill("convert " + shellQuote(stream) + " " + shellQuote(picture));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(exiftoolTag(picture, "FocalLengthIn35mmFormat"), c.focalLength);
        EXPECT_EQ(exiftoolTag(picture, "DigitalZoomRatio"), c.zoom);
        EXPECT_EQ(exiftoolTag(picture, "FNumber"), "4.0");  // the other packs still there
        EXPECT_EQ(exiftoolTag(picture, "Validate"), "OK");
        // The newline pins the end of the Camera text. For "blank" it must end right after "focus
        // manual at 7 m", which shows that an empty lens pack adds no words.
        EXPECT_TRUE(contains(readJpeg(picture).comment, c.text + "\n"))
            << readJpeg(picture).comment;
        EXPECT_TRUE(contains(dvstill("info --frames " + shellQuote(stream)).out, c.text + "\n"));
        const Outcome json = dvstill("info --frames --json " + shellQuote(stream));
        // The lens members must follow the focus distance directly, with nothing between.
        EXPECT_TRUE(contains(json.out, "\"focusDistanceCm\": 700, " + c.json)) << json.out;
    }

    // A lens pack alone is a camera record of its own.
    const std::string alone = dir.file("alone.dv");
    // The camera and shutter slots get nothing but 0xFF, and the checks below find no FNumber;
    // what the Camera text says can only come from the lens pack.
    writeBytes(alone,
               camcorderFrames({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                               {0x71, 0xE3, 0xFF, 0x46, 0xFF}));
    const std::string png = dir.file("alone.png");
    ASSERT_EQ(dvstill("convert " + shellQuote(alone) + " " + shellQuote(png)).status, 0);
    EXPECT_EQ(exiftoolTag(png, "FocalLengthIn35mmFormat"), "35 mm");
    EXPECT_EQ(exiftoolTag(png, "FNumber"), "");
    // The whole text is compared here, so no leading comma or leftover from the missing packs may
    // stand before it.
    EXPECT_EQ(readPngMetadata(png).texts.at("Camera"),
              "35 mm (35 mm film), image stabiliser off, tilting up at step 3");
}

TEST(DvstillFormats, AnExtensionItCannotWriteIsRefused) {
    TempDir dir;
    const std::string still = shellQuote(fixturePath("dv625.dvf"));
    for (const char* name : {"x.gif", "x.tiff", "x.JP2"}) {
        SCOPED_TRACE(name);
        const Outcome run = dvstill("convert " + still + " " + shellQuote(dir.file(name)));
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(contains(run.err, "cannot write " + shellQuote(dir.file(name)) +
                                          ": dvstill writes BMP (.bmp), PNG (.png) and JPEG "
                                          "(.jpg, .jpeg) pictures"))
            << run.err;
    }
    // Has to come before the pictures below are written into the same folder; it also shows that a
    // refusal leaves no temporary file.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // Each extension it knows, in any case, writes its format.
    const std::map<std::string, std::string> magic = {{"a.BMP", "BM"},
                                                      {"a.Png", "\x89PNG"},
                                                      {"a.jpg", "\xFF\xD8\xFF"},
                                                      {"a.JPEG", "\xFF\xD8\xFF"}};
    // Compares as many bytes as the expected start has, 2 for BMP, 4 for PNG and 3 for JPEG.
    for (const auto& [name, start] : magic) {
        SCOPED_TRACE(name);
        ASSERT_EQ(dvstill("convert " + still + " " + shellQuote(dir.file(name))).status, 0);
        const Bytes bytes = readBytes(dir.file(name));
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(start.size())),
                  start);
    }
    // --format says what an unknown extension cannot.
    ASSERT_EQ(
        dvstill("convert " + still + " " + shellQuote(dir.file("a.dat")) + " --format png").status,
        0);
    // Relies on a.Png from the loop above. The two files are equal to the byte because input and
    // settings are the same and the output's name does not go into the picture.
    EXPECT_EQ(readBytes(dir.file("a.dat")), readBytes(dir.file("a.Png")));
}

// --- --no-clobber ---------------------------------------------------------------

TEST(DvstillNoClobber, AnExistingFileIsKeptAndTheOthersAreWritten) {
    TempDir dir;
    // Three bytes that none of the commands would write, so a changed file is recognised.
    const Bytes old = {'o', 'l', 'd'};
    const std::string still = shellQuote(fixturePath("dv625.dvf"));
    struct Case {
        // Ends in a blank, so that the quoted destination can be appended.
        std::string command;
        std::string destination;
    };
    const std::vector<Case> cases = {
        {"convert " + still + " ", "a.png"},
        {"convert " + still + " ", "a.bmp"},
        {"wrap " + shellQuote(fixturePath("pan625.dv")) + " ", "a.dvf"},
        {"thumb " + still + " ", "a.dc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        const std::string destination = dir.file(c.destination);
        writeBytes(destination, old);
        // Refusing to replace a file is a failed run (status 1), not a usage error (2): the
        // command line is right, the folder's content stands against it.
        Outcome run = dvstill(c.command + shellQuote(destination) + " --no-clobber");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, "not replacing " + shellQuote(destination) +
                                          ": the file exists (--no-clobber)"))
            << run.err;
        EXPECT_EQ(readBytes(destination), old);
        // A link that leads to an existing file, and one that leads nowhere.
        fs::create_symlink(destination, dir.file("link"));
        fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
        // The dangling link is the harder case: a check that follows links finds no file there,
        // yet the name is taken, and neither the link may be replaced nor its target created.
        for (const char* link : {"link", "dangling"}) {
            run = dvstill(c.command + shellQuote(dir.file(link)) + " --no-clobber");
            EXPECT_EQ(run.status, 1) << link;
            // is_symlink looks at the link itself and not at what it leads to, so it also holds
            // for the dangling one.
            EXPECT_TRUE(fs::is_symlink(dir.file(link)));
            // Removed so that the next case can make links of the same names.
            fs::remove(dir.file(link));
        }
        EXPECT_FALSE(fs::exists(dir.file("nowhere")));
        EXPECT_EQ(readBytes(destination), old);
        // Without it the file is replaced.
        run = dvstill(c.command + shellQuote(destination));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(readBytes(destination), old);
    }
    // Covers the refusals and the replacements of all cases, as they share this folder.
    EXPECT_EQ(temporariesIn(dir.path().string()), std::vector<std::string>{});

    // A batch finished after a stop: the pictures that exist are skipped,
    // the others written, and the run succeeds; run again, it skips them all.
    const std::string out = dir.file("out");
    fs::create_directory(out);
    // Two of the eight names are taken in advance, so the first run must write 8 - 2 = 6 and the
    // second none.
    writeBytes(out + "/pan625-000002.bmp", old);
    writeBytes(out + "/pan625-000005.bmp", old);
    const std::string batch = "batch " + shellQuote(fixturePath("pan625.dv")) +
                              " --format bmp --no-clobber --output-dir " + shellQuote(out);
    Outcome run = dvstill(batch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "not replacing")) << run.err;
    EXPECT_TRUE(contains(run.err, "6 of 8 pictures written")) << run.err;
    EXPECT_TRUE(contains(run.err, ", 2 skipped as they exist (--no-clobber)\n")) << run.err;
    EXPECT_EQ(readBytes(out + "/pan625-000002.bmp"), old);
    EXPECT_EQ(readBytes(out + "/pan625-000005.bmp"), old);
    EXPECT_EQ(filesIn(out).size(), 8u);
    run = dvstill(batch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "0 of 8 pictures written")) << run.err;
    EXPECT_TRUE(contains(run.err, ", 8 skipped as they exist (--no-clobber)\n")) << run.err;

    // A skip does not hide a failure: a damaged input still fails the run.
    writeBytes(dir.file("text.dv"), Bytes(300, 'x'));
    // The command is repeated with one more input, which is no DV. The eight pictures are skipped
    // as before, and the failure alone turns the status to 1.
    run = dvstill(batch + " " + shellQuote(dir.file("text.dv")));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, ", 8 skipped as they exist (--no-clobber), 1 failed")) << run.err;
}

// --- temporary files ------------------------------------------------------------

std::string hostName() {
    // Zeroed, and one byte is kept back from gethostname, so the name is terminated even if it is
    // cut.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string host(name);
    // Characters other than letters, digits, '.' and '-' become '_'. The test below builds
    // temporary names with this, so it has to agree with the form dvstill gives the host in them.
    // The cast is needed because isalnum is undefined for negative values.
    for (char& c : host) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-') {
            c = '_';
        }
    }
    return host;
}

// The id of a process that has ended and been waited for.
pid_t endedProcess() {
    // The child leaves through _exit, which runs no exit handlers and flushes none of the test
    // program's buffers a second time. The waitpid matters: until it is waited for, an ended child
    // still exists as a process and would pass for a running one.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Kills the batch `pid` with SIGKILL once `folder` holds `pictures` files,
// looking at the folder every millisecond until then; the names of
// temporary files seen on the way go to `seen`. False when the batch ended
// first.
bool killWhenWritten(pid_t pid, const std::string& folder, size_t pictures,
                     std::set<std::string>* seen) {
    // A limit of two minutes, on a clock that does not jump when the system time is set, so a
    // batch that hangs cannot hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        size_t count = 0;
        // The calls with an error code do not throw. Files come and go while the folder is read,
        // and an error merely ends this look; the next one follows a millisecond later.
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Temporary files are remembered but not counted, so the count means finished
            // pictures, those from before the batch included.
            if (name.rfind(zeb::kTemporaryPrefix, 0) == 0) {
                seen->insert(name);
            } else {
                ++count;
            }
        }
        int status = 0;
        // WNOHANG returns at once, and with the id only when the batch has ended. That is asked
        // before the count is looked at, so a batch that is already through is never taken for one
        // that was killed.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return false;
        }
        if (count >= pictures) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The batch can still end by itself between the look above and the kill; its status
            // then shows no SIGKILL and the result is false.
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Time ran out. The batch has been killed and waited for by now, so it does not write on into
    // a folder the test is done with.
    return false;
}

TEST(DvstillTemporaries, ABatchKilledMidRunLeavesOnlyWholePictures) {
    TempDir dir;
    // 320 frames: the eight of pan625.dv forty times.
    const Bytes pan = readBytes(fixturePath("pan625.dv"));
    Bytes tape;
    // Long enough that 30 pictures are written well before the end, which leaves time for the
    // kill.
    for (int i = 0; i < 40; ++i) {
        tape.insert(tape.end(), pan.begin(), pan.end());
    }
    writeBytes(dir.file("tape.dv"), tape);
    const std::string out = dir.file("out");
    fs::create_directory(out);
    const std::vector<std::string> args = {
        "batch", dir.file("tape.dv"), "--format", "bmp", "--jobs", "2", "--output-dir", out};

    // Unnamed temporary files, where the folder's filesystem has them: no
    // name of an unfinished picture is ever seen, so a kill at any moment
    // leaves none.
    const int probe = ::open(out.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // The probe asks the filesystem itself, as support for O_TMPFILE differs between them. The
    // file it makes has no name and is gone once closed.
    const bool unnamed = probe >= 0;
    if (unnamed) {
        ::close(probe);
    }
    std::set<std::string> seen;
    ASSERT_TRUE(killWhenWritten(test::startDvstill(args), out, 30, &seen))
        << "the batch ended first";
    // Fewer than the tape's 320 frames shows that the kill came in the middle of the work.
    EXPECT_LT(filesIn(out).size(), 320u);
    // Elsewhere temporary files have names and may be seen or left over, so these two checks do
    // not apply; that finished pictures are whole must hold in both cases.
    if (unnamed) {
        EXPECT_EQ(seen, std::set<std::string>{});
        EXPECT_EQ(temporariesIn(out), std::vector<std::string>{});
    }
    expectOnlyWholePictures(out, "tape");

    // Named ones, replacing the pictures of the first run: what a kill
    // leaves is removed by the next run in the folder.
    const std::vector<std::string> named = {"DVSTILL_TEMPORARY_FILES=named"};
    seen.clear();
    // The pictures of the first run count too, and replacing one adds no name. With 32 in the
    // folder, the kill comes when there are 62, after the batch has gone beyond what it only
    // replaced.
    ASSERT_TRUE(killWhenWritten(test::startDvstill(args, "/dev/null", "", named), out,
                                filesIn(out).size() + 30, &seen))
        << "the batch ended first";
    // Writes a single frame, so what is tested is the clearing away and not the work. It runs to
    // its end and is waited for here, since it was started directly and not through dvstill().
    const pid_t next = test::startDvstill(
        {"batch", dir.file("tape.dv"), "--format", "bmp", "--frames", "0", "--output-dir", out},
        "/dev/null", "", named);
    int status = 0;
    ASSERT_EQ(::waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(temporariesIn(out), std::vector<std::string>{});
    // The folder now holds pictures from three runs, two of them killed, and all must be whole.
    expectOnlyWholePictures(out, "tape");
}

TEST(DvstillTemporaries, TheNextRunRemovesOnlyTheFilesOfRunsThatAreGone) {
    TempDir dir;
    const std::string out = dir.file("out");
    fs::create_directory(out);
    const std::string host = hostName();
    // A process that is surely gone and one that surely runs, the test itself.
    const std::string dead = std::to_string(endedProcess());
    const std::string alive = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool old;  // modified two hours ago
        bool removed;
    };
    // A file of this host goes at once when its process is gone, and a live process keeps its file
    // unless that is two hours old. A process of another host cannot be looked up, so there age
    // alone decides. Names that do not have the full pattern stay, however old: no process id,
    // another ending or something in front.
    const std::vector<Case> cases = {
        {".dvstill-" + host + "-" + dead + "-00112233aabbccdd.tmp", false, true},
        {".dvstill-" + host + "-" + alive + "-00112233aabbccdd.tmp", false, false},
        {".dvstill-" + host + "-" + alive + "-0011223344556677.tmp", true, true},
        {".dvstill-elsewhere.example-" + dead + "-00112233aabbccdd.tmp", false, false},
        {".dvstill-elsewhere.example-" + dead + "-0011223344556677.tmp", true, true},
        {".dvstill-notes.txt", true, false},
        {".dvstill-" + host + "-x-00112233aabbccdd.tmp", true, false},
        {"x.dvstill-" + host + "-" + dead + "-00112233aabbccdd.tmp", true, false},
    };
    for (const Case& c : cases) {
        writeBytes(out + "/" + c.name, {'x'});
        if (c.old) {
            // 7200 seconds are the two hours; utime sets the times of access and modification
            // together.
            const time_t then = ::time(nullptr) - 7200;
            struct utimbuf times = {then, then};
            ASSERT_EQ(::utime((out + "/" + c.name).c_str(), &times), 0);
        }
    }
    // A folder with a temporary file's name is no file of a run.
    fs::create_directory(out + "/.dvstill-" + host + "-" + dead + "-0000000000000000.tmp");

    // An ordinary conversion into the folder is enough to set off the clearing.
    ASSERT_EQ(dvstill("convert " + shellQuote(fixturePath("dv625.dvf")) + " " +
                      shellQuote(out + "/x.png"))
                  .status,
              0);
    for (const Case& c : cases) {
        // One comparison for both directions: a file that should go must be gone, and one that
        // should stay must still be there.
        EXPECT_EQ(fs::exists(out + "/" + c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(out + "/.dvstill-" + host + "-" + dead + "-0000000000000000.tmp"));
    EXPECT_TRUE(fs::exists(out + "/x.png"));
}

// --- failures ---------------------------------------------------------------------

TEST(DvstillFailures, OneLinePerReasonWithItsCountAndFirstPicture) {
    TempDir dir;
    const std::string out = dir.file("out");
    // A file-size limit of 500 KiB: no BMP of a frame can be completed, a
    // thumbnail can (SIGXFSZ ignored, so that the write fails with EFBIG).
    const std::string limited = "sh -c 'ulimit -f 1000; trap \"\" XFSZ; exec \"$@\"' sh";
    const Bytes stream = readBytes(fixturePath("moving525.dv"));
    // One whole 525-line frame of 120000 bytes and 700 bytes of the next, so frame 0 can be
    // decoded and frame 1 is truncated.
    writeBytes(dir.file("cut.dv"), Bytes(stream.begin(), stream.begin() + 120000 + 700));
    Bytes dc;
    ASSERT_EQ(makeDcFile(readBytes(fixturePath("dv525.dvf")).data(), 119232, &dc), StatusOk);
    writeBytes(dir.file("thumb.dc"), dc);
    // Eleven pictures: eight of pan625.dv, two of cut.dv and the thumbnail. In the launcher the
    // last "sh" becomes $0 of the inner shell, so that "$@" is the dvstill command alone, and exec
    // keeps the limit and the ignored signal for it.
    const Outcome run =
        dvstill("batch --format bmp " + shellQuote(fixturePath("pan625.dv")) + " " +
                    shellQuote(dir.file("cut.dv")) + " " + shellQuote(dir.file("thumb.dc")) +
                    " --strict --jobs 4 --output-dir " + shellQuote(out),
                limited);
    EXPECT_EQ(run.status, 1);
    // Told as it first happens, then once with the count.
    EXPECT_EQ(linesWith(run.err, "File too large"), 2) << run.err;
    // Nine are the eight of pan625.dv and frame 0 of cut.dv, so "8 others" beside the one named.
    // With four jobs any of them may fail first, but the summary must name the first in order.
    EXPECT_TRUE(contains(run.err, "dvstill: 9 pictures: cannot write " +
                                      shellQuote(out + "/pan625-000000.bmp") +
                                      " (and 8 others): File too large"))
        << run.err;
    // A failure of another kind is told once, without a count.
    EXPECT_EQ(linesWith(run.err, "is truncated"), 1) << run.err;
    EXPECT_TRUE(
        contains(run.err, "dvstill: " + shellQuote(dir.file("cut.dv")) + " frame 1 is truncated"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "1 of 11 pictures written")) << run.err;
    // The nine that are too large and the truncated frame; with the one written that makes 11.
    EXPECT_TRUE(contains(run.err, ", 10 failed")) << run.err;
    // The failed writes must leave neither a cut picture nor a temporary file.
    EXPECT_EQ(filesIn(out), (std::set<std::string>{"thumb.bmp"}));
}

TEST(DvstillFailures, FramesWithTheSameDamageAreOneError) {
    TempDir dir;
    // The same block of every frame overwritten; in the third frame also
    // one that comes before it.
    Bytes stream = readBytes(fixturePath("packs625.dv"));
    // Overwrites all 80 bytes of block 200, its ID included. 200 is 1 * 150 + 50, hence "DIF
    // sequence 1, block 50" in the message, and 12 * 150 makes the 1800 blocks it counts.
    for (size_t frame = 0; frame < 3; ++frame) {
        std::fill_n(stream.begin() + static_cast<long>(frame * 144000 + 200 * 80), 80, 0xFF);
    }
    // Block 100 lies in sequence 0, before the other one, so frame 2 differs in both the count and
    // the place of the first loss.
    std::fill_n(stream.begin() + 2 * 144000 + 100 * 80, 80, 0xFF);
    writeBytes(dir.file("d.dv"), stream);
    const Outcome run = dvstill("batch --format bmp " + shellQuote(dir.file("d.dv")) +
                                " --strict --jobs 3 --output-dir " + shellQuote(dir.file("out")));
    EXPECT_EQ(run.status, 1);
    // Three lines for three damaged frames, but not one each: the damage shared by frames 0 and 1
    // is told when first met and again with its count, and frame 2's once.
    EXPECT_EQ(linesWith(run.err, "is damaged"), 3) << run.err;
    EXPECT_TRUE(contains(run.err, "dvstill: 2 pictures: " + shellQuote(dir.file("d.dv")) +
                                      " frame 0 (and 1 other) is damaged: 1 of 1800 DIF blocks "
                                      "lost (1 video block), the first in DIF sequence 1, "
                                      "block 50"))
        << run.err;
    // The text of the error is what groups the frames, so frame 2 stands alone; the newline shows
    // that nothing is added after it.
    EXPECT_TRUE(contains(run.err, shellQuote(dir.file("d.dv")) +
                                      " frame 2 is damaged: 2 of 1800 DIF "
                                      "blocks lost (2 video blocks), the first "
                                      "in DIF sequence 0, block 100\n"))
        << run.err;
}

}  // namespace
}  // namespace zeb
