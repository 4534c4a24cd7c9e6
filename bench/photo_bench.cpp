// The photographic fixtures, each on one thread, in one run: CNVDV from a
// DvfFile in /dev/shm to a BMP there (modes 0, 2 and 3), our decode into
// planes, our planes to the bytes of a BMP in memory, the in-memory entry
// (convertBytes), and the peer on the same frames: libavcodec's DV decoder
// alone and followed by libswscale (bicubic, BGR24 at our output size).
// pan625 is the 8-frame interlaced stream, its frames taken in turn; the
// others are one still each. bench_main.cpp prints the ratios after the run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "output/band_writer.h"
#include "pipeline/converter.h"
#include "pipeline/picture_sinks.h"
#include "zeb_dv16.h"
#if defined(ZEB_BENCH_PEER)
#include "peer.h"
#endif

namespace zeb::bench {
namespace {

struct PhotoFixture {
    const char* label;  // the benchmark argument
    const char* file;   // under tests/data
};

// The order here is the order of registration and of photoLabels(). A label goes into the
// benchmark names, such as BM_PhotoDecode/photo625, and into the list for the summary, so changing
// it here changes both.
const PhotoFixture kPhotoFixtures[] = {
    {"photo625", "photo625.dvf"},   {"photo625w", "photo625w.dvf"}, {"photo525", "photo525.dvf"},
    {"photo525w", "photo525w.dvf"}, {"pan625f3", "pan625f3.dvf"},   {"pan625", "pan625.dv"},
};

// The frame index after i, back to 0 past the last: with 8 frames 6 gives 7 and 7 gives 0, and a
// single still stays at 0. Expects 0 <= i < count.
int32_t next(int32_t i, size_t count) {
    return static_cast<size_t>(i + 1) == count ? 0 : i + 1;
}

// Takes the first DvfFile's size for every iteration, so the frames of a fixture must be equally
// long. The peer's runs are counted in these bytes too although they read the raw frames, which
// keeps bytes per second comparable between the benchmarks of one fixture.
void reportFrames(benchmark::State& state, const PhotoFrames& frames) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frames.dvf[0].size()));
}

// A failing call ends the loop early and is reported after it. The library accepts a loop left by
// break only if SkipWithError follows, so both have to stay together.
void BM_PhotoCnvdv(benchmark::State& state, const char* file, int16_t mode) {
    const PhotoFrames& frames = photoFrames(file);
    if (!readyOrSkip(state, frames)) {
        return;
    }
    const std::string destination = (scratchFolder() / "photo.bmp").string();
    CurrentDir here(scratchFolder());
    int16_t result = CNVDV_OK;
    int32_t i = 0;
    for (auto _ : state) {
        // scratchPaths is indexed in step with dvf, whose size sets where i wraps. Every frame
        // goes to the same destination name.
        result = CNVDV(frames.scratchPaths[i].c_str(), destination.c_str(), mode);
        if (result != CNVDV_OK) {
            break;
        }
        i = next(i, frames.dvf.size());
    }
    if (result != CNVDV_OK) {
        state.SkipWithError(("CNVDV returned " + std::to_string(result)).c_str());
        return;
    }
    reportFrames(state, frames);
}

void BM_PhotoDecode(benchmark::State& state, const char* file) {
    const PhotoFrames& frames = photoFrames(file);
    if (!readyOrSkip(state, frames)) {
        return;
    }
    // Built once ahead of the loop, so that setting up the context is not timed.
    InMemoryDecoder decoder(frames.dvf, frames.system, frames.aspect);
    if (!decoder.ready()) {
        state.SkipWithError("no decoder context");
        return;
    }
    ConvStatus status = StatusOk;
    int32_t i = 0;
    for (auto _ : state) {
        status = decoder.decode(state, i);
        if (status != StatusOk) {
            break;
        }
        i = next(i, frames.dvf.size());
    }
    if (status != StatusOk) {
        state.SkipWithError("decodeFrame failed");
        return;
    }
    reportFrames(state, frames);
}

// The output stage of mode 0 on the decoded planes: the band writer's
// vector path into a BMP file's bytes in memory.
void BM_PhotoBmpBytes(benchmark::State& state, const char* file) {
    const PhotoFrames& frames = photoFrames(file);
    if (!readyOrSkip(state, frames)) {
        return;
    }
    // One single-frame list per frame, each with its own decoder, so that all the decoded planes
    // exist side by side and the loop times only the output. The outer vector has its full size
    // from the start, so its elements stay where they are while decoders are made from them, and
    // it is destroyed after the decoders.
    std::vector<std::vector<Bytes>> single(frames.dvf.size());
    std::vector<std::unique_ptr<InMemoryDecoder>> decoded;
    for (size_t f = 0; f < frames.dvf.size(); ++f) {
        single[f].push_back(frames.dvf[f]);
        decoded.push_back(
            std::make_unique<InMemoryDecoder>(single[f], frames.system, frames.aspect));
        if (!decoded.back()->ready() || decoded.back()->decode(state, 0) != StatusOk) {
            state.SkipWithError("cannot decode the frames");
            return;
        }
    }
    // Shared by all iterations, so constructing them is not part of the time per picture.
    Heap heap;
    ResamplerCache cache;
    BmpBytesSink sink;
    ConvStatus status = StatusOk;
    int32_t i = 0;
    for (auto _ : state) {
        DecoderContext& context = decoded[i]->context();
        const BandSource source{context.planes, context.geometry, &heap};
        status = writeBands(source, cache, 0, sink);
        if (status != StatusOk) {
            break;
        }
        // Marks the result as used, so that the compiler cannot drop the work that made it.
        benchmark::DoNotOptimize(sink.bytes().data());
        i = next(i, frames.dvf.size());
    }
    // Comes before the status check so that it also runs when writeBands failed.
    cache.release();
    if (status != StatusOk) {
        state.SkipWithError(describeStatus(status));
        return;
    }
    reportFrames(state, frames);
}

