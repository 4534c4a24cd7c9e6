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

const char* const kFixtures[] = {"photo625.dvf", "photo625w.dvf", "photo525.dvf", "photo525w.dvf",
                                 "pan625f3.dvf"};

// The ratios of the speed targets, in the second table's order; their values
// are added fixture by fixture.
std::vector<Ratio> speedRatios() {
    return {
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
}

// The arguments into `options`; false on any it does not know (the usage
// printed).
bool parseOptions(int argc, char** argv, Options* options) {
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc) {
            options->rounds = std::max(1, std::atoi(argv[++k]));
        } else if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc) {
            options->repeat = std::max(1, std::atoi(argv[++k]));
        } else {
            std::fprintf(stderr, "usage: zeb_side_by_side [--rounds N] [--repeat K]\n");
            return false;
        }
    }
    return true;
}

// The operations timed on every fixture, in the order of `Contenders::operations`.
enum Operation {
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

// Ours and the peer, set up for one fixture: our converters (exact and high
// on one thread, exact on 2 and 4), our decode into planes, and the peer's
// decoders on 1, 2 and 4 threads.
struct Contenders {
    explicit Contenders(const PhotoFrames& frames)
        : dvf(frames.dvf[0]),
          width(frames.outputWidth),
          height(frames.outputHeight),
          source(frames.scratchPaths[0]),
          destination((scratchFolder() / "side.bmp").string()),
          planes(dvf, planeConverter),
          peer(frames.raw[0]),
          peer2(frames.raw[0], 2),
          peer4(frames.raw[0], 4) {}
    ~Contenders() {
        zebdv_converter_destroy(exact);
        zebdv_converter_destroy(high);
        zebdv_converter_destroy(threaded[0]);
        zebdv_converter_destroy(threaded[1]);
        std::remove(destination.c_str());
    }
    Contenders(const Contenders&) = delete;
    Contenders& operator=(const Contenders&) = delete;

    // One conversion in memory by `converter`, the picture freed.
    bool memory(zebdv_converter* converter) const {
        zebdv_picture picture = {};
        const bool done =
            zebdv_convert_memory(converter, dvf.data(), dvf.size(), 0, &picture) == CNVDV_OK;
        zebdv_picture_free(&picture);
        return done;
    }

    // Every operation, in the order of `Operation`.
    std::vector<std::function<bool()>> operations() {
        using Scaling = PeerDecoder::Scaling;
        return {
            [this] { return memory(exact); },
            [this] {
                return zebdv_convert_memory_into(exact, dvf.data(), dvf.size(), 0, pixels.data(),
                                                 pixels.size(), 0, nullptr) == CNVDV_OK;
            },
            [this] {
                return zebdv_convert_file(exact, source.c_str(), destination.c_str(), 0) ==
                       CNVDV_OK;
            },
            [this] { return peer.decode() && peer.scaleToBgr(width, height); },
            [this] { return planes.decode(); },
            [this] { return peer.decode(); },
            [this] { return memory(high); },
            [this] {
                return peer.decode() && peer.scaleToBgr(width, height, Scaling::LanczosAccurate, 1);
            },
            [this] { return memory(threaded[0]); },
            [this] { return memory(threaded[1]); },
            [this] {
                return peer2.decode() && peer2.scaleToBgr(width, height, Scaling::Bicubic, 2);
            },
            [this] {
                return peer4.decode() && peer4.scaleToBgr(width, height, Scaling::Bicubic, 4);
            },
        };
    }

    const Bytes& dvf;
    const int32_t width;
    const int32_t height;
    const std::string source;
    const std::string destination;
    zebdv_converter* exact = makeConverter(0, 1);
    zebdv_converter* high = makeConverter(1, 1);
    zebdv_converter* threaded[2] = {makeConverter(0, 2), makeConverter(0, 4)};
    std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(1024) * 576 * 3);
    zeb::Converter planeConverter{ZEB_MAP_DIR};
    PlaneDecoder planes;
    PeerDecoder peer;
    PeerDecoder peer2;
    PeerDecoder peer4;
};

