// The quality benchmark: how close each way of converting a DV still comes
// to the picture that was encoded, on photographic frames of both line
// systems and aspects, from two encoders (ffmpeg's own conversion to YCbCr,
// and one that sites chroma as DV does), and what the high-quality path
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
// three times the exact path's time. Then moving interlaced sequences
// (interlacedTable): every field's still from the frame alone and from the
// stream against the picture at that field's instant, beside ffmpeg's bwdif
// and yadif; target: from the stream at least as close as bwdif on every
// sequence.
//
//   zeb_quality [--runs N] [--save DIR] [--no-ffmpeg] [--cost] [--interlaced] [--fields]
//
// --save writes every picture as PNG (NAME.METHOD.png) for a look by eye;
// --cost prints the times alone (exact and high taking turns, N runs each),
// which also makes it a loop to profile; --interlaced runs the interlaced
// table alone, --fields prints it field by field.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "output/field_motion.h"
#include "output/high_taps.h"
#include "pipeline/converter.h"
#include "pipeline/picture_sinks.h"
#include "pipeline/siting_survey.h"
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
    // The siting found from the frame's picture (`siting` where it does not
    // tell).
    bool findSiting = false;
};

const Method kMethods[] = {
    {"exact", zeb::OutputQuality::Exact, zeb::ChromaSiting::Dv, false},
    {"high dv", zeb::OutputQuality::High, zeb::ChromaSiting::Dv, false},
    {"high centred", zeb::OutputQuality::High, zeb::ChromaSiting::Centred, false},
    {"high dv guided", zeb::OutputQuality::High, zeb::ChromaSiting::Dv, true},
    {"high centred guided", zeb::OutputQuality::High, zeb::ChromaSiting::Centred, true},
    {"high auto", zeb::OutputQuality::High, zeb::ChromaSiting::Dv, false, true},
};
constexpr size_t kAuto = 5;

