// The quality benchmark: how close each way of converting a DV still comes
// to the picture that was encoded, on photographic frames of both line
// systems and aspects, from two encoders (ffmpeg's own conversion to YCbCr,
// and one that sites chroma as DV does), and what the high-fidelity path
// costs beside the exact one.
//
// For every frame: PSNR over R, G and B against the square-pixel original
// (photoNNN[w].ref.png) of the exact picture, of `high` with DV's siting and
// with centred siting (and luma-guided chroma on top of each), of ffmpeg's
// decoder scaled by its default bicubic scaler and by lanczos with
// accurate rounding and full chroma interpolation (run at run time through
// the ffmpeg command line; the columns are left out when it is missing),
// then the time per frame of each path. Targets: `high` at least as close as
// ffmpeg's lanczos on every frame and 0.3 dB closer on the median, at most
// three times the exact path's time.
//
//   zeb_quality [--runs N] [--save DIR] [--no-ffmpeg] [--cost]
//
// --save writes every picture as PNG (NAME.METHOD.png) for a look by eye;
// --cost prints the times alone (exact and high taking turns, N runs each),
// which also makes it a loop to profile.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pipeline/converter.h"
#include "pipeline/picture_sinks.h"
#include "support/images.h"

namespace {

using zeb::test::Image;
using Bytes = std::vector<uint8_t>;

struct Frame {
    const char* still;      // DvfFile in tests/data
    const char* reference;  // the square-pixel original
    const char* encoder;
};

// ffmpeg: chroma subsampled by ffmpeg's scaler (centred samples);
// dv-sited: the same pictures with chroma filtered onto DV's sample
// positions (tests/data/make_photo_fixtures.sh, make_sited_fixtures.sh).
const Frame kFrames[] = {
    {"photo625.dvf", "photo625.ref.png", "ffmpeg"},
    {"photo625w.dvf", "photo625w.ref.png", "ffmpeg"},
    {"photo525.dvf", "photo525.ref.png", "ffmpeg"},
    {"photo525w.dvf", "photo525w.ref.png", "ffmpeg"},
    {"garden625.dvf", "garden625.ref.png", "ffmpeg"},
    {"garden525w.dvf", "garden525w.ref.png", "ffmpeg"},
    {"meadow625w.dvf", "meadow625w.ref.png", "ffmpeg"},
    {"meadow525.dvf", "meadow525.ref.png", "ffmpeg"},
    {"photo625.sited.dvf", "photo625.ref.png", "dv-sited"},
    {"photo625w.sited.dvf", "photo625w.ref.png", "dv-sited"},
    {"photo525.sited.dvf", "photo525.ref.png", "dv-sited"},
    {"photo525w.sited.dvf", "photo525w.ref.png", "dv-sited"},
    {"garden625.sited.dvf", "garden625.ref.png", "dv-sited"},
    {"garden525w.sited.dvf", "garden525w.ref.png", "dv-sited"},
    {"meadow625w.sited.dvf", "meadow625w.ref.png", "dv-sited"},
    {"meadow525.sited.dvf", "meadow525.ref.png", "dv-sited"},
};

std::string fixture(const std::string& name) {
    return std::string(ZEB_FIXTURE_DIR) + "/" + name;
}

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Method {
    std::string name;
    zeb::OutputQuality quality;
    zeb::ChromaSiting siting;
    bool guided;
};

const Method kMethods[] = {
    {"exact", zeb::OutputQuality::Exact, zeb::ChromaSiting::Dv, false},
    {"high dv", zeb::OutputQuality::High, zeb::ChromaSiting::Dv, false},
    {"high centred", zeb::OutputQuality::High, zeb::ChromaSiting::Centred, false},
    {"high dv guided", zeb::OutputQuality::High, zeb::ChromaSiting::Dv, true},
    {"high centred guided", zeb::OutputQuality::High, zeb::ChromaSiting::Centred, true},
};

void useMethod(zeb::Converter& converter, const Method& method) {
    converter.settings.quality = method.quality;
    converter.settings.fidelity.siting = method.siting;
    converter.settings.fidelity.lumaGuidedChroma = method.guided;
}

// One conversion into RGB; an empty picture on failure.
Image convert(zeb::Converter& converter, const Bytes& still, const Method& method,
              int32_t mode = 0) {
    useMethod(converter, method);
    zeb::MemoryPictureSink sink;
    Image image;
    if (zeb::convertBytes(converter, still.data(), still.size(), mode, sink) != zeb::StatusOk) {
        return image;
    }
    uint8_t* pixels = sink.take();
    image.width = sink.width();
    image.height = sink.height();
    image.channels = 3;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = pixels[i + 2];
        image.pixels[i + 1] = pixels[i + 1];
        image.pixels[i + 2] = pixels[i];
    }
    std::free(pixels);
    return image;
}

