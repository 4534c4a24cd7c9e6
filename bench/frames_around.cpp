// How much a still of a stream gains from the frames around it, and what
// that costs: frame N of a raw DV stream converted at high quality alone and
// averaged with the frames before and after it (ZEBDV_SETTING_FRAMES_AROUND),
// each compared with the picture the stream was encoded from (PSNR over R,
// G and B, away from an 8-pixel border), and the time of each beside the
// exact conversion of the frame alone (medians).
//
//   zeb_frames_around MAPS STREAM.dv TRUTH.rgb FRAME [SITING] [RUNS]
//
// TRUTH.rgb holds the stream's frames as square-pixel R, G, B pictures of
// the converted size, one after another (frames_around.sh makes both with
// ffmpeg). SITING is the high path's chroma siting value (default 1,
// centred, as ffmpeg's encoder sites chroma).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zeb_dv16.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double psnr(const zebdv_picture& picture, const uint8_t* truth) {
    constexpr int32_t kBorder = 8;
    double sum = 0;
    int64_t n = 0;
    for (int32_t y = kBorder; y < picture.height - kBorder; ++y) {
        const uint8_t* row = picture.pixels + static_cast<int64_t>(y) * picture.stride;
        const uint8_t* want = truth + static_cast<int64_t>(y) * picture.width * 3;
        for (int32_t x = kBorder; x < picture.width - kBorder; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                // The picture is B, G, R; the truth R, G, B.
                const double d = row[3 * x + 2 - c] - want[3 * x + c];
                sum += d * d;
                ++n;
            }
        }
    }
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

struct Result {
    double psnr = 0;
    double milliseconds = 0;
};

Result run(zebdv_converter* converter, const uint8_t* frame, const uint8_t* previous,
           const uint8_t* next, size_t frameBytes, const uint8_t* truth, int runs,
           int16_t mode = 0) {
    std::vector<double> times;
    Result result;
    for (int r = 0; r < runs; ++r) {
        zebdv_picture picture{};
        const auto start = std::chrono::steady_clock::now();
        const int16_t status = zebdv_convert_memory_between(
            converter, frame, frameBytes, previous, frameBytes, next, frameBytes, mode, &picture);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (status != CNVDV_OK) {
            std::fprintf(stderr, "conversion failed: %d\n", status);
            std::exit(1);
        }
        if (r == 0 && truth != nullptr) {
            result.psnr = psnr(picture, truth);
        }
        zebdv_picture_free(&picture);
    }
    std::sort(times.begin(), times.end());
    result.milliseconds = times[times.size() / 2];
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s MAPS STREAM.dv TRUTH.rgb FRAME [SITING] [RUNS]\n", argv[0]);
        return 2;
    }
    const Bytes stream = readAll(argv[2]);
    const Bytes truth = readAll(argv[3]);
    const long frame = std::atol(argv[4]);
    const int siting = argc > 5 ? std::atoi(argv[5]) : 1;
    const int runs = argc > 6 ? std::atoi(argv[6]) : 9;
    // A raw stream of 625-line frames holds 144000 bytes a frame, 525-line
    // ones 120000; the first frame's header block says which.
    const size_t frameBytes = stream.size() >= 4 && (stream[3] & 0x80) != 0 ? 144000 : 120000;
    if (frame < 1 || static_cast<size_t>(frame + 2) * frameBytes > stream.size()) {
        std::fprintf(stderr, "frame %ld has no frames on both sides in %s\n", frame, argv[2]);
        return 2;
    }
    const size_t pictureBytes = frameBytes == 144000 ? 768 * 576 * 3 : 640 * 480 * 3;
    if (truth.size() < static_cast<size_t>(frame + 1) * pictureBytes) {
        std::fprintf(stderr, "%s holds no picture of frame %ld\n", argv[3], frame);
        return 2;
    }
    zebdv_converter* converter = nullptr;
    if (zebdv_converter_create(argv[1], &converter) != CNVDV_OK) {
        std::fprintf(stderr, "cannot create a converter with the maps of %s\n", argv[1]);
        return 1;
    }
    const uint8_t* at = stream.data() + static_cast<size_t>(frame) * frameBytes;
    const uint8_t* want = truth.data() + static_cast<size_t>(frame) * pictureBytes;
    const Result exact = run(converter, at, nullptr, nullptr, frameBytes, nullptr, runs);
    (void)zebdv_converter_set(converter, ZEBDV_SETTING_QUALITY, 1);
    (void)zebdv_converter_set(converter, ZEBDV_SETTING_CHROMA_SITING, siting);
    const Result alone = run(converter, at, nullptr, nullptr, frameBytes, want, runs);
    (void)zebdv_converter_set(converter, ZEBDV_SETTING_FRAMES_AROUND, 1);
    const Result around =
        run(converter, at, at - frameBytes, at + frameBytes, frameBytes, want, runs);
    // An interlaced still of the frame's first field (mode 2): its other
    // field rebuilt from the moved fields around, after the averaging.
    const Result field =
        run(converter, at, at - frameBytes, at + frameBytes, frameBytes, nullptr, runs, 2);
    zebdv_converter_destroy(converter);
    std::printf(
        "%-28s alone %6.2f dB  around %6.2f dB  gain %+5.2f dB   exact %5.2f ms  alone "
        "%5.2f ms  around %5.2f ms (%.1fx exact)  mode 2 around %5.2f ms (%.1fx exact)\n",
        argv[2], alone.psnr, around.psnr, around.psnr - alone.psnr, exact.milliseconds,
        alone.milliseconds, around.milliseconds, around.milliseconds / exact.milliseconds,
        field.milliseconds, field.milliseconds / exact.milliseconds);
    return 0;
}