void useMethod(zeb::Converter& converter, const Method& method) {
    converter.settings.quality = method.quality;
    converter.settings.high.siting = method.siting;
    converter.settings.high.lumaGuidedChroma = method.guided;
    converter.settings.high.findSiting = method.findSiting;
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

// PSNR over R, G, B of the pixels where `moving` is set; -1 without them.
double movingPsnr(const Image& a, const Image& b, const std::vector<uint8_t>& moving) {
    if (a.pixels.empty() || a.width != b.width || a.height != b.height ||
        moving.size() * 3 != a.pixels.size()) {
        return -1.0;
    }
    double sum = 0.0;
    int64_t n = 0;
    for (size_t i = 0; i < moving.size(); ++i) {
        if (moving[i] == 0) {
            continue;
        }
        for (size_t c = 0; c < 3; ++c) {
            const double d = static_cast<double>(a.pixels[3 * i + c]) - b.pixels[3 * i + c];
            sum += d * d;
        }
        n += 3;
    }
    if (n == 0) {
        return -1.0;
    }
    return sum == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// The moving area of a field's truth: the pixels where it differs from the
// truth a field before or after (either may be empty) by more than a few
// levels in any colour.
std::vector<uint8_t> movingArea(const Image& truth, const Image& before, const Image& after) {
    constexpr int kLevels = 6;
    std::vector<uint8_t> moving(truth.pixels.size() / 3, 0);
    for (const Image* other : {&before, &after}) {
        if (other->pixels.size() != truth.pixels.size()) {
            continue;
        }
        for (size_t i = 0; i < moving.size(); ++i) {
            for (size_t c = 0; c < 3; ++c) {
                if (std::abs(static_cast<int>(truth.pixels[3 * i + c]) -
                             static_cast<int>(other->pixels[3 * i + c])) > kLevels) {
                    moving[i] = 1;
                }
            }
        }
    }
    return moving;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0) {
        return 0.0;
    }
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Moving interlaced sequences, each 16 fields at field rate rendered from
// a photograph at the square-pixel size (the truth at every field's
// instant), squeezed to 720 columns, woven bottom field first (the earlier
// field on the odd lines, as DV sends them), chroma subsampled by field
// (by ffmpeg's scaler, or onto DV's positions by subsampleAsDv) and encoded
// by ffmpeg with its choice of 2-4-8 blocks. The pan from ffmpeg's chroma
// is the committed tests/data/pan625.dv (make_photo_fixtures.sh makes it);
// the other streams are made here. The photographs are mate-backgrounds'.
struct Sequence {
    const char* name;
    int lines;
    // ffmpeg's inputs and the filter graph (its output [v]) of the fields.
    std::string inputs;
    std::string graph;
    const char* fixture;  // the committed stream, or null to encode one
    // The camera's sensor noise (ffmpeg's noise filter strength, new in
    // every field, seeded) put on the fields that are encoded, not on the
    // truth; 0 none.
    int noise = 0;
};

const std::string kPhotos = "/usr/share/backgrounds/mate/nature/";

std::vector<Sequence> sequences() {
    const std::string ladybird = "-loop 1 -framerate 50 -i " + kPhotos + "LadyBird.jpg";
    const std::string dune = "-loop 1 -framerate 50 -i " + kPhotos + "Dune.jpg";
    const std::string garden = "-loop 1 -framerate 50 -i " + kPhotos + "Garden.jpg";
    return {
        {"pan625: pan, 10 px right and 1.5 down per field", 625, ladybird,
         "[0]scale=960:600:flags=lanczos,format=rgb24,crop=768:576:x='n*10':y='trunc(n*3/2)'[v]",
         "pan625.dv"},
        {"zoom625: zoom in, 0.6 % per field", 625, ladybird,
         "[0]crop=2128:1596,format=rgb24,zoompan=z='1+0.006*in':x='iw/2-iw/zoom/2':"
         "y='ih/2-ih/zoom/2':d=1:s=768x576:fps=50[v]",
         nullptr},
        {"object625: a picture moving over a still one, 6 px right, 2 down per field", 625,
         dune + " " + ladybird,
         "[0]crop=1400:1050,scale=768:576:flags=lanczos,format=rgb24[bg];"
         "[1]crop=960:720:x=1000:y=500,scale=240:180:flags=lanczos,format=rgb24[fg];"
         "[bg][fg]overlay=x='200+6*n':y='150+2*n'[v]",
         nullptr},
        {"object525: the same, 525 lines, 5 px left and 3 up per field", 525, dune + " " + ladybird,
         "[0]crop=1400:1050,scale=640:480:flags=lanczos,format=rgb24[bg];"
         "[1]crop=960:720:x=1000:y=500,scale=200:150:flags=lanczos,format=rgb24[fg];"
         "[bg][fg]overlay=x='380-5*n':y='250-3*n'[v]",
         nullptr},
        {"zoom525: zoom out, 0.5 % per field", 525, dune,
         "[0]crop=1400:1050,format=rgb24,zoompan=z='1.12-0.005*in':x='iw/2-iw/zoom/2':"
         "y='ih/2-ih/zoom/2':d=1:s=640x480:fps=50[v]",
         nullptr},
        {"hold625n: a held shot, sensor noise", 625, garden,
         "[0]crop=2128:1596,scale=768:576:flags=lanczos,format=rgb24[v]", nullptr, 6},
        {"pan525n: a slow pan, 2 px right per field, sensor noise", 525, ladybird,
         "[0]scale=800:500:flags=lanczos,format=rgb24,crop=640:480:x='n*2':y=10[v]", nullptr, 6},
        {"object625n: a picture moving over a held one, sensor noise", 625, dune + " " + ladybird,
         "[0]crop=1400:1050,scale=768:576:flags=lanczos,format=rgb24[bg];"
         "[1]crop=960:720:x=1000:y=500,scale=240:180:flags=lanczos,format=rgb24[fg];"
         "[bg][fg]overlay=x='200+4*n':y='150+1*n'[v]",
         nullptr, 6},
    };
}

// A camcorder's chroma: studio-range 4:4:4 frames (16-bit planes, as
// ffmpeg's yuv444p16le) subsampled onto DV's own sample positions with a
// Lanczos-3 low-pass for their spacing, as tools/dv_chroma_subsample.py
// does for one frame: 525 lines every fourth column from column 0; 625
// lines every second column, and within each field Cr on field lines 0, 2,
// ... and Cb on 1, 3, ..., coded row 2j + f holding field f's sample j.
//
// (index, weight) at `position` over `count` samples, the kernel widened by
// `scale`, edges repeated, the weights normalised.
std::vector<std::pair<int, double>> taps(double position, int count, double scale) {
    const double radius = 3.0 * scale;
    std::vector<std::pair<int, double>> out;
    double total = 0.0;
    for (int k = static_cast<int>(std::floor(position - radius)) + 1;
         k <= static_cast<int>(std::ceil(position + radius)) - 1; ++k) {
        const double w = zeb::lanczos3((k - position) / scale);
        out.emplace_back(std::clamp(k, 0, count - 1), w);
        total += w;
    }
    for (auto& tap : out) {
        tap.second /= total;
    }
    return out;
}

uint8_t toByte(double v) {
    return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

bool subsampleAsDv(int lines, const std::filesystem::path& from, const std::filesystem::path& to) {
    const Bytes data = readAll(from.string());
    const int width = 720;
    const int height = lines == 625 ? 576 : 480;
    const size_t planeSamples = static_cast<size_t>(width) * height;
    const size_t frameBytes = 3 * planeSamples * 2;
    if (data.empty() || data.size() % frameBytes != 0) {
        return false;
    }
    const int factor = lines == 625 ? 2 : 4;
    const int columns = width / factor;
    std::vector<std::vector<std::pair<int, double>>> horizontal;
    for (int k = 0; k < columns; ++k) {
        horizontal.push_back(taps(factor * k, width, factor));
    }
    std::ofstream out(to, std::ios::binary);
    for (size_t at = 0; at < data.size(); at += frameBytes) {
        const auto sample = [&](int plane, int y, int x) {
            const size_t i = at + 2 * (plane * planeSamples + static_cast<size_t>(y) * width + x);
            return static_cast<double>(data[i] | data[i + 1] << 8) / 256.0;
        };
        Bytes frame;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                frame.push_back(toByte(sample(0, y, x)));
            }
        }
        for (int plane = 1; plane <= 2; ++plane) {
            std::vector<double> narrow(static_cast<size_t>(height) * columns);
            for (int y = 0; y < height; ++y) {
                for (int k = 0; k < columns; ++k) {
                    double v = 0.0;
                    for (const auto& [i, w] : horizontal[static_cast<size_t>(k)]) {
                        v += w * sample(plane, y, i);
                    }
                    narrow[static_cast<size_t>(y) * columns + k] = v;
                }
            }
            if (lines == 525) {
                for (double v : narrow) {
                    frame.push_back(toByte(v));
                }
                continue;
            }
            const bool cr = plane == 2;
            for (int r = 0; r < height / 2; ++r) {
                const int field = r & 1;
                const auto vertical = taps(2 * (r >> 1) + (cr ? 0 : 1), height / 2, 2.0);
                for (int k = 0; k < columns; ++k) {
                    double v = 0.0;
                    for (const auto& [i, w] : vertical) {
                        v += w * narrow[static_cast<size_t>(2 * i + field) * columns + k];
                    }
                    frame.push_back(toByte(v));
                }
            }
        }
        out.write(reinterpret_cast<const char*>(frame.data()),
                  static_cast<std::streamsize>(frame.size()));
    }
    return static_cast<bool>(out);
}

constexpr int kFields = 16;

int runFfmpeg(const std::string& arguments) {
    return std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments).c_str());
}

Image bgrToImage(uint8_t* pixels, int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = pixels[i + 2];
        image.pixels[i + 1] = pixels[i + 1];
        image.pixels[i + 2] = pixels[i];
    }
    return image;
}