void BM_PhotoConvertBytes(benchmark::State& state, const char* file) {
    const PhotoFrames& frames = photoFrames(file);
    if (!readyOrSkip(state, frames)) {
        return;
    }
    // One converter serves all iterations, while the sink is new for each picture.
    Converter converter(scratchFolder().string());
    ConvStatus status = StatusOk;
    int32_t i = 0;
    for (auto _ : state) {
        MemoryPictureSink sink;
        status = convertBytes(converter, frames.dvf[i].data(), frames.dvf[i].size(), 0, sink);
        if (status != StatusOk) {
            break;
        }
        // take() hands the pixel buffer to the caller, who must free it. This happens inside the
        // loop, so the release is timed along with the conversion.
        std::free(sink.take());
        i = next(i, frames.dvf.size());
    }
    if (status != StatusOk) {
        state.SkipWithError(describeStatus(status));
        return;
    }
    reportFrames(state, frames);
}

#if defined(ZEB_BENCH_PEER)
// With `scale` false the timing covers the decoder alone, with true the scaler as well. Each raw
// frame gets its own PeerDecoder because one holds a single packet.
void BM_PhotoPeer(benchmark::State& state, const char* file, bool scale) {
    const PhotoFrames& frames = photoFrames(file);
    if (!readyOrSkip(state, frames)) {
        return;
    }
    std::vector<std::unique_ptr<PeerDecoder>> peers;
    for (const Bytes& raw : frames.raw) {
        peers.push_back(std::make_unique<PeerDecoder>(raw));
    }
    auto once = [&](PeerDecoder& peer) {
        return peer.decode() &&
               (!scale || peer.scaleToBgr(frames.outputWidth, frames.outputHeight));
    };
    // An untimed pass over every peer: it sets up each scaler, which happens on first use, and
    // reports a frame that cannot be decoded before timing starts.
    for (const auto& peer : peers) {
        if (!once(*peer)) {
            state.SkipWithError(peer->error().c_str());
            return;
        }
    }
    bool ok = true;
    int32_t i = 0;
    for (auto _ : state) {
        // On failure the loop ends before i advances, so peers[i] below is still the peer that
        // failed and holds the message.
        if (!(ok = once(*peers[i]))) {
            break;
        }
        // Wraps at the number of DvfFiles though it indexes peers, so `raw` must hold one frame
        // for each entry of `dvf`.
        i = next(i, frames.dvf.size());
    }
    if (!ok) {
        state.SkipWithError(peers[i]->error().c_str());
        return;
    }
    reportFrames(state, frames);
}
#endif

// Registered fixture by fixture, so that a fixture's figures sit together.
const bool kRegistered = [] {
    // Runs while the program's statics are initialised, so the benchmarks are registered before
    // main starts. The file names passed on are string literals and outlive every run.
    for (const PhotoFixture& f : kPhotoFixtures) {
        const std::string label = f.label;
        // The mode becomes part of the name, as in BM_PhotoCnvdv/photo625_mode2.
        for (int16_t mode : {0, 2, 3}) {
            benchmark::RegisterBenchmark(
                ("BM_PhotoCnvdv/" + label + "_mode" + std::to_string(mode)).c_str(), BM_PhotoCnvdv,
                f.file, mode);
        }
        benchmark::RegisterBenchmark(("BM_PhotoDecode/" + label).c_str(), BM_PhotoDecode, f.file);
        benchmark::RegisterBenchmark(("BM_PhotoBmpBytes/" + label).c_str(), BM_PhotoBmpBytes,
                                     f.file);
        benchmark::RegisterBenchmark(("BM_PhotoConvertBytes/" + label).c_str(),
                                     BM_PhotoConvertBytes, f.file);
#if defined(ZEB_BENCH_PEER)
        benchmark::RegisterBenchmark(("BM_PhotoPeerDecode/" + label).c_str(), BM_PhotoPeer, f.file,
                                     false);
        benchmark::RegisterBenchmark(("BM_PhotoPeerDecodeScale/" + label).c_str(), BM_PhotoPeer,
                                     f.file, true);
#endif
    }
    return true;
}();

}  // namespace

// The labels of the photographic fixtures, for the summary.
std::vector<std::string> photoLabels() {
    std::vector<std::string> labels;
    for (const PhotoFixture& f : kPhotoFixtures) {
        labels.emplace_back(f.label);
    }
    return labels;
}

}  // namespace zeb::bench
