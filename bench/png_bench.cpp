// PNG export: the tool's writer (png_writer.h) with each encoder, filter
// and level on the converted photographs, against libavcodec's PNG encoder,
// the one ffmpeg uses, with its defaults (no prediction, zlib's default
// level) and one thread, on the same pictures (RGB24, converted outside the
// timing). One iteration is one picture; the counter png_bytes is the size
// of the file it makes. bench_main.cpp prints time and size ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "picture/png_writer.h"
#include "pipeline/converter.h"
#include "pipeline/picture_sinks.h"
#include "support/png_libraries.h"

#if defined(ZEB_BENCH_PEER)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif

namespace zeb::bench {
namespace {

// A converted picture: B, G, R rows, top first, no padding.
struct Converted {
    int32_t width = 0;
    int32_t height = 0;
    Bytes bgr;
    // Empty on success. When it is set, the sizes are still 0 and bgr is empty, so callers must
    // test it before using the picture.
    std::string error;
};

// Each fixture is converted on its first request and kept for the life of the program, so all the
// variants of one photograph encode the same pixels. Callers ask for it before their timed loop,
// which keeps the conversion out of the measurement.
const Converted& converted(const std::string& fixture) {
    static std::map<std::string, Converted> all;
    auto found = all.find(fixture);
    if (found != all.end()) {
        return found->second;
    }
    // The entry is made before the conversion, so a failure is remembered too and not tried again.
    // References to map elements stay valid as later fixtures are inserted.
    Converted& c = all[fixture];
    const Bytes dvf = readWholeFile(fixturePath(fixture));
    Converter converter(scratchFolder().string());
    MemoryPictureSink sink;
    if (convertBytes(converter, dvf.data(), dvf.size(), 0, sink) != StatusOk) {
        c.error = "cannot convert " + fixture;
        return c;
    }
    // The buffer is this function's to release once taken, hence the std::free after the copy.
    uint8_t* pixels = sink.take();
    c.width = sink.width();
    c.height = sink.height();
    // The size_t factor comes first so that the whole product is computed in that type; 768 x 576
    // gives 1,327,104 bytes.
    c.bgr.assign(pixels, pixels + static_cast<size_t>(3) * c.width * c.height);
    std::free(pixels);
    return c;
}

void BM_Png(benchmark::State& state, const char* fixture, PngOptions options) {
    const Converted& c = converted(fixture);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    std::vector<uint8_t> png;
    std::string error;
    bool ok = true;
    for (auto _ : state) {
        // The stride is exactly 3 * width because the rows have no padding. A failure leaves the
        // loop at once and is reported below, so no rate or size is set for it.
        if (!(ok = encodePngWith(c.bgr.data(), c.width, c.height, 3 * c.width, options, &png,
                                 &error))) {
            break;
        }
        benchmark::DoNotOptimize(png.data());
    }
    if (!ok) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.SetItemsProcessed(state.iterations());
    // A plain value, the size from the last iteration, neither summed over iterations nor divided
    // by time.
    state.counters["png_bytes"] = static_cast<double>(png.size());
}

#if defined(ZEB_BENCH_PEER)
// libavcodec's PNG encoder, as `ffmpeg -threads 1 -i x.dv out.png` runs it.
void BM_PeerPng(benchmark::State& state, const char* fixture) {
    const Converted& c = converted(fixture);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // The first failure is kept here and later steps are passed over, so every path reaches the
    // one cleanup below.
    const char* error = nullptr;
    if (context == nullptr || frame == nullptr || packet == nullptr) {
        error = "no PNG encoder in libavcodec";
    } else {
        context->width = c.width;
        context->height = c.height;
        context->pix_fmt = AV_PIX_FMT_RGB24;
        context->time_base = AVRational{1, 25};
        // With frame threads the encoder could hold pictures back and have no packet ready after
        // the first send; one thread gives a packet for each frame sent.
        context->thread_count = 1;
        frame->format = AV_PIX_FMT_RGB24;
        frame->width = c.width;
        frame->height = c.height;
        // av_frame_get_buffer needs the format and size set above. Alignment 0 lets the library
        // choose, so a row may be longer than 3 * width bytes.
        if (avcodec_open2(context, codec, nullptr) < 0 || av_frame_get_buffer(frame, 0) < 0) {
            error = "cannot open the PNG encoder";
        }
    }
    if (error == nullptr) {
        // Rows are addressed through linesize because of that padding, and B and R change places:
        // for x = 1, bytes 3, 4, 5 of the source go to 5, 4, 3.
        for (int32_t y = 0; y < c.height; ++y) {
            const uint8_t* from = c.bgr.data() + static_cast<size_t>(3) * c.width * y;
            uint8_t* to = frame->data[0] + static_cast<size_t>(frame->linesize[0]) * y;
            for (int32_t x = 0; x < c.width; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        }
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        // After a failed setup this leaves on the first pass, before the encoder is used.
        if (error != nullptr) {
            break;
        }
        if (avcodec_send_frame(context, frame) < 0 || avcodec_receive_packet(context, packet) < 0) {
            error = "the PNG encoder failed";
            break;
        }
        // The size must be read first, since av_packet_unref resets the packet for the next round.
        bytes = packet->size;
        av_packet_unref(packet);
    }
    // These calls accept null pointers, so they also serve a setup that failed halfway.
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (error != nullptr) {
        state.SkipWithError(error);
        return;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
#endif

struct Fixture {
    const char* label;
    const char* file;
};

// The order here is the order of registration and of pngLabels(). The label "photo625" is also
// what selects the full grid below.
const Fixture kFixtures[] = {{"photo625", "photo625.dvf"},
                             {"photo625w", "photo625w.dvf"},
                             {"photo525", "photo525.dvf"},
                             {"photo525w", "photo525w.dvf"},
                             {"pan625f3", "pan625f3.dvf"}};

// A negative strategy adds no suffix, which keeps names distinct: level 1 ends in "_l1", the same
// with strategy 3 in "_l1_s3".
std::string variantName(const PngOptions& o) {
    std::string name = std::string(pngEncoderName(o.encoder)) + "_" + pngFilterName(o.filter) +
                       "_l" + std::to_string(o.level);
    if (o.strategy >= 0) {
        name += "_s" + std::to_string(o.strategy);
    }
    return name;
}

PngOptions variant(PngEncoder encoder, PngFilter filter, int32_t level, int32_t strategy = -1) {
    PngOptions o;
    o.encoder = encoder;
    o.filter = filter;
    o.level = level;
    o.strategy = strategy;
    return o;
}

// Every fixture: the default, libpng with its defaults (all filters, zlib
// level 6), libpng as dvstill calls it (Paeth, zlib's RLE strategy at its
// default level 6), and the peer. photo625 also the grid
// the default was chosen from.
const bool kRegistered = [] {
    // This runs during static initialisation, before main. The grid has 49 entries: 5 filters x 5
    // levels for Deflate, then 3 x 3 + 3 for each of the two libraries.
    std::vector<PngOptions> grid;
    for (const PngFilter filter :
         {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Paeth, PngFilter::Adaptive}) {
        for (const int32_t level : {1, 2, 3, 4, 6}) {
            grid.push_back(variant(PngEncoder::Deflate, filter, level));
        }
    }
    for (const PngEncoder encoder : {PngEncoder::Libpng, PngEncoder::Libspng}) {
        for (const PngFilter filter : {PngFilter::Up, PngFilter::Paeth, PngFilter::Adaptive}) {
            for (const int32_t level : {1, 3, 6}) {
                grid.push_back(variant(encoder, filter, level));
            }
        }
        grid.push_back(variant(encoder, PngFilter::Paeth, 1, 1));  // Z_FILTERED
        grid.push_back(variant(encoder, PngFilter::Paeth, 1, 3));  // Z_RLE
        grid.push_back(variant(encoder, PngFilter::Paeth, 6, 3));
    }
    for (const Fixture& f : kFixtures) {
        const std::string label = f.label;
        // The name is a temporary that lasts only for this call, while f.file points to a string
        // literal and stays valid until the benchmark runs.
        benchmark::RegisterBenchmark(("BM_Png/" + label + "/default").c_str(), BM_Png, f.file,
                                     PngOptions{});
        // The grid holds both libpng settings too.
        const std::vector<PngOptions> others =
            label == "photo625"
                ? grid
                : std::vector<PngOptions>{variant(PngEncoder::Libpng, PngFilter::Adaptive, 6),
                                          variant(PngEncoder::Libpng, PngFilter::Paeth, 6, 3)};
        for (const PngOptions& o : others) {
            benchmark::RegisterBenchmark(("BM_Png/" + label + "/" + variantName(o)).c_str(), BM_Png,
                                         f.file, o);
        }
#if defined(ZEB_BENCH_PEER)
        benchmark::RegisterBenchmark(("BM_PeerPng/" + label).c_str(), BM_PeerPng, f.file);
#endif
    }
    return true;
}();

}  // namespace

// The labels as they stand in the benchmark names, between "BM_Png/" and the variant, so results
// can be looked up by them.
std::vector<std::string> pngLabels() {
    std::vector<std::string> labels;
    for (const Fixture& f : kFixtures) {
        labels.emplace_back(f.label);
    }
    return labels;
}

}  // namespace zeb::bench
