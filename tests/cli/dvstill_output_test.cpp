// What dvstill writes, run as a program: the metadata of PNG and JPEG
// pictures read back with libpng, libjpeg and exiftool, JPEG pictures
// against the BMP's pixels, formats it refuses, and --no-clobber.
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

#include "support/images.h"
#include "support/test_support.h"
#include "toolkit/dc_file_maker.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::fixturePath;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

// Runs the built dvstill program through the shell and judges it by its exit status, its standard
// error and the files it leaves. dvstill() joins arguments that the tests have already quoted with
// q() into one command and returns an Outcome. The tests then hand the written files to
// readPngMetadata(), readJpeg() or exiftoolTag(), which fail the running test or return something
// no expectation matches when a file cannot be read. q() only adds quotes and escapes nothing, so
// the text must hold no single quote. Each test works in its own TempDir.
std::string q(const std::string& text) {
    return "'" + text + "'";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Outcome {
    // Stays -1 when the program did not end by itself, for example after a signal, so it cannot be
    // mistaken for one of the exit statuses the tests expect (0, 1 or 2).
    int status = -1;
    std::string err;
};

// Runs dvstill with `args` (quoted for the shell) after `prefix` (variables
// or a launcher); the standard output is discarded.
Outcome dvstill(const std::string& args, const std::string& prefix = "") {
    // The captured error text gets a folder of its own, so tests that list or check their own
    // folder see only what dvstill put there.
    TempDir capture;
    const std::string err = capture.file("err");
    // A ZEB_DV16_MAPS inherited from the caller is removed first; `prefix` comes after that, so a
    // test can still set the variable itself. Reading from /dev/null keeps the program from
    // waiting on a terminal.
    const std::string command = "env -u ZEB_DV16_MAPS " + prefix + " " + q(ZEB_DVSTILL) + " " +
                                args + " >/dev/null 2>" + q(err) + " </dev/null";
    const int raw = std::system(command.c_str());
    Outcome run;
    // std::system gives a wait status, not the exit code, so it has to be unpacked before it can
    // be compared with 0, 1 or 2.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const Bytes bytes = readBytes(err);
    run.err.assign(bytes.begin(), bytes.end());
    return run;
}

// The output of a shell command.
std::string shellOutput(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // A pipe that cannot be opened gives the empty text, which then fails the caller's comparison.
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // Only the bytes read are appended, since the buffer is not NUL-terminated and the last
        // read is usually short.
        out.append(buffer, got);
    }
    ::pclose(pipe);
    return out;
}

bool haveExiftool() {
    // The shell itself answers with a non-zero status when it finds no such program, so a missing
    // exiftool gives false, not an error.
    return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}