// The median time of one conversion by each of `methods` of the same frame,
// the methods taking turns run after run, so that a change in the
// machine's load falls on all of them alike; -1 for a method that fails.
std::vector<double> secondsPerConversion(zeb::Converter& converter, const Bytes& still,
                                         const std::vector<Method>& methods, int runs) {
    std::vector<std::vector<double>> times(methods.size());
    std::vector<double> medians(methods.size(), -1.0);
    for (int r = 0; r < runs; ++r) {
        for (size_t m = 0; m < methods.size(); ++m) {
            useMethod(converter, methods[m]);
            zeb::MemoryPictureSink sink;
            const auto start = std::chrono::steady_clock::now();
            const zeb::ConvStatus status =
                zeb::convertBytes(converter, still.data(), still.size(), 0, sink);
            const auto stop = std::chrono::steady_clock::now();
            std::free(sink.take());
            if (status != zeb::StatusOk) {
                return medians;
            }
            times[m].push_back(std::chrono::duration<double>(stop - start).count());
        }
    }
    for (size_t m = 0; m < methods.size(); ++m) {
        std::sort(times[m].begin(), times[m].end());
        medians[m] = times[m][times[m].size() / 2];
    }
    return medians;
}

// The raw DIF frame of a DvfFile: each stored sequence of 149 blocks gets
// back its header block (as tools/unwrap_dvf.py makes it).
Bytes unwrap(const Bytes& dvf) {
    const bool pal = dvf.size() >= 11 && dvf[10] == '6';
    const int sequences = pal ? 12 : 10;
    const uint8_t byte3 = pal ? 0xBF : 0x3F;
    const uint8_t ids[4] = {
        static_cast<uint8_t>(pal ? 0xF8 : 0xF9), static_cast<uint8_t>(pal ? 0x78 : 0x79),
        static_cast<uint8_t>(pal ? 0x78 : 0x79), static_cast<uint8_t>(pal ? 0x78 : 0x79)};
    Bytes raw;
    for (int s = 0; s < sequences; ++s) {
        uint8_t header[80];
        std::memset(header, 0xFF, sizeof header);
        header[0] = 0x1F;
        header[1] = static_cast<uint8_t>((s << 4) | 0x07);
        header[2] = 0x00;
        header[3] = byte3;
        std::memcpy(header + 4, ids, 4);
        raw.insert(raw.end(), header, header + 80);
        const size_t at = 32 + static_cast<size_t>(s) * 149 * 80;
        if (at + 149 * 80 > dvf.size()) {
            return {};
        }
        raw.insert(raw.end(), dvf.begin() + static_cast<std::ptrdiff_t>(at),
                   dvf.begin() + static_cast<std::ptrdiff_t>(at + 149 * 80));
    }
    return raw;
}

bool haveFfmpeg() {
    return std::system("ffmpeg -hide_banner -loglevel quiet -version >/dev/null 2>&1") == 0;
}

// Runs ffmpeg on `input` with the video filter `filter`, RGB frames of
// width x height out; none when it fails.
std::vector<Image> ffmpegFrames(const std::filesystem::path& input,
                                const std::filesystem::path& work, const std::string& inputOptions,
                                const std::string& filter, int width, int height) {
    const std::filesystem::path out = work / "frames.rgb";
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + inputOptions +
                                " -i '" + input.string() + "' -vf \"" + filter +
                                "\" -pix_fmt rgb24 -f rawvideo '" + out.string() + "'";
    std::vector<Image> frames;
    if (std::system(command.c_str()) != 0) {
        return frames;
    }
    const Bytes bytes = readAll(out.string());
    const size_t frameBytes = static_cast<size_t>(width) * height * 3;
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        Image image;
        image.width = width;
        image.height = height;
        image.channels = 3;
        image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
        frames.push_back(std::move(image));
    }
    return frames;
}