// One frame of a stream at high quality with its neighbours (either may be
// empty); an empty picture on failure.
Image convertBetween(zeb::Converter& converter, const Bytes& frame, const Bytes& previous,
                     const Bytes& next, zeb::ChromaSiting siting, int32_t mode) {
    converter.settings.quality = zeb::OutputQuality::High;
    converter.settings.high.siting = siting;
    converter.settings.high.lumaGuidedChroma = false;
    converter.settings.high.findSiting = false;
    zeb::NeighbourBytes around;
    if (!previous.empty()) {
        around.previous = previous.data();
        around.previousSize = previous.size();
    }
    if (!next.empty()) {
        around.next = next.data();
        around.nextSize = next.size();
    }
    zeb::MemoryPictureSink sink;
    Image image;
    if (zeb::convertBytes(converter, frame.data(), frame.size(), around, mode, sink) !=
        zeb::StatusOk) {
        return image;
    }
    uint8_t* pixels = sink.take();
    image = bgrToImage(pixels, sink.width(), sink.height());
    std::free(pixels);
    return image;
}

struct Scores {
    std::vector<double> fields;
    double mean() const {
        double sum = 0.0;
        for (double v : fields) {
            sum += v;
        }
        return fields.empty() ? 0.0 : sum / static_cast<double>(fields.size());
    }
    double worst() const {
        return fields.empty() ? 0.0 : *std::min_element(fields.begin(), fields.end());
    }
};

// The ways a field's still is made, in the table's order, and the names of
// their pictures when saved; the columns the margins are taken between.
const char* const kInterlacedWays[] = {"exact",
                                       "high intra-frame, dv",
                                       "high intra-frame, centred",
                                       "high intra-frame, field-centred",
                                       "high from the stream, dv",
                                       "high from the stream, centred",
                                       "high from the stream, field-centred",
                                       "ffmpeg bwdif",
                                       "ffmpeg yadif",
                                       "high from the stream, auto"};
const char* const kInterlacedFileNames[] = {
    "exact",     "intra-dv",       "intra-centred",        "intra-field-centred",
    "stream-dv", "stream-centred", "stream-field-centred", "bwdif",
    "yadif",     "stream-auto"};
constexpr size_t kWayCount = std::size(kInterlacedWays);
constexpr size_t kStreamDv = 4;
constexpr size_t kBwdif = 7;
constexpr size_t kYadif = 8;
constexpr size_t kStreamAuto = 9;

// What the interlaced table gathers over its streams: whether the margins
// were met, how often auto siting was right, and the frame (with its
// neighbours) that the cost is timed on.
struct InterlacedTally {
    int autoRight = 0;
    int autoStreams = 0;
    bool autoMet = true;
    bool allMet = true;
    bool movingMet = true;
    bool anyRun = false;
    // Per stream, at the encoder's siting: the smaller of the margins to
    // bwdif and to yadif, over the whole picture and the moving area.
    std::vector<double> margins;
    std::vector<double> movingMargins;
    // The truth of the first sequence, for timing the motion search.
    Bytes motionTruth;
    int motionWidth = 0;
    int motionHeight = 0;
    Bytes timedFrame;
    Bytes timedPrevious;
    Bytes timedNext;
};

// The frames of one encoded stream, cut from its bytes.
struct StreamFrames {
    Bytes raw;
    size_t frameBytes = 0;
    size_t frames = 0;
    Bytes at(size_t f) const {
        if (f >= frames) {
            return Bytes();
        }
        return Bytes(raw.begin() + static_cast<std::ptrdiff_t>(f * frameBytes),
                     raw.begin() + static_cast<std::ptrdiff_t>((f + 1) * frameBytes));
    }
};

// The scores of one stream: every way over R, G, B, and the stream (DV
// siting) and bwdif over Y alone.
struct StreamScores {
    Scores ways[kWayCount];
    Scores lumaStream;  // over Y alone: the de-interlacers without the chroma siting
    Scores lumaBwdif;
    // Over the moving area alone: from the stream at the encoder's siting,
    // bwdif and yadif.
    Scores movingStream;
    Scores movingBwdif;
    Scores movingYadif;
};

// The table's title and its header rows.
void printInterlacedHeader() {
    std::printf(
        "\nInterlaced sequences, %d fields each: PSNR (dB) over R, G, B of every field's "
        "still (mode 2 for the first field of a frame, 3 for the second) against the "
        "picture at that field's instant, mean over the fields (worst field)\n\n"
        "| sequence | encoder |",
        kFields);
    for (const char* way : kInterlacedWays) {
        std::printf(" %s |", way);
    }
    std::printf(
        " stream - bwdif, encoder's siting | luma alone: stream (dv) | luma alone: bwdif |"
        " auto's siting (confidence) | auto - bwdif | auto - yadif | stream - yadif, encoder's "
        "siting | moving area: stream, encoder's siting | moving area: bwdif | moving area: yadif "
        "| moving area: stream - bwdif | moving area: stream - yadif |\n|---|---|");
    for (size_t i = 0; i <= kWayCount + 11; ++i) {
        std::printf("---|");
    }
    std::printf("\n");
}

// ffmpeg's arguments up to the pixel format: the truth's fields squeezed to
// 720 columns and woven, the earlier on the odd lines.
std::string weaveArguments(const Sequence& sequence, const std::filesystem::path& truthPath,
                           int width, int height) {
    const bool pal = sequence.lines == 625;
    return "-f rawvideo -pix_fmt rgb24 -s " + std::to_string(width) + "x" + std::to_string(height) +
           " -r " + (pal ? "50" : "60000/1001") + " -i '" + truthPath.string() + "' -vf \"" +
           (sequence.noise > 0
                ? "noise=alls=" + std::to_string(sequence.noise) + ":allf=t:all_seed=1234,"
                : std::string()) +
           "scale=720:" + std::to_string(height) +
           ":flags=lanczos,tinterlace=mode=interleave_bottom,"
           "scale=out_color_matrix=bt601:out_range=tv:interl=1,format=";
}

