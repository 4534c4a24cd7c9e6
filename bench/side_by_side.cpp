// zeb_side_by_side: ours and the peer (libavcodec's DV decoder, libswscale)
// side by side on the photographic fixtures, interleaved round by round in
// one process, and every ratio of the speed targets printed from that one
// run: medians of wall-clock time per frame.
//   in memory:     zebdv_convert_memory (exact)  / peer decode + bicubic BGR24
//   into a buffer: zebdv_convert_memory_into     / the same
//   file to file:  zebdv_convert_file, /dev/shm  / the same
//   decode:        decodeFrame into planes       / peer decode
//   high:          high quality / exact (ours), and / peer decode + lanczos,
//                  accurate rounding, full chroma interpolation
//   threads:       one still on 1, 2, 4 threads  / peer with as many slice
//                  threads and scaler threads
// Pin it to the cores it may use (taskset); the thread figures need four.
//   zeb_side_by_side [--rounds N] [--repeat K]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "format/containers.h"
#include "peer.h"
#include "pipeline/converter.h"
#include "pipeline/decoder_context.h"
#include "pipeline/frame_decoder.h"
#include "zeb_dv16.h"

namespace zeb::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int rounds = 21;
    int repeat = 10;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Median seconds per call of each of the operations, measured in rounds: in
// each round every operation runs `repeat` times in turn, so that the
// machine's noise falls on all of them alike.
std::vector<double> interleaved(const std::vector<std::function<bool()>>& operations,
                                const Options& options, bool* ok) {
    std::vector<std::vector<double>> times(operations.size());
    for (const auto& operation : operations) {
        *ok = operation() && *ok;  // warm: tables, maps, kept memory, threads
    }
    for (int round = 0; round < options.rounds && *ok; ++round) {
        for (size_t k = 0; k < operations.size(); ++k) {
            const auto start = Clock::now();
            for (int r = 0; r < options.repeat; ++r) {
                *ok = operations[k]() && *ok;
            }
            times[k].push_back(std::chrono::duration<double>(Clock::now() - start).count() /
                               options.repeat);
        }
    }
    std::vector<double> medians;
    for (const auto& t : times) {
        medians.push_back(median(t));
    }
    return medians;
}

// Our decode into planes, the DvfFile's bytes copied into the frame store
// first (as every conversion from memory does).
class PlaneDecoder {
  public:
    PlaneDecoder(const Bytes& dvf, Converter& converter) : dvf_(dvf), converter_(converter) {
        ConvStatus status = StatusOk;
        store_ = allocFrameStore(converter.heap, &status);
        DvSystem system = 0;
        AspectFlag aspect = 0;
        const BlockMap* map = nullptr;
        int32_t total = 0;
        ready_ =
            store_ != nullptr &&
            fillFrameStore(dvf.data(), dvf.size(), store_, &total) == StatusOk &&
            parseDvfHeader(store_->header, total, store_, &system, &aspect) == StatusOk &&
            converter.maps.get(converter.heap, converter.mapFolder, system, &map) == StatusOk &&
            createDecoderContext(converter.heap, *map, system, aspect, &context_) == StatusOk;
    }
    ~PlaneDecoder() {
        destroyDecoderContext(context_);
        freeFrameStore(converter_.heap, store_);
    }
    bool decode() {
        int32_t total = 0;
        return ready_ && fillFrameStore(dvf_.data(), dvf_.size(), store_, &total) == StatusOk &&
               decodeFrame(*context_, store_) == StatusOk;
    }

  private:
    const Bytes& dvf_;
    Converter& converter_;
    FrameStore* store_ = nullptr;
    DecoderContext* context_ = nullptr;
    bool ready_ = false;
};

zebdv_converter* makeConverter(int32_t quality, int32_t threads) {
    zebdv_converter* converter = nullptr;
    if (zebdv_converter_create(ZEB_MAP_DIR, &converter) != CNVDV_OK) {
        return nullptr;
    }
    (void)zebdv_converter_set(converter, ZEBDV_SETTING_QUALITY, quality);
    (void)zebdv_converter_set(converter, ZEBDV_SETTING_THREADS, threads);
    return converter;
}

