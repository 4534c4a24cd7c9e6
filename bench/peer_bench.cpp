// The peer on the same frames: the raw DIF frames from which the DvfFile
// fixtures were wrapped, decoded in memory by libavcodec (one thread), and
// decoded then scaled to BGR24 at the square-pixel 4:3 size by libswscale
// (bicubic). Compared with BM_DecodeFrame, BM_DecodeAndWrite and BM_Cnvdv
// in the summary printed after the run.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "peer.h"

namespace zeb::bench {
namespace {

const char* rawFixture(DvSystem system) {
    return system == kSystem525 ? "dv525.dv" : "dv625.dv";
}

void BM_PeerDecode(benchmark::State& state, DvSystem system) {
    const Bytes frame = readWholeFile(fixturePath(rawFixture(system)));
    PeerDecoder peer(frame);
    bool ok = peer.decode();
    for (auto _ : state) {
        if (!(ok = peer.decode())) {
            break;
        }
    }
    if (!ok) {
        state.SkipWithError(peer.error().c_str());
        return;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK_CAPTURE(BM_PeerDecode, 525, kSystem525);
BENCHMARK_CAPTURE(BM_PeerDecode, 625, kSystem625);

void BM_PeerDecodeScale(benchmark::State& state, DvSystem system) {
    const Bytes frame = readWholeFile(fixturePath(rawFixture(system)));
    const int32_t width = system == kSystem525 ? 640 : 768;
    const int32_t height = system == kSystem525 ? 480 : 576;
    PeerDecoder peer(frame);
    bool ok = peer.decode() && peer.scaleToBgr(width, height);
    for (auto _ : state) {
        if (!(ok = peer.decode() && peer.scaleToBgr(width, height))) {
            break;
        }
    }
    if (!ok) {
        state.SkipWithError(peer.error().c_str());
        return;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK_CAPTURE(BM_PeerDecodeScale, 525, kSystem525);
BENCHMARK_CAPTURE(BM_PeerDecodeScale, 625, kSystem625);

}  // namespace
}  // namespace zeb::bench