// ffmpeg's decoder and scaler at the reference's size, as RGB.
Image ffmpegPicture(const std::filesystem::path& work, const Bytes& raw, int width, int height,
                    const std::string& flags) {
    const std::filesystem::path in = work / "frame.dv";
    const std::filesystem::path out = work / "frame.rgb";
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(raw.data()),
                   static_cast<std::streamsize>(raw.size()));
    }
    std::string filter = "scale=" + std::to_string(width) + ":" + std::to_string(height);
    if (!flags.empty()) {
        filter += ":flags=" + flags;
    }
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -i '" +
                                in.string() + "' -vf " + filter + " -pix_fmt rgb24 -f rawvideo '" +
                                out.string() + "'";
    Image image;
    if (std::system(command.c_str()) != 0) {
        return image;
    }
    image.pixels = readAll(out.string());
    if (image.pixels.size() != static_cast<size_t>(width) * height * 3) {
        image.pixels.clear();
        return image;
    }
    image.width = width;
    image.height = height;
    image.channels = 3;
    return image;
}

double psnrOrNan(const Image& a, const Image& b) {
    if (a.pixels.empty() || b.pixels.empty() || a.width != b.width || a.height != b.height) {
        return -1.0;
    }
    return zeb::test::psnr(a, b);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0) {
        return 0.0;
    }
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The interlaced pan (tests/data/pan625.dv, bottom field first): each frame
// de-interlaced keeping its bottom field, against the photograph's window
// at that field's time, made again here as make_photo_fixtures.sh makes the
// pan (it needs ffmpeg and mate-backgrounds' LadyBird.jpg). Beside the exact
// path's adaptive mode 2 and the high path's modes 1 and 2: ffmpeg's bwdif
// and yadif (which also look at the frames before and after), scaled with
// lanczos.
void interlacedTable(zeb::Converter& converter, const std::filesystem::path& work, int runs) {
    const std::filesystem::path photo = "/usr/share/backgrounds/mate/nature/LadyBird.jpg";
    const std::filesystem::path pan = fixture("pan625.dv");
    if (!std::filesystem::exists(photo)) {
        std::printf("\n%s is missing: no table of the interlaced pan\n", photo.c_str());
        return;
    }
    const std::vector<Image> truth = ffmpegFrames(
        photo, work, "-flags +bitexact -loop 1 -framerate 50",
        "scale=960:600:flags=lanczos,format=rgb24,crop=768:576:x='n*10':y='trunc(n*3/2)',"
        "trim=end_frame=16",
        768, 576);
    const std::string scale = ",scale=768:576:flags=lanczos+accurate_rnd+full_chroma_int";
    const std::vector<Image> bwdif =
        ffmpegFrames(pan, work, "", "bwdif=mode=send_frame:parity=bff:deint=all" + scale, 768, 576);
    const std::vector<Image> yadif =
        ffmpegFrames(pan, work, "", "yadif=mode=send_frame:parity=bff:deint=all" + scale, 768, 576);
    const Bytes stream = readAll(pan.string());
    const size_t frameBytes = 144000;
    const size_t frames = stream.size() / frameBytes;
    if (truth.size() < 2 * frames || bwdif.size() < frames || yadif.size() < frames) {
        std::printf("\nffmpeg did not give the pan's pictures: no interlaced table\n");
        return;
    }
    struct Way {
        const char* name;
        Method method;
        int32_t mode;
    };
    const Way ways[] = {
        {"exact mode 0", kMethods[0], 0},   {"exact mode 2", kMethods[0], 2},
        {"high dv mode 0", kMethods[1], 0}, {"high dv mode 1", kMethods[1], 1},
        {"high dv mode 2", kMethods[1], 2}, {"high centred mode 2", kMethods[2], 2},
    };
    std::printf(
        "\nInterlaced pan625.dv, bottom field kept, PSNR (dB) against the photograph at "
        "that field's time\n\n| frame |");
    for (const Way& w : ways) {
        std::printf(" %s |", w.name);
    }
    std::printf(" ffmpeg bwdif | ffmpeg yadif |\n|---|");
    for (size_t i = 0; i < std::size(ways) + 2; ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    std::vector<std::vector<double>> scores(std::size(ways) + 2);
    for (size_t f = 0; f < frames; ++f) {
        const Bytes frame(stream.begin() + static_cast<std::ptrdiff_t>(f * frameBytes),
                          stream.begin() + static_cast<std::ptrdiff_t>((f + 1) * frameBytes));
        // Bottom field first: the frame's bottom lines are field 2f.
        const Image& want = truth[2 * f];
        std::printf("| %zu |", f);
        for (size_t w = 0; w < std::size(ways); ++w) {
            const double score =
                psnrOrNan(convert(converter, frame, ways[w].method, ways[w].mode), want);
            scores[w].push_back(score);
            std::printf(" %.3f |", score);
        }
        const double b = psnrOrNan(bwdif[f], want);
        const double y = psnrOrNan(yadif[f], want);
        scores[std::size(ways)].push_back(b);
        scores[std::size(ways) + 1].push_back(y);
        std::printf(" %.3f | %.3f |\n", b, y);
    }
    std::printf("| median |");
    for (const std::vector<double>& s : scores) {
        std::printf(" %.3f |", median(s));
    }
    std::printf("\n");
    const Bytes first(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(frameBytes));
    converter.settings.quality = zeb::OutputQuality::High;
    std::vector<double> times;
    for (int32_t mode : {0, 2}) {
        std::vector<double> t;
        for (int r = 0; r < runs; ++r) {
            zeb::MemoryPictureSink sink;
            const auto start = std::chrono::steady_clock::now();
            (void)zeb::convertBytes(converter, first.data(), first.size(), mode, sink);
            t.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            std::free(sink.take());
        }
        times.push_back(median(t));
    }
    std::printf("\nhigh mode 2 costs %.2f ms per frame, mode 0 %.2f ms\n", 1e3 * times[1],
                1e3 * times[0]);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    std::string saveDir;
    bool useFfmpeg = true;
    bool costOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
            saveDir = argv[++i];
        } else if (std::strcmp(argv[i], "--no-ffmpeg") == 0) {
            useFfmpeg = false;
        } else if (std::strcmp(argv[i], "--cost") == 0) {
            costOnly = true;
            useFfmpeg = false;
        } else {
            std::fprintf(stderr,
                         "usage: zeb_quality [--runs N] [--save DIR] [--no-ffmpeg] [--cost]\n");
            return 2;
        }
    }
    useFfmpeg = useFfmpeg && haveFfmpeg();
    if (!saveDir.empty()) {
        std::filesystem::create_directories(saveDir);
    }
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("zeb_quality." + std::to_string(getpid()));
    std::filesystem::create_directories(work);

    zeb::Converter converter(ZEB_MAP_DIR);
    const size_t methodCount = costOnly ? 0 : std::size(kMethods);
    std::vector<std::vector<double>> scores(methodCount + 2);
    // high - ffmpeg lanczos per frame: with DV's siting (the default), with
    // the siting the frame's encoder used, and that with luma-guided chroma.
    std::vector<double> marginDefault;
    std::vector<double> marginMatching;
    std::vector<double> marginGuided;
    std::vector<double> exactTimes;
    std::vector<double> highTimes;

    if (!costOnly) {
        std::printf("PSNR (dB) over R, G, B against the original; ");
    }
    std::printf("time per conversion (ms)\n\n");
    std::printf("| frame | encoder |");
    for (size_t m = 0; m < methodCount; ++m) {
        std::printf(" %s |", kMethods[m].name.c_str());
    }
    if (useFfmpeg) {
        std::printf(" ffmpeg bicubic | ffmpeg lanczos |");
    }
    std::printf(" exact ms | high ms | high / exact |\n|---|---|");
    for (size_t m = 0; m < methodCount + (useFfmpeg ? 2 : 0); ++m) {
        std::printf("---|");
    }
    std::printf("---|---|---|\n");

    for (const Frame& frame : kFrames) {
        const Bytes still = readAll(fixture(frame.still));
        Image truth;
        try {
            truth = zeb::test::readPng(fixture(frame.reference));
        } catch (const std::exception&) {
        }
        if (still.empty() || truth.pixels.empty()) {
            std::printf("| %s | %s | missing |\n", frame.still, frame.encoder);
            continue;
        }
        const std::string base = std::filesystem::path(frame.still).stem().string();
        std::printf("| %s | %s |", frame.still, frame.encoder);
        const bool sited = std::strcmp(frame.encoder, "dv-sited") == 0;
        double rowScores[std::size(kMethods)] = {};
        for (size_t m = 0; m < methodCount; ++m) {
            const Image picture = convert(converter, still, kMethods[m]);
            const double score = psnrOrNan(picture, truth);
            scores[m].push_back(score);
            rowScores[m] = score;
            std::printf(" %.3f |", score);
            if (!saveDir.empty() && !picture.pixels.empty()) {
                std::string name = kMethods[m].name;
                std::replace(name.begin(), name.end(), ' ', '-');
                zeb::test::writePng(saveDir + "/" + base + "." + name + ".png", picture);
            }
        }
        if (useFfmpeg) {
            const Bytes raw = unwrap(still);
            const Image bicubic = ffmpegPicture(work, raw, truth.width, truth.height, "");
            const Image lanczos = ffmpegPicture(work, raw, truth.width, truth.height,
                                                "lanczos+accurate_rnd+full_chroma_int");
            const double b = psnrOrNan(bicubic, truth);
            const double l = psnrOrNan(lanczos, truth);
            scores[methodCount].push_back(b);
            scores[methodCount + 1].push_back(l);
            // Methods 1..4: high dv, high centred, and each with guided chroma.
            marginDefault.push_back(rowScores[1] - l);
            marginMatching.push_back(rowScores[sited ? 1 : 2] - l);
            marginGuided.push_back(rowScores[sited ? 3 : 4] - l);
            std::printf(" %.3f | %.3f |", b, l);
            if (!saveDir.empty() && !lanczos.pixels.empty()) {
                zeb::test::writePng(saveDir + "/" + base + ".ffmpeg-lanczos.png", lanczos);
                zeb::test::writePng(saveDir + "/" + base + ".ffmpeg-bicubic.png", bicubic);
            }
        }
        const std::vector<double> pair =
            secondsPerConversion(converter, still, {kMethods[0], kMethods[1]}, runs);
        const double exactTime = pair[0];
        const double highTime = pair[1];
        exactTimes.push_back(exactTime);
        highTimes.push_back(highTime);
        std::printf(" %.2f | %.2f | %.2f |\n", 1e3 * exactTime, 1e3 * highTime,
                    highTime / exactTime);
    }

    std::printf("| median | |");
    for (size_t m = 0; m < methodCount + (useFfmpeg ? 2 : 0); ++m) {
        std::printf(" %.3f |", median(scores[m]));
    }
    const double exactMedian = median(exactTimes);
    const double highMedian = median(highTimes);
    std::printf(" %.2f | %.2f | %.2f |\n\n", 1e3 * exactMedian, 1e3 * highMedian,
                highMedian / exactMedian);

    double worstRatio = 0.0;
    for (size_t i = 0; i < exactTimes.size(); ++i) {
        worstRatio = std::max(worstRatio, highTimes[i] / exactTimes[i]);
    }
    std::printf("high (dv siting) / exact time: median %.2f, worst %.2f (target <= 3): %s\n",
                highMedian / exactMedian, worstRatio, worstRatio <= 3.0 ? "met" : "MISSED");
    if (useFfmpeg) {
        const auto report = [](const char* what, const std::vector<double>& margins) {
            const double worst = *std::min_element(margins.begin(), margins.end());
            const double middle = median(margins);
            std::printf(
                "%s - ffmpeg lanczos: median %+.3f dB (target >= +0.3), worst %+.3f dB "
                "(target >= 0): %s\n",
                what, middle, worst, worst >= 0.0 && middle >= 0.3 ? "met" : "missed");
        };
        report("high, the encoder's siting", marginMatching);
        report("high, the encoder's siting, luma-guided", marginGuided);
        report("high, DV's siting (the default) on every frame", marginDefault);
    } else if (!costOnly) {
        std::printf("ffmpeg not found: its columns are left out\n");
    }
    if (useFfmpeg) {
        interlacedTable(converter, work, runs);
    }
    std::filesystem::remove_all(work);
    return 0;
}