// One fixture's row of the first table (ms per frame), and its value of
// every ratio added to `ratios`; false where it could not be run.
bool measureFixture(const char* fixture, const Options& options, std::vector<Ratio>& ratios) {
    const PhotoFrames& frames = photoFrames(fixture);
    if (!frames.error.empty() || frames.dvf.empty() || frames.raw.empty()) {
        std::fprintf(stderr, "%s: %s\n", fixture, frames.error.c_str());
        return false;
    }
    Contenders contenders(frames);
    bool ok = true;
    const std::vector<double> t = interleaved(contenders.operations(), options, &ok);
    if (!ok) {
        std::fprintf(stderr, "%s: a conversion failed (%s%s)\n", fixture,
                     contenders.peer.error().c_str(), contenders.peer4.error().c_str());
        return false;
    }
    std::printf(
        "| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f / %.3f / "
        "%.3f | %.3f / %.3f / %.3f |\n",
        frames.name.c_str(), 1e3 * t[Memory], 1e3 * t[Into], 1e3 * t[File], 1e3 * t[PeerBicubic],
        1e3 * t[Decode], 1e3 * t[PeerDecode], 1e3 * t[High], 1e3 * t[PeerLanczos], 1e3 * t[Memory],
        1e3 * t[Ours2], 1e3 * t[Ours4], 1e3 * t[PeerBicubic], 1e3 * t[Peer2], 1e3 * t[Peer4]);
    const double values[] = {t[Memory] / t[PeerBicubic], t[Into] / t[PeerBicubic],
                             t[File] / t[PeerBicubic],   t[Decode] / t[PeerDecode],
                             t[High] / t[Memory],        t[High] / t[PeerLanczos],
                             t[Memory] / t[PeerBicubic], t[Ours2] / t[Peer2],
                             t[Ours4] / t[Peer4],        t[Ours4] / t[Memory]};
    for (size_t k = 0; k < ratios.size(); ++k) {
        ratios[k].values.push_back(values[k]);
    }
    return true;
}

// The target column of a ratio's row: the target and whether it was met,
// empty where the ratio has none.
std::string targetText(const Ratio& r, double mean, double worst) {
    if (r.meanTarget <= 0 && r.target <= 0) {
        return std::string();
    }
    const bool met =
        (r.meanTarget <= 0 || mean <= r.meanTarget) && (r.target <= 0 || worst <= r.target);
    char text[96];
    if (r.meanTarget > 0) {
        std::snprintf(text, sizeof text, "mean <= %.1f, worst <= %.1f: %s", r.meanTarget, r.target,
                      met ? "met" : "not met");
    } else {
        std::snprintf(text, sizeof text, "every <= %.1f: %s", r.target, met ? "met" : "not met");
    }
    return text;
}

// The second table: every ratio on every fixture, their geometric mean,
// the worst and the target.
void printRatios(const std::vector<Ratio>& ratios) {
    std::printf("\n| ratio | %s | %s | %s | %s | %s | geometric mean | worst | target |\n",
                kFixtures[0], kFixtures[1], kFixtures[2], kFixtures[3], kFixtures[4]);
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
        std::printf(" %.2f | %.2f | %s |\n", mean, worst, targetText(r, mean, worst).c_str());
    }
}

}  // namespace
}  // namespace zeb::bench

int main(int argc, char** argv) {
    using namespace zeb::bench;
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        return 2;
    }
    std::vector<Ratio> ratios = speedRatios();
    std::printf("Medians of %d rounds of %d calls, wall-clock ms per frame\n\n", options.rounds,
                options.repeat);
    std::printf(
        "| fixture | memory | into | file | peer bicubic | decode | peer decode | high | "
        "peer lanczos | ours 1/2/4 threads | peer 1/2/4 threads |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const char* fixture : kFixtures) {
        if (!measureFixture(fixture, options, ratios)) {
            return 1;
        }
    }
    printRatios(ratios);
    return 0;
}