// One tag as exiftool prints it with -s3 (the value alone).
std::string exiftoolTag(const std::string& file, const std::string& tag) {
    // Error output is folded into the value on purpose: a complaint from exiftool then makes the
    // comparison fail and shows up in the failure text.
    std::string value = shellOutput("exiftool -s3 -" + tag + " " + q(file) + " 2>&1");
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Bare names without the folder, so that temporariesIn() can match them from their first
        // character.
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : filesIn(folder)) {
        // rfind with start position 0 can match only at the beginning, so this is a prefix test:
        // ".dvstill-x" counts, "a.dvstill-x" does not.
        if (name.rfind(".dvstill-", 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// --- reading PNG metadata with libpng ----------------------------------------

struct PngMetadata {
    // Keyed by keyword, so if a keyword occurs twice the later text replaces the earlier one and
    // the repetition does not show here.
    std::map<std::string, std::string> texts;
    std::map<std::string, int> compression;  // keyword -> PNG_TEXT_COMPRESSION_NONE or iTXt's
    Bytes exif;
};

// libpng requires that an error handler does not return. This one saves the message in the buffer
// registered as the error pointer, then jumps back into readPngChunks(). The 256 must match the
// size of `message` in readPngMetadata().
void onPngError(png_structp png, png_const_charp message) {
    std::snprintf(static_cast<char*>(png_get_error_ptr(png)), 256, "%s", message);
    png_longjmp(png, 1);
}

// The setjmp has a function to itself, with no C++ objects in it, so that a jump out of libpng
// skips no destructors. Its frame is still active during png_read_png, as longjmp demands.
bool readPngChunks(png_structp png, png_infop info, std::FILE* file) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

PngMetadata readPngMetadata(const std::string& path) {
    PngMetadata metadata;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return metadata;
    }
    char message[256] = {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, onPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    if (readPngChunks(png, info, file)) {
        png_textp texts = nullptr;
        const int count = png_get_text(png, info, &texts, nullptr);
        for (int i = 0; i < count; ++i) {
            // libpng keeps the length of an international text (iTXt) in itxt_length and that of
            // tEXt and zTXt in text_length, so the wrong field would give an empty or cut text.
            const size_t length = texts[i].compression == PNG_ITXT_COMPRESSION_NONE
                                      ? texts[i].itxt_length
                                      : texts[i].text_length;
            metadata.texts[texts[i].key] = std::string(texts[i].text, length);
            metadata.compression[texts[i].key] = texts[i].compression;
        }
        png_bytep exif = nullptr;
        png_uint_32 exifBytes = 0;
        // Without an eXIf chunk the call gives 0 and `exif` stays empty, which the tests use as
        // the sign of absence. The bytes belong to `info`, so they are copied before it is
        // destroyed below.
        if (png_get_eXIf_1(png, info, &exifBytes, &exif) != 0) {
            metadata.exif.assign(exif, exif + exifBytes);
        }
    } else {
        // A non-fatal failure: the structures and the file are still released, and the caller gets
        // empty metadata.
        ADD_FAILURE() << "libpng cannot read " << path << ": " << message;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return metadata;
}

// --- reading JPEG with libjpeg -------------------------------------------------

struct Jpeg {
    test::Image image;
    int hSampling = 0;  // of the first (luma) component
    int vSampling = 0;
    Bytes app1;  // the first APP1 segment
    std::string comment;
};

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to this manager, and onJpegError()
    // casts it to the whole JpegError to reach `jump`.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Takes the place of libjpeg's own error_exit, which would end the whole test program. It must not
// return, so it jumps to the setjmp in decodeJpeg().
void onJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Expects jpeg->err to be set already, because even jpeg_create_decompress may report an error
// through it. On failure `out` may be partly filled, and the caller destroys `jpeg` either way.
bool decodeJpeg(jpeg_decompress_struct* jpeg, JpegError* error, const Bytes& bytes, Jpeg* out) {
    if (setjmp(error->jump) != 0) {
        return false;
    }
    jpeg_create_decompress(jpeg);
    jpeg_mem_src(jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // libjpeg drops application and comment segments unless told to keep them before the header is
    // read. 0xFFFF is large enough for the longest segment, so nothing is cut.
    jpeg_save_markers(jpeg, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(jpeg, JPEG_COM, 0xFFFF);
    jpeg_read_header(jpeg, TRUE);
    out->hSampling = jpeg->comp_info[0].h_samp_factor;
    out->vSampling = jpeg->comp_info[0].v_samp_factor;
    for (jpeg_saved_marker_ptr marker = jpeg->marker_list; marker != nullptr;
         marker = marker->next) {
        // The first APP1 segment wins, but a later comment replaces an earlier one.
        if (marker->marker == JPEG_APP0 + 1 && out->app1.empty()) {
            out->app1.assign(marker->data, marker->data + marker->data_length);
        } else if (marker->marker == JPEG_COM) {
            out->comment.assign(reinterpret_cast<const char*>(marker->data), marker->data_length);
        }
    }
    // jpeg_read_header chooses a default output colour space, so the choice of RGB must come after
    // it and before decompression starts. It makes each pixel the three bytes that the buffer
    // below is sized for.
    jpeg->out_color_space = JCS_RGB;
    jpeg_start_decompress(jpeg);
    out->image.width = static_cast<int>(jpeg->output_width);
    out->image.height = static_cast<int>(jpeg->output_height);
    out->image.channels = 3;
    out->image.pixels.resize(static_cast<size_t>(out->image.width) * out->image.height * 3);
    // jpeg_read_scanlines advances output_scanline itself, which ends the loop. In a picture 768
    // pixels wide, row 2 starts at byte 2 * 768 * 3 = 4608.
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
    jpeg_decompress_struct jpeg{};
    JpegError error{};
    // jpeg_std_error fills in the whole manager, so the handler has to be replaced after this
    // call, not before.
    jpeg.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    if (!decodeJpeg(&jpeg, &error, bytes, &out)) {
        ADD_FAILURE() << "libjpeg cannot read " << path;
    }
    jpeg_destroy_decompress(&jpeg);
    return out;
}

// --- metadata -------------------------------------------------------------------

TEST(DvstillMetadata, PngTextAndExifCarryTheFramesPacks) {
    // A missing tool fails the test instead of skipping it, so the EXIF checks cannot drop out
    // unnoticed.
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
        std::string width;
    };
    const std::vector<Case> cases = {
        {"packs625.dv", 1, "01:02:03:05", "2001-07-04 10:20:30", "2001:07:04 10:20:30", "768"},
        {"packs525.dv", 2, "00:01:00;02", "1999-12-31 23:59:58", "1999:12:31 23:59:58", "852"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string png = dir.file(c.input + ".png");
        const Outcome run = dvstill("convert " + q(fixturePath(c.input)) + " " + q(png) +
                                    " --frame " + std::to_string(c.frame));
        ASSERT_EQ(run.status, 0) << run.err;
        const PngMetadata metadata = readPngMetadata(png);
        // The whole map is compared, so an additional keyword fails the test just as a missing one
        // does.
        EXPECT_EQ(metadata.texts, (std::map<std::string, std::string>{
                                      {"Source file", fixturePath(c.input)},
                                      {"Frame", std::to_string(c.frame)},
                                      {"Timecode", c.timecode},
                                      {"Recording date", c.date},
                                      {"Software", std::string("dvstill ") + ZEB_VERSION}}));
        for (const auto& [keyword, compression] : metadata.compression) {
            EXPECT_EQ(compression, PNG_TEXT_COMPRESSION_NONE) << keyword;  // tEXt
        }
        // Eight bytes is the length of a TIFF header. In PNG the EXIF data starts directly with
        // its byte order, "MM" for big-endian, without the "Exif" identifier that the JPEG segment
        // carries.
        ASSERT_GE(metadata.exif.size(), 8u);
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
    ASSERT_EQ(dvstill("convert " + q(dir.file("thumb.dc")) + " " + q(dir.file("thumb.png"))).status,
              0);
    const PngMetadata thumb = readPngMetadata(dir.file("thumb.png"));
    // The exact comparison also shows that no Frame text is written for this input.
    EXPECT_EQ(thumb.texts, (std::map<std::string, std::string>{
                               {"Source file", dir.file("thumb.dc")},
                               {"Software", std::string("dvstill ") + ZEB_VERSION}}));
    EXPECT_TRUE(thumb.exif.empty());
}

TEST(DvstillMetadata, ASourceNameBeyondAsciiGoesIntoAnInternationalText) {
    TempDir dir;
    // The en dash lies outside Latin-1, the character set of a tEXt chunk, so this name needs
    // iTXt, which holds UTF-8.
    const std::string source = dir.file("Bänd 3 – Hochzeit.dvf");
    fs::copy_file(fixturePath("dv625.dvf"), source);
    ASSERT_EQ(dvstill("convert " + q(source) + " " + q(dir.file("x.png"))).status, 0);
    const PngMetadata metadata = readPngMetadata(dir.file("x.png"));
    EXPECT_EQ(metadata.texts.at("Source file"), source);
    EXPECT_EQ(metadata.compression.at("Source file"), PNG_ITXT_COMPRESSION_NONE);
}

TEST(DvstillJpeg, ThePicturesPixelsWithTheRecordingDateInExif) {
    if (!haveExiftool()) {
        FAIL() << "exiftool is needed (scripts/install-deps.sh installs it)";
    }
    TempDir dir;
    const std::string photo = q(fixturePath("photo625.dvf"));
    ASSERT_EQ(dvstill("convert " + photo + " " + q(dir.file("photo.bmp"))).status, 0);
    // The BMP of the same frame is the reference against which the loss of each JPEG is measured.
    const test::Image bmp = test::readBmp(dir.file("photo.bmp"));
    struct Case {
        std::string options;
        int sampling;    // luma sampling factor: 1 for 4:4:4, 2 for 4:2:0
        double minPsnr;  // against the BMP
        double maxPsnr;
    };
    const std::vector<Case> cases = {
        {"--quality 100", 1, 45.0, 99.0},
        {"", 1, 38.0, 99.0},  // quality 92
        {"--quality 75", 2, 30.0, 38.0},
        {"--quality 10", 2, 22.0, 30.0},
    };
    // Starts at the largest value so that the first file passes the size check. The cases must
    // stay ordered from high to low quality, because each file has to be smaller than the one
    // before.
    size_t previousSize = SIZE_MAX;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // The previous size in the name gives each case its own file.
        const std::string jpg = dir.file("photo" + std::to_string(previousSize) + ".jpg");
        const Outcome run = dvstill("convert " + photo + " " + q(jpg) + " " + c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        const Jpeg jpeg = readJpeg(jpg);
        EXPECT_EQ(jpeg.hSampling, c.sampling);
        EXPECT_EQ(jpeg.vSampling, c.sampling);
        const double psnr = test::psnr(jpeg.image, bmp);
        EXPECT_GT(psnr, c.minPsnr);
        // The upper limit catches a quality option that has no effect: a picture at the default
        // quality, above 38 dB, would fail the 30 dB limit of the last case.
        EXPECT_LT(psnr, c.maxPsnr);
        const size_t size = fs::file_size(jpg);
        EXPECT_LT(size, previousSize);  // lower quality, smaller file
        previousSize = size;
    }

    // packs625.dv: the date in an APP1 segment that exiftool reads as EXIF,
    // the texts in a comment.
    const std::string dated = dir.file("dated.JPEG");
    ASSERT_EQ(dvstill("convert " + q(fixturePath("packs625.dv")) + " " + q(dated)).status, 0);
    const Jpeg jpeg = readJpeg(dated);
    // Must hold before the next line, which reads the first six bytes.
    ASSERT_GT(jpeg.app1.size(), 6u);
    EXPECT_EQ(std::string(jpeg.app1.begin(), jpeg.app1.begin() + 6), std::string("Exif\0\0", 6));
    EXPECT_EQ(exiftoolTag(dated, "DateTimeOriginal"), "2001:07:04 10:20:30");
    EXPECT_EQ(exiftoolTag(dated, "Validate"), "OK");
    // No --frame was given, so this is the first frame, one before the 01:02:03:05 that the PNG
    // test gets with --frame 1.
    EXPECT_TRUE(contains(jpeg.comment, "Timecode: 01:02:03:04\n")) << jpeg.comment;
    EXPECT_TRUE(contains(jpeg.comment, "Recording date: 2001-07-04 10:20:30\n")) << jpeg.comment;
}

TEST(DvstillFormats, AnExtensionItCannotWriteIsRefused) {
    TempDir dir;
    const std::string still = q(fixturePath("dv625.dvf"));
    for (const char* name : {"x.gif", "x.tiff", "x.JP2"}) {
        SCOPED_TRACE(name);
        const Outcome run = dvstill("convert " + still + " " + q(dir.file(name)));
        // A format it cannot write gives status 2, while a refusal under --no-clobber gives 1.
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(contains(run.err, "cannot write " + q(dir.file(name)) +
                                          ": dvstill writes BMP (.bmp), PNG (.png) and JPEG "
                                          "(.jpg, .jpeg) pictures"))
            << run.err;
    }
    // The refusal leaves neither a picture nor a temporary file behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // Each extension it knows, in any case, writes its format.
    const std::map<std::string, std::string> magic = {{"a.BMP", "BM"},
                                                      {"a.Png", "\x89PNG"},
                                                      {"a.jpg", "\xFF\xD8\xFF"},
                                                      {"a.JPEG", "\xFF\xD8\xFF"}};
    for (const auto& [name, start] : magic) {
        SCOPED_TRACE(name);
        ASSERT_EQ(dvstill("convert " + still + " " + q(dir.file(name))).status, 0);
        const Bytes bytes = readBytes(dir.file(name));
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(start.size())),
                  start);
    }
    // --format says what an unknown extension cannot.
    ASSERT_EQ(dvstill("convert " + still + " " + q(dir.file("a.dat")) + " --format png").status, 0);
    // Uses a.Png from the loop above. Equal bytes also mean that the destination's name does not
    // get into the picture.
    EXPECT_EQ(readBytes(dir.file("a.dat")), readBytes(dir.file("a.Png")));
}

// --- --no-clobber ---------------------------------------------------------------

TEST(DvstillNoClobber, AnExistingFileIsKept) {
    TempDir dir;
    const Bytes old = {'o', 'l', 'd'};
    const std::string still = q(fixturePath("dv625.dvf"));
    struct Case {
        std::string command;
        std::string destination;
    };
    const std::vector<Case> cases = {
        {"convert " + still + " ", "a.png"},
        {"convert " + still + " ", "a.bmp"},
        {"wrap " + q(fixturePath("pan625.dv")) + " ", "a.dvf"},
        {"thumb " + still + " ", "a.dc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        const std::string destination = dir.file(c.destination);
        writeBytes(destination, old);
        Outcome run = dvstill(c.command + q(destination) + " --no-clobber");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(
            run.err, "not replacing " + q(destination) + ": the file exists (--no-clobber)"))
            << run.err;
        EXPECT_EQ(readBytes(destination), old);
        // A link that leads to an existing file, and one that leads nowhere.
        fs::create_symlink(destination, dir.file("link"));
        fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
        for (const char* link : {"link", "dangling"}) {
            run = dvstill(c.command + q(dir.file(link)) + " --no-clobber");
            EXPECT_EQ(run.status, 1) << link;
            // Looks at the link itself without following it, so a link replaced by an ordinary
            // file would be noticed.
            EXPECT_TRUE(fs::is_symlink(dir.file(link)));
            // The next case creates links with the same names, and create_symlink throws if they
            // still exist.
            fs::remove(dir.file(link));
        }
        // Nothing may be created through the dangling link either.
        EXPECT_FALSE(fs::exists(dir.file("nowhere")));
        EXPECT_EQ(readBytes(destination), old);
        // Without it the file is replaced.
        run = dvstill(c.command + q(destination));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(readBytes(destination), old);
    }
    // Checked after refused and successful runs alike.
    EXPECT_EQ(temporariesIn(dir.path().string()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zeb