struct Ratio {
    const char* what;
    double target;      // the worst ratio allowed on any fixture (0: none)
    double meanTarget;  // the largest geometric mean allowed (0: none)
    std::vector<double> values;
};

}  // namespace
}  // namespace zeb::bench

int main(int argc, char** argv) {
    using namespace zeb::bench;
    Options options;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc) {
            options.rounds = std::max(1, std::atoi(argv[++k]));
        } else if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc) {
            options.repeat = std::max(1, std::atoi(argv[++k]));
        } else {
            std::fprintf(stderr, "usage: zeb_side_by_side [--rounds N] [--repeat K]\n");
            return 2;
        }
    }
    const char* fixtures[] = {"photo625.dvf", "photo625w.dvf", "photo525.dvf", "photo525w.dvf",
                              "pan625f3.dvf"};
    Ratio ratios[] = {
        {"in memory (exact) / peer decode+bicubic", 0.7, 0.5, {}},
        {"into a buffer (exact) / peer decode+bicubic", 0.7, 0.5, {}},
        {"file to file / peer decode+bicubic", 1.2, 1.0, {}},
        {"decode into planes / peer decode", 0.7, 0, {}},
        {"high / exact (ours, in memory)", 1.3, 0, {}},
        {"high / peer decode+lanczos accurate", 0.7, 0, {}},
        {"1 thread / peer on 1", 0, 0, {}},
        {"2 threads / peer on 2", 0, 0, {}},
        {"4 threads / peer on 4", 0.5, 0, {}},
        {"ours on 4 / ours on 1", 0, 0, {}},
    };
    std::printf("Medians of %d rounds of %d calls, wall-clock ms per frame\n\n", options.rounds,
                options.repeat);
    std::printf(
        "| fixture | memory | into | file | peer bicubic | decode | peer decode | high | "
        "peer lanczos | ours 1/2/4 threads | peer 1/2/4 threads |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    bool ok = true;
    for (const char* fixture : fixtures) {
        const PhotoFrames& frames = photoFrames(fixture);
        if (!frames.error.empty() || frames.dvf.empty() || frames.raw.empty()) {
            std::fprintf(stderr, "%s: %s\n", fixture, frames.error.c_str());
            return 1;
        }
        const Bytes& dvf = frames.dvf[0];
        const int32_t width = frames.outputWidth;
        const int32_t height = frames.outputHeight;
        const std::string source = frames.scratchPaths[0];
        const std::string destination = (scratchFolder() / "side.bmp").string();

        zebdv_converter* exact = makeConverter(0, 1);
        zebdv_converter* high = makeConverter(1, 1);
        zebdv_converter* threaded[2] = {makeConverter(0, 2), makeConverter(0, 4)};
        std::vector<uint8_t> pixels(static_cast<size_t>(1024) * 576 * 3);
        zeb::Converter planeConverter(ZEB_MAP_DIR);
        PlaneDecoder planes(dvf, planeConverter);
        PeerDecoder peer(frames.raw[0]);
        PeerDecoder peer2(frames.raw[0], 2);
        PeerDecoder peer4(frames.raw[0], 4);
        auto memory = [&](zebdv_converter* converter) {
            zebdv_picture picture = {};
            const bool done =
                zebdv_convert_memory(converter, dvf.data(), dvf.size(), 0, &picture) == CNVDV_OK;
            zebdv_picture_free(&picture);
            return done;
        };
        using Scaling = PeerDecoder::Scaling;
        const std::vector<std::function<bool()>> operations = {
            [&] { return memory(exact); },
            [&] {
                return zebdv_convert_memory_into(exact, dvf.data(), dvf.size(), 0, pixels.data(),
                                                 pixels.size(), 0, nullptr) == CNVDV_OK;
            },
            [&] {
                return zebdv_convert_file(exact, source.c_str(), destination.c_str(), 0) ==
                       CNVDV_OK;
            },
            [&] { return peer.decode() && peer.scaleToBgr(width, height); },
            [&] { return planes.decode(); },
            [&] { return peer.decode(); },
            [&] { return memory(high); },
            [&] {
                return peer.decode() && peer.scaleToBgr(width, height, Scaling::LanczosAccurate, 1);
            },
            [&] { return memory(threaded[0]); },
            [&] { return memory(threaded[1]); },
            [&] { return peer2.decode() && peer2.scaleToBgr(width, height, Scaling::Bicubic, 2); },
            [&] { return peer4.decode() && peer4.scaleToBgr(width, height, Scaling::Bicubic, 4); },
        };
        const std::vector<double> t = interleaved(operations, options, &ok);
        if (!ok) {
            std::fprintf(stderr, "%s: a conversion failed (%s%s)\n", fixture, peer.error().c_str(),
                         peer4.error().c_str());
            return 1;
        }
        enum {
            Memory,
            Into,
            File,
            PeerBicubic,
            Decode,
            PeerDecode,
            High,
            PeerLanczos,
            Ours2,
            Ours4,
            Peer2,
            Peer4
        };
        std::printf(
            "| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f / %.3f / "
            "%.3f | %.3f / %.3f / %.3f |\n",
            frames.name.c_str(), 1e3 * t[Memory], 1e3 * t[Into], 1e3 * t[File],
            1e3 * t[PeerBicubic], 1e3 * t[Decode], 1e3 * t[PeerDecode], 1e3 * t[High],
            1e3 * t[PeerLanczos], 1e3 * t[Memory], 1e3 * t[Ours2], 1e3 * t[Ours4],
            1e3 * t[PeerBicubic], 1e3 * t[Peer2], 1e3 * t[Peer4]);
        const double values[] = {t[Memory] / t[PeerBicubic], t[Into] / t[PeerBicubic],
                                 t[File] / t[PeerBicubic],   t[Decode] / t[PeerDecode],
                                 t[High] / t[Memory],        t[High] / t[PeerLanczos],
                                 t[Memory] / t[PeerBicubic], t[Ours2] / t[Peer2],
                                 t[Ours4] / t[Peer4],        t[Ours4] / t[Memory]};
        for (size_t k = 0; k < std::size(ratios); ++k) {
            ratios[k].values.push_back(values[k]);
        }
        zebdv_converter_destroy(exact);
        zebdv_converter_destroy(high);
        zebdv_converter_destroy(threaded[0]);
        zebdv_converter_destroy(threaded[1]);
        std::remove(destination.c_str());
    }
    std::printf("\n| ratio | %s | %s | %s | %s | %s | geometric mean | worst | target |\n",
                fixtures[0], fixtures[1], fixtures[2], fixtures[3], fixtures[4]);
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Ratio& r : ratios) {
        double logSum = 0.0;
        double worst = 0.0;
        std::printf("| %s |", r.what);
        for (const double v : r.values) {
            std::printf(" %.2f |", v);
            logSum += std::log(v);
            worst = std::max(worst, v);
        }
        const double mean = std::exp(logSum / static_cast<double>(r.values.size()));
        std::string target;
        if (r.meanTarget > 0 || r.target > 0) {
            const bool met =
                (r.meanTarget <= 0 || mean <= r.meanTarget) && (r.target <= 0 || worst <= r.target);
            char text[96];
            if (r.meanTarget > 0) {
                std::snprintf(text, sizeof text, "mean <= %.1f, worst <= %.1f: %s", r.meanTarget,
                              r.target, met ? "met" : "not met");
            } else {
                std::snprintf(text, sizeof text, "every <= %.1f: %s", r.target,
                              met ? "met" : "not met");
            }
            target = text;
        }
        std::printf(" %.2f | %.2f | %s |\n", mean, worst, target.c_str());
    }
    return 0;
}