// The DV stream of a sequence from ffmpeg's encoder (or its fixture) or,
// `sited`, from planes subsampled as DV sites them; false if it could not
// be made.
bool encodeSequence(const Sequence& sequence, const std::string& label, const std::string& weave,
                    bool sited, const std::filesystem::path& work, std::filesystem::path* stream) {
    const bool pal = sequence.lines == 625;
    const int height = pal ? 576 : 480;
    const std::string pixfmt = pal ? "yuv420p" : "yuv411p";
    const std::string encode =
        "-c:v dvvideo -aspect 4:3 -flags +ildct+bitexact "
        "-fflags +bitexact -f dv '";
    if (!sited && sequence.fixture != nullptr) {
        *stream = fixture(sequence.fixture);
        return true;
    }
    if (!sited) {
        return runFfmpeg(weave + pixfmt + ",setfield=bff\" " + encode + stream->string() + "'") ==
               0;
    }
    const std::filesystem::path full = work / (label + ".444");
    const std::filesystem::path planes = work / (label + ".sited.yuv");
    return runFfmpeg(weave + "yuv444p16le\" -pix_fmt yuv444p16le -f rawvideo '" + full.string() +
                     "'") == 0 &&
           subsampleAsDv(sequence.lines, full, planes) &&
           runFfmpeg("-f rawvideo -pix_fmt " + pixfmt + " -s 720x" + std::to_string(height) +
                     " -r " + (pal ? "25" : "30000/1001") + " -i '" + planes.string() +
                     "' -vf setfield=bff " + encode + stream->string() + "'") == 0;
}

// With --evidence FILE: every survey's evidence, one line each (the
// still or stream, its encoder, then the sums and the edge votes as
// SitingEvidence holds them), to study a rule on without decoding again.
FILE* evidenceOut = nullptr;

void writeEvidence(zeb::Converter& converter, const std::string& label, const char* encoder,
                   const std::vector<Bytes>& frames) {
    if (evidenceOut == nullptr) {
        return;
    }
    zeb::SitingEvidence evidence;
    for (const Bytes& bytes : frames) {
        (void)zeb::addSitingEvidence(converter, bytes.data(), bytes.size(), evidence);
    }
    std::fprintf(evidenceOut, "%s %s %d %d %lld %lld", label.c_str(), encoder,
                 static_cast<int>(evidence.system), evidence.frames,
                 static_cast<long long>(evidence.detailedAreas),
                 static_cast<long long>(evidence.combedAreas));
    for (const auto& candidate : evidence.correlation) {
        for (const auto& direction : candidate) {
            for (const auto& group : direction) {
                for (const double sum : group) {
                    std::fprintf(evidenceOut, " %.9g", sum);
                }
            }
        }
    }
    for (const auto& candidate : evidence.edgeVotes) {
        for (const int64_t votes : candidate) {
            std::fprintf(evidenceOut, " %lld", static_cast<long long>(votes));
        }
    }
    std::fprintf(evidenceOut, "\n");
}

// The stream judged once, on all its frames, as the tool does.
zeb::SitingChoice surveyStream(zeb::Converter& converter, const StreamFrames& stream) {
    std::vector<Bytes> held;
    std::vector<zeb::FrameBytes> survey;
    for (size_t f = 0; f < stream.frames; ++f) {
        held.push_back(stream.at(f));
    }
    for (const Bytes& bytes : held) {
        survey.push_back({bytes.data(), bytes.size()});
    }
    return zeb::surveyChromaSiting(converter, survey.data(), static_cast<int32_t>(survey.size()));
}

// Every way's picture of field k against its truth: scored into `scores`,
// printed as a row of its own with --fields, and field 6 saved with --save
// and kept in `tally` for the timing.
void scoreField(zeb::Converter& converter, const StreamFrames& stream, const Image& truth,
                const std::vector<uint8_t>& moving, int k, const Image& bwdif, const Image& yadif,
                zeb::ChromaSiting autoSiting, bool sited, const std::string& label,
                const char* encoder, const std::string& saveDir, bool everyField,
                StreamScores& scores, InterlacedTally& tally) {
    const size_t f = static_cast<size_t>(k / 2);
    const int32_t mode = k % 2 == 0 ? 2 : 3;
    const Bytes frame = stream.at(f);
    const Bytes previous = f > 0 ? stream.at(f - 1) : Bytes();
    const Bytes next = stream.at(f + 1);
    const Image pictures[kWayCount] = {
        convert(converter, frame, kMethods[0], mode),
        convertBetween(converter, frame, {}, {}, zeb::ChromaSiting::Dv, mode),
        convertBetween(converter, frame, {}, {}, zeb::ChromaSiting::Centred, mode),
        convertBetween(converter, frame, {}, {}, zeb::ChromaSiting::FieldCentred, mode),
        convertBetween(converter, frame, previous, next, zeb::ChromaSiting::Dv, mode),
        convertBetween(converter, frame, previous, next, zeb::ChromaSiting::Centred, mode),
        convertBetween(converter, frame, previous, next, zeb::ChromaSiting::FieldCentred, mode),
        bwdif,
        yadif,
        convertBetween(converter, frame, previous, next, autoSiting, mode),
    };
    if (everyField) {
        std::printf("| %s field %d (mode %d) | %s |", label.c_str(), k, mode, encoder);
    }
    for (size_t w = 0; w < kWayCount; ++w) {
        scores.ways[w].fields.push_back(psnrOrNan(pictures[w], truth));
        if (w == kStreamDv || w == kBwdif) {
            const double y =
                pictures[w].pixels.empty()
                    ? -1.0
                    : psnrOrNan(zeb::test::lumaOfRgb(pictures[w]), zeb::test::lumaOfRgb(truth));
            (w == kStreamDv ? scores.lumaStream : scores.lumaBwdif).fields.push_back(y);
        }
        if (everyField) {
            std::printf(" %.3f |", scores.ways[w].fields.back());
        }
    }
    const size_t matching = sited ? kStreamDv : kStreamDv + 2;
    scores.movingStream.fields.push_back(movingPsnr(pictures[matching], truth, moving));
    scores.movingBwdif.fields.push_back(movingPsnr(bwdif, truth, moving));
    scores.movingYadif.fields.push_back(movingPsnr(yadif, truth, moving));
    if (everyField) {
        std::printf("\n");
    }
    if (!saveDir.empty() && k == 6) {
        const std::string base = saveDir + "/" + label + "." + encoder + ".field6.";
        zeb::test::writePng(base + "truth.png", truth);
        for (size_t w = 0; w < kWayCount; ++w) {
            if (!pictures[w].pixels.empty()) {
                zeb::test::writePng(base + kInterlacedFileNames[w] + ".png", pictures[w]);
            }
        }
    }
    if (tally.timedFrame.empty() && k == 6) {
        tally.timedFrame = frame;
        tally.timedPrevious = previous;
        tally.timedNext = next;
    }
}

// A stream's row of the table: every way's mean (worst), the margins to
// bwdif and yadif and auto's siting; the margins go into `tally`.
void reportStream(const Sequence& sequence, const char* encoder, bool sited,
                  const zeb::SitingChoice& autoChoice, const StreamScores& scores,
                  InterlacedTally& tally) {
    std::printf("| %s | %s |", sequence.name, encoder);
    for (const Scores& score : scores.ways) {
        std::printf(" %.3f (%.3f) |", score.mean(), score.worst());
    }
    const size_t matching = sited ? kStreamDv : kStreamDv + 2;
    const double margin = scores.ways[matching].mean() - scores.ways[kBwdif].mean();
    std::printf(" %+.3f | %.3f (%.3f) | %.3f (%.3f) |", margin, scores.lumaStream.mean(),
                scores.lumaStream.worst(), scores.lumaBwdif.mean(), scores.lumaBwdif.worst());
    // Either centring is right for ffmpeg's planes: its interlaced
    // 4:2:0 is made within each field, which a still scene shows
    // no differently from centred.
    const bool right = sited ? autoChoice.siting == zeb::ChromaSiting::Dv
                             : autoChoice.siting != zeb::ChromaSiting::Dv;
    tally.autoRight += right ? 1 : 0;
    ++tally.autoStreams;
    const double autoBwdif = scores.ways[kStreamAuto].mean() - scores.ways[kBwdif].mean();
    const double autoYadif = scores.ways[kStreamAuto].mean() - scores.ways[kYadif].mean();
    tally.autoMet = tally.autoMet && autoBwdif >= 0.0 && autoYadif >= 0.0;
    const double yadifMargin = scores.ways[matching].mean() - scores.ways[kYadif].mean();
    const double movingBwdif = scores.movingStream.mean() - scores.movingBwdif.mean();
    const double movingYadif = scores.movingStream.mean() - scores.movingYadif.mean();
    std::printf(" %s%s (%.2f) | %+.3f | %+.3f | %+.3f | %.3f | %.3f | %.3f | %+.3f | %+.3f |\n",
                zeb::sitingName(autoChoice.siting), right ? "" : ", wrong", autoChoice.confidence,
                autoBwdif, autoYadif, yadifMargin, scores.movingStream.mean(),
                scores.movingBwdif.mean(), scores.movingYadif.mean(), movingBwdif, movingYadif);
    tally.allMet = tally.allMet && margin >= 0.0 && yadifMargin >= 0.0;
    tally.margins.push_back(std::min(margin, yadifMargin));
    // A held shot has no moving area (its scores are -1).
    if (scores.movingStream.mean() >= 0.0) {
        tally.movingMet = tally.movingMet && movingBwdif >= 0.0 && movingYadif >= 0.0;
        tally.movingMargins.push_back(std::min(movingBwdif, movingYadif));
    }
}

// One sequence from one encoder: the stream made, ffmpeg's de-interlacers
// run on it, every field scored and the stream's row printed.
void tableStream(zeb::Converter& converter, const Sequence& sequence, const std::string& label,
                 const std::string& weave, const Bytes& truthBytes, bool sited,
                 const std::filesystem::path& work, const std::string& saveDir, bool everyField,
                 InterlacedTally& tally) {
    const bool pal = sequence.lines == 625;
    const int width = pal ? 768 : 640;
    const int height = pal ? 576 : 480;
    const size_t pictureBytes = static_cast<size_t>(width) * height * 3;
    const char* encoder = sited ? "dv-sited" : "ffmpeg";
    std::filesystem::path stream = work / (label + "." + encoder + ".dv");
    const bool made = encodeSequence(sequence, label, weave, sited, work, &stream);
    const std::string scale = ",scale=" + std::to_string(width) + ":" + std::to_string(height) +
                              ":flags=lanczos+accurate_rnd+full_chroma_int";
    const std::vector<Image> bwdif =
        made ? ffmpegFrames(stream, work, "", "bwdif=mode=send_field:parity=bff:deint=all" + scale,
                            width, height)
             : std::vector<Image>();
    const std::vector<Image> yadif =
        made ? ffmpegFrames(stream, work, "", "yadif=mode=send_field:parity=bff:deint=all" + scale,
                            width, height)
             : std::vector<Image>();
    StreamFrames frames;
    frames.raw = made ? readAll(stream.string()) : Bytes();
    frames.frameBytes = pal ? 144000 : 120000;
    frames.frames = frames.raw.size() / frames.frameBytes;
    if (truthBytes.size() < kFields * pictureBytes || frames.frames * 2 < kFields ||
        bwdif.size() < kFields || yadif.size() < kFields) {
        std::printf("| %s | %s | ffmpeg did not give the pictures |\n", label.c_str(), encoder);
        return;
    }
    tally.anyRun = true;
    const zeb::SitingChoice autoChoice = surveyStream(converter, frames);
    {
        std::vector<Bytes> held;
        for (size_t f = 0; f < frames.frames; ++f) {
            held.push_back(frames.at(f));
        }
        writeEvidence(converter, label, encoder, held);
    }
    StreamScores scores;
    for (int k = 0; k < kFields; ++k) {
        const auto truthAt = [&](int field) {
            Image picture;
            if (field < 0 || field >= kFields) {
                return picture;
            }
            picture.width = width;
            picture.height = height;
            picture.channels = 3;
            picture.pixels.assign(
                truthBytes.begin() + static_cast<std::ptrdiff_t>(field * pictureBytes),
                truthBytes.begin() + static_cast<std::ptrdiff_t>((field + 1) * pictureBytes));
            return picture;
        };
        const Image truth = truthAt(k);
        const std::vector<uint8_t> moving = movingArea(truth, truthAt(k - 1), truthAt(k + 1));
        scoreField(converter, frames, truth, moving, k, bwdif[static_cast<size_t>(k)],
                   yadif[static_cast<size_t>(k)], autoChoice.siting, sited, label, encoder, saveDir,
                   everyField, scores, tally);
    }
    reportStream(sequence, encoder, sited, autoChoice, scores, tally);
}

// The motion search alone: both fields of a frame woven from the truth of
// the first sequence (fields 2 and 3, luma of the first 720 columns)
// against the frames around it, as the averaging and the missing field
// need it, with the scalar and the AVX2 block match.
void timeMotionSearch(const InterlacedTally& tally, int runs) {
    const int width = tally.motionWidth;
    const int height = tally.motionHeight;
    const size_t pictureBytes = static_cast<size_t>(width) * height * 3;
    if (tally.motionTruth.size() < 6 * pictureBytes || width < 720) {
        return;
    }
    zeb::Heap heap;
    zeb::HighPlanes frames[3];
    for (int f = 0; f < 3; ++f) {
        if (zeb::createHighPlanes(heap, height == 576 ? zeb::kSystem625 : zeb::kSystem525,
                                  &frames[f]) != zeb::StatusOk) {
            return;
        }
        for (int y = 0; y < height; ++y) {
            // The odd lines the frame's first field, the even its second.
            const size_t field = static_cast<size_t>(2 * f + (y % 2 == 0 ? 1 : 0));
            const uint8_t* row = tally.motionTruth.data() + field * pictureBytes +
                                 static_cast<size_t>(y) * width * 3;
            for (int x = 0; x < 720; ++x) {
                frames[f].luma.row(y)[x] =
                    static_cast<float>(16.0 + (65.481 * row[3 * x] + 128.553 * row[3 * x + 1] +
                                               24.966 * row[3 * x + 2]) /
                                                  255.0);
            }
        }
    }
    for (const zeb::VectorLevel level : {zeb::VectorLevel::Scalar, zeb::VectorLevel::Avx2}) {
        std::vector<double> both;
        std::vector<double> one;
        for (int r = 0; r < runs; ++r) {
            for (const int parities : {3, 2}) {
                zeb::FieldMotion motion;
                const auto start = std::chrono::steady_clock::now();
                const zeb::ConvStatus status = zeb::findFieldMotion(
                    heap, frames[1], {&frames[0], &frames[2]}, parities, level, &motion);
                (parities == 3 ? both : one)
                    .push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count());
                zeb::releaseFieldMotion(heap, motion);
                if (status != zeb::StatusOk) {
                    return;
                }
            }
        }
        std::printf(
            "motion search (%s): %.2f ms for both fields to both neighbours (the averaging), "
            "%.2f ms for the kept field alone (an interlaced still without the averaging)\n",
            level == zeb::VectorLevel::Avx2 ? "AVX2" : "scalar", 1e3 * median(both),
            1e3 * median(one));
    }
    for (zeb::HighPlanes& planes : frames) {
        zeb::destroyHighPlanes(heap, planes);
    }
}

// The cost of a still from the stream beside one from its frame alone,
// timed on the frame kept from the table.
void timeStillsFromStream(zeb::Converter& converter, int runs, const InterlacedTally& tally) {
    std::vector<double> intra;
    std::vector<double> between;
    for (int r = 0; r < runs; ++r) {
        for (bool around : {false, true}) {
            const auto start = std::chrono::steady_clock::now();
            const Image picture =
                convertBetween(converter, tally.timedFrame, around ? tally.timedPrevious : Bytes(),
                               around ? tally.timedNext : Bytes(), zeb::ChromaSiting::Dv, 2);
            (around ? between : intra)
                .push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                               .count());
        }
    }
    std::vector<double> exact;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const Image picture = convert(converter, tally.timedFrame, kMethods[0], 2);
        exact.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf(
        "high mode 2 costs %.2f ms per still from its frame alone, %.2f ms from the stream "
        "(%.1f times the exact still's %.2f ms)\n",
        1e3 * median(intra), 1e3 * median(between), median(between) / median(exact),
        1e3 * median(exact));
    timeMotionSearch(tally, runs);
}

// Every field of every sequence from both encoders: the frame holding it
// de-interlaced keeping that field (mode 2 keeps the odd lines, the first
// field; mode 3 the even lines, the second), against the truth at its
// instant, at high quality with each chroma siting, from the frame alone
// and from the stream. ffmpeg's bwdif and yadif get the whole stream, one
// picture per field, scaled with lanczos. The margin to bwdif is taken at
// the siting of the encoder: DV's for the DV-sited streams, field-centred
// for ffmpeg's (its interlaced 4:2:0 is made within each field; in 525
// lines field-centred is centred).
void interlacedTable(zeb::Converter& converter, const std::filesystem::path& work, int runs,
                     const std::string& saveDir, bool everyField) {
    printInterlacedHeader();
    InterlacedTally tally;
    for (const Sequence& sequence : sequences()) {
        const bool pal = sequence.lines == 625;
        const int width = pal ? 768 : 640;
        const int height = pal ? 576 : 480;
        const std::string label =
            std::string(sequence.name).substr(0, std::strcspn(sequence.name, ":"));
        const std::filesystem::path truthPath = work / (label + ".truth.rgb");
        if (runFfmpeg("-flags +bitexact " + sequence.inputs + " -filter_complex \"" +
                      sequence.graph + "\" -map \"[v]\" -frames:v " + std::to_string(kFields) +
                      " -pix_fmt rgb24 -f rawvideo '" + truthPath.string() + "'") != 0) {
            std::printf("| %s | ffmpeg or the photographs missing |\n", label.c_str());
            continue;
        }
        const Bytes truthBytes = readAll(truthPath.string());
        if (tally.motionTruth.empty()) {
            tally.motionTruth = truthBytes;
            tally.motionWidth = width;
            tally.motionHeight = height;
        }
        const std::string weave = weaveArguments(sequence, truthPath, width, height);
        for (const bool sited : {false, true}) {
            tableStream(converter, sequence, label, weave, truthBytes, sited, work, saveDir,
                        everyField, tally);
        }
    }
    if (!tally.anyRun) {
        return;
    }
    std::printf(
        "\nhigh from the stream at least as close as bwdif and yadif on every sequence (the "
        "encoder's siting): %s; the smaller margin median %+.3f dB, worst %+.3f dB\n",
        tally.allMet ? "met" : "MISSED", median(tally.margins),
        *std::min_element(tally.margins.begin(), tally.margins.end()));
    std::printf(
        "in the moving areas at least bwdif and yadif on every sequence: %s; the smaller margin "
        "median %+.3f dB (target +0.5), worst %+.3f dB\n",
        tally.movingMet ? "met" : "MISSED", median(tally.movingMargins),
        tally.movingMargins.empty()
            ? 0.0
            : *std::min_element(tally.movingMargins.begin(), tally.movingMargins.end()));
    std::printf(
        "high from the stream with auto siting at least as close as bwdif and yadif on every "
        "sequence: %s; auto picked the encoder's siting on %d of %d streams\n",
        tally.autoMet ? "met" : "MISSED", tally.autoRight, tally.autoStreams);
    timeStillsFromStream(converter, runs, tally);
}

// The program's arguments.
struct Options {
    int runs = 15;
    std::string saveDir;
    bool useFfmpeg = true;
    bool costOnly = false;
    bool everyField = false;
    bool interlacedOnly = false;
};

// The arguments into `options`; false on any it does not know (the usage
// printed).
bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            options->runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
            options->saveDir = argv[++i];
        } else if (std::strcmp(argv[i], "--no-ffmpeg") == 0) {
            options->useFfmpeg = false;
        } else if (std::strcmp(argv[i], "--cost") == 0) {
            options->costOnly = true;
            options->useFfmpeg = false;
        } else if (std::strcmp(argv[i], "--fields") == 0) {
            options->everyField = true;
        } else if (std::strcmp(argv[i], "--evidence") == 0 && i + 1 < argc) {
            evidenceOut = std::fopen(argv[++i], "w");
        } else if (std::strcmp(argv[i], "--interlaced") == 0) {
            options->interlacedOnly = true;
        } else {
            std::fprintf(stderr,
                         "usage: zeb_quality [--runs N] [--save DIR] [--no-ffmpeg] [--cost] "
                         "[--interlaced] [--fields]\n");
            return false;
        }
    }
    return true;
}

// What the stills' table gathers over its frames: every column's scores
// (the methods, then ffmpeg's bicubic and lanczos), the margins to ffmpeg's
// lanczos, how often auto siting was right, and the times of both paths.
struct StillTally {
    explicit StillTally(size_t methodCount) : methodCount(methodCount), scores(methodCount + 2) {}
    size_t methodCount;
    std::vector<std::vector<double>> scores;
    // high - ffmpeg lanczos per frame: with DV's siting (the default), with
    // the siting the frame's encoder used, and that with luma-guided chroma.
    std::vector<double> marginDefault;
    std::vector<double> marginMatching;
    std::vector<double> marginGuided;
    std::vector<double> marginAuto;
    int autoRight = 0;
    int autoFrames = 0;
    std::vector<double> exactTimes;
    std::vector<double> highTimes;
};

// The stills' table: its title and its header rows.
void printStillHeader(const Options& options, size_t methodCount) {
    if (!options.costOnly) {
        std::printf("PSNR (dB) over R, G, B against the original; ");
    }
    std::printf("time per conversion (ms)\n\n");
    std::printf("| frame | encoder |");
    for (size_t m = 0; m < methodCount; ++m) {
        std::printf(" %s |", kMethods[m].name.c_str());
    }
    if (options.useFfmpeg) {
        std::printf(" ffmpeg bicubic | ffmpeg lanczos |");
    }
    std::printf(" exact ms | high ms | high / exact | auto's siting |\n|---|---|");
    for (size_t m = 0; m < methodCount + (options.useFfmpeg ? 2 : 0) + 1; ++m) {
        std::printf("---|");
    }
    std::printf("---|---|---|\n");
}

// One frame's still and the original it is scored against.
struct StillFrame {
    const Frame& frame;
    Bytes still;
    Image truth;
    std::string base;  // the still's name without its extension, for saved pictures
    bool sited = false;
};

// The methods' columns of a frame's row: every method's PSNR against the
// original, into `rowScores`, its picture saved where asked; the siting that
// auto found.
zeb::SitingChoice scoreMethods(zeb::Converter& converter, const StillFrame& f,
                               const Options& options, StillTally& tally, double* rowScores) {
    zeb::SitingChoice autoChoice;
    for (size_t m = 0; m < tally.methodCount; ++m) {
        const Image picture = convert(converter, f.still, kMethods[m]);
        if (m == kAuto) {
            autoChoice = converter.lastSiting;
        }
        const double score = psnrOrNan(picture, f.truth);
        tally.scores[m].push_back(score);
        rowScores[m] = score;
        std::printf(" %.3f |", score);
        if (!options.saveDir.empty() && !picture.pixels.empty()) {
            std::string name = kMethods[m].name;
            std::replace(name.begin(), name.end(), ' ', '-');
            zeb::test::writePng(options.saveDir + "/" + f.base + "." + name + ".png", picture);
        }
    }
    return autoChoice;
}

// ffmpeg's columns of a frame's row: its decoder scaled by bicubic and by
// lanczos, and the margins of `high` to the lanczos picture.
void scoreFfmpeg(const std::filesystem::path& work, const StillFrame& f, const Options& options,
                 const double* rowScores, StillTally& tally) {
    const Bytes raw = unwrap(f.still);
    const Image bicubic = ffmpegPicture(work, raw, f.truth.width, f.truth.height, "");
    const Image lanczos = ffmpegPicture(work, raw, f.truth.width, f.truth.height,
                                        "lanczos+accurate_rnd+full_chroma_int");
    const double b = psnrOrNan(bicubic, f.truth);
    const double l = psnrOrNan(lanczos, f.truth);
    tally.scores[tally.methodCount].push_back(b);
    tally.scores[tally.methodCount + 1].push_back(l);
    // Methods 1..4: high dv, high centred, and each with guided chroma.
    tally.marginDefault.push_back(rowScores[1] - l);
    tally.marginMatching.push_back(rowScores[f.sited ? 1 : 2] - l);
    tally.marginGuided.push_back(rowScores[f.sited ? 3 : 4] - l);
    tally.marginAuto.push_back(rowScores[kAuto] - l);
    std::printf(" %.3f | %.3f |", b, l);
    if (!options.saveDir.empty() && !lanczos.pixels.empty()) {
        zeb::test::writePng(options.saveDir + "/" + f.base + ".ffmpeg-lanczos.png", lanczos);
        zeb::test::writePng(options.saveDir + "/" + f.base + ".ffmpeg-bicubic.png", bicubic);
    }
}

// One frame's row of the stills' table ("missing" where its still or its
// original cannot be read).
void stillRow(zeb::Converter& converter, const std::filesystem::path& work, const Frame& frame,
              const Options& options, StillTally& tally) {
    StillFrame f{frame, readAll(fixture(frame.still)), Image(), std::string()};
    try {
        f.truth = zeb::test::readPng(fixture(frame.reference));
    } catch (const std::exception&) {
    }
    if (f.still.empty() || f.truth.pixels.empty()) {
        std::printf("| %s | %s | missing |\n", frame.still, frame.encoder);
        return;
    }
    f.base = std::filesystem::path(frame.still).stem().string();
    std::printf("| %s | %s |", frame.still, frame.encoder);
    f.sited = std::strcmp(frame.encoder, "dv-sited") == 0;
    writeEvidence(converter, frame.still, frame.encoder, {f.still});
    double rowScores[std::size(kMethods)] = {};
    const zeb::SitingChoice autoChoice = scoreMethods(converter, f, options, tally, rowScores);
    if (options.useFfmpeg) {
        scoreFfmpeg(work, f, options, rowScores, tally);
    }
    const std::vector<double> pair =
        secondsPerConversion(converter, f.still, {kMethods[0], kMethods[1]}, options.runs);
    const double exactTime = pair[0];
    const double highTime = pair[1];
    tally.exactTimes.push_back(exactTime);
    tally.highTimes.push_back(highTime);
    std::printf(" %.2f | %.2f | %.2f |", 1e3 * exactTime, 1e3 * highTime, highTime / exactTime);
    if (!options.costOnly) {
        const bool right =
            autoChoice.siting == (f.sited ? zeb::ChromaSiting::Dv : zeb::ChromaSiting::Centred);
        tally.autoRight += right ? 1 : 0;
        ++tally.autoFrames;
        std::printf(" %s%s (%.2f) |", zeb::sitingName(autoChoice.siting), right ? "" : ", wrong",
                    autoChoice.confidence);
    }
    std::printf("\n");
}

// The stills' table's median row, then the targets: high's time beside
// exact's, and high's margins to ffmpeg's lanczos.
void printStillSummary(const Options& options, const StillTally& tally) {
    std::printf("| median | |");
    for (size_t m = 0; m < tally.methodCount + (options.useFfmpeg ? 2 : 0); ++m) {
        std::printf(" %.3f |", median(tally.scores[m]));
    }
    const double exactMedian = median(tally.exactTimes);
    const double highMedian = median(tally.highTimes);
    std::printf(" %.2f | %.2f | %.2f |\n\n", 1e3 * exactMedian, 1e3 * highMedian,
                highMedian / exactMedian);

    double worstRatio = 0.0;
    for (size_t i = 0; i < tally.exactTimes.size(); ++i) {
        worstRatio = std::max(worstRatio, tally.highTimes[i] / tally.exactTimes[i]);
    }
    std::printf("high (dv siting) / exact time: median %.2f, worst %.2f (target <= 3): %s\n",
                highMedian / exactMedian, worstRatio, worstRatio <= 3.0 ? "met" : "MISSED");
    if (options.useFfmpeg) {
        const auto report = [](const char* what, const std::vector<double>& margins) {
            const double worst = *std::min_element(margins.begin(), margins.end());
            const double middle = median(margins);
            std::printf(
                "%s - ffmpeg lanczos: median %+.3f dB (target >= +0.3), worst %+.3f dB "
                "(target >= 0): %s\n",
                what, middle, worst, worst >= 0.0 && middle >= 0.3 ? "met" : "missed");
        };
        report("high, the encoder's siting", tally.marginMatching);
        report("high, the encoder's siting, luma-guided", tally.marginGuided);
        report("high, DV's siting on every frame", tally.marginDefault);
        report("high, auto siting (the default)", tally.marginAuto);
        std::printf("auto picked the encoder's siting on %d of %d frames\n", tally.autoRight,
                    tally.autoFrames);
    } else if (!options.costOnly) {
        std::printf("ffmpeg not found: its columns are left out\n");
    }
}

// The stills' table over every frame, and its summary.
void stillsTable(zeb::Converter& converter, const std::filesystem::path& work,
                 const Options& options) {
    const size_t methodCount = options.costOnly ? 0 : std::size(kMethods);
    StillTally tally(methodCount);
    printStillHeader(options, methodCount);
    for (const Frame& frame : kFrames) {
        stillRow(converter, work, frame, options, tally);
    }
    printStillSummary(options, tally);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        return 2;
    }
    options.useFfmpeg = options.useFfmpeg && haveFfmpeg();
    if (!options.saveDir.empty()) {
        std::filesystem::create_directories(options.saveDir);
    }
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("zeb_quality." + std::to_string(getpid()));
    std::filesystem::create_directories(work);

    zeb::Converter converter(ZEB_MAP_DIR);
    if (!options.interlacedOnly) {
        stillsTable(converter, work, options);
    }
    if (options.useFfmpeg) {
        interlacedTable(converter, work, options.runs, options.saveDir, options.everyField);
    }
    std::filesystem::remove_all(work);
    return 0;
}
