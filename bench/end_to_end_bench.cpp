// Whole conversions: CNVDV and the C++ entry from a DvfFile in /dev/shm to a
// BMP there, the in-memory entry (convertBytes into a MemoryPictureSink),
// the DC preview path, and the decoder on its own (frame store to planes, in
// memory) and followed by the band writer. One iteration is
// one frame, so items/s is frames per second and bytes/s counts the bytes
// of the source file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_io.h"
#include "bench_support.h"
#include "output/band_writer.h"
#include "picture/dc_file_maker.h"
#include "pipeline/converter.h"
#include "pipeline/frame_decoder.h"
#include "pipeline/picture_sinks.h"
#include "zeb_dv16.h"

namespace zeb::bench {
namespace {

void reportFrames(benchmark::State& state, int64_t sourceBytes) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * sourceBytes);
}

// CNVDV as a host calls it: the map files are looked up in the current
// directory, which is the scratch folder for the length of the run.
void BM_Cnvdv(benchmark::State& state, const char* fixture, int16_t mode) {
    const std::string source = scratchCopy(fixture);
    const std::string destination = (scratchFolder() / "cnvdv.bmp").string();
    const int64_t bytes = static_cast<int64_t>(readWholeFile(source).size());
    CurrentDir here(scratchFolder());
    int16_t result = CNVDV_OK;
    for (auto _ : state) {
        result = CNVDV(source.c_str(), destination.c_str(), mode);
        if (result != CNVDV_OK) {
            break;
        }
    }
    if (result != CNVDV_OK) {
        state.SkipWithError(("CNVDV returned " + std::to_string(result)).c_str());
        return;
    }
    reportFrames(state, bytes);
}
BENCHMARK_CAPTURE(BM_Cnvdv, 525_4x3_mode0, "dv525.dvf", 0);
BENCHMARK_CAPTURE(BM_Cnvdv, 525_4x3_mode1, "dv525.dvf", 1);
BENCHMARK_CAPTURE(BM_Cnvdv, 525_4x3_mode2, "dv525.dvf", 2);
BENCHMARK_CAPTURE(BM_Cnvdv, 525_16x9_mode0, "dv525w.dvf", 0);
BENCHMARK_CAPTURE(BM_Cnvdv, 525_16x9_mode1, "dv525w.dvf", 1);
BENCHMARK_CAPTURE(BM_Cnvdv, 525_16x9_mode2, "dv525w.dvf", 2);
BENCHMARK_CAPTURE(BM_Cnvdv, 625_4x3_mode0, "dv625.dvf", 0);
BENCHMARK_CAPTURE(BM_Cnvdv, 625_4x3_mode1, "dv625.dvf", 1);
BENCHMARK_CAPTURE(BM_Cnvdv, 625_4x3_mode2, "dv625.dvf", 2);
BENCHMARK_CAPTURE(BM_Cnvdv, 625_16x9_mode0, "dv625w.dvf", 0);
BENCHMARK_CAPTURE(BM_Cnvdv, 625_16x9_mode1, "dv625w.dvf", 1);
BENCHMARK_CAPTURE(BM_Cnvdv, 625_16x9_mode2, "dv625w.dvf", 2);

// The C++ entry with a converter of its own that names the map folder; the
// converter's resampler tables are kept from one conversion to the next, as
// CNVDV's are.
void BM_ConvertSource(benchmark::State& state, const char* fixture, int32_t mode) {
    const std::string source = scratchCopy(fixture);
    const std::string destination = (scratchFolder() / "convert.bmp").string();
    const int64_t bytes = static_cast<int64_t>(readWholeFile(source).size());
    Converter converter(scratchFolder().string());
    ConvStatus status = StatusOk;
    for (auto _ : state) {
        status = convertSource(converter, source.c_str(), destination.c_str(), mode);
        if (status != StatusOk) {
            break;
        }
    }
    if (status != StatusOk) {
        state.SkipWithError(describeStatus(status));
        return;
    }
    reportFrames(state, bytes);
}
BENCHMARK_CAPTURE(BM_ConvertSource, 525_4x3_mode0, "dv525.dvf", 0);
BENCHMARK_CAPTURE(BM_ConvertSource, 525_16x9_mode0, "dv525w.dvf", 0);
BENCHMARK_CAPTURE(BM_ConvertSource, 625_4x3_mode0, "dv625.dvf", 0);
BENCHMARK_CAPTURE(BM_ConvertSource, 625_16x9_mode0, "dv625w.dvf", 0);

// The in-memory entry: the DvfFile's bytes, already in memory, to B, G, R
// rows in a MemoryPictureSink, whose buffer is freed after each picture as
// a host that takes it would.
void BM_ConvertBytes(benchmark::State& state, const char* fixture, int32_t mode) {
    const Bytes bytes = readWholeFile(fixturePath(fixture));
    Converter converter(scratchFolder().string());
    ConvStatus status = StatusOk;
    for (auto _ : state) {
        MemoryPictureSink sink;
        status = convertBytes(converter, bytes.data(), bytes.size(), mode, sink);
        if (status != StatusOk) {
            break;
        }
        std::free(sink.take());
    }
    if (status != StatusOk) {
        state.SkipWithError(describeStatus(status));
        return;
    }
    reportFrames(state, static_cast<int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(BM_ConvertBytes, 525_4x3_mode0, "dv525.dvf", 0);
BENCHMARK_CAPTURE(BM_ConvertBytes, 525_16x9_mode0, "dv525w.dvf", 0);
BENCHMARK_CAPTURE(BM_ConvertBytes, 625_4x3_mode0, "dv625.dvf", 0);
BENCHMARK_CAPTURE(BM_ConvertBytes, 625_16x9_mode0, "dv625w.dvf", 0);

// The DC preview path: a DcFile made from the still, converted into its
// thumbnail through the C++ entry.
void BM_Preview(benchmark::State& state, const char* fixture) {
    std::vector<uint8_t> dcFile;
    const Bytes dvf = readWholeFile(fixturePath(fixture));
    if (makeDcFile(dvf.data(), dvf.size(), &dcFile) != StatusOk) {
        state.SkipWithError("makeDcFile failed");
        return;
    }
    const std::string source = scratchFile(std::string(fixture) + ".dc", dcFile);
    const std::string destination = (scratchFolder() / "preview.bmp").string();
    Converter converter(scratchFolder().string());
    ConvStatus status = StatusOk;
    for (auto _ : state) {
        status = convertSource(converter, source.c_str(), destination.c_str(), 0);
        if (status != StatusOk) {
            break;
        }
    }
    if (status != StatusOk) {
        state.SkipWithError(describeStatus(status));
        return;
    }
    reportFrames(state, static_cast<int64_t>(dcFile.size()));
}
BENCHMARK_CAPTURE(BM_Preview, 525, "dv525.dvf");
BENCHMARK_CAPTURE(BM_Preview, 625, "dv625.dvf");

// The decoder alone: frame store to the three planes (every segment parsed,
// dequantised, transformed and placed; the 525 finisher included), with the
// DvfFile already in memory and the checked map in the context, as inside a
// conversion.
void BM_DecodeFrame(benchmark::State& state, DvSystem system) {
    const DecodedStill& still = decodedStill(stillFixture(system));
    if (!readyOrSkip(state, still)) {
        return;
    }
    const PhotoFrames& frames = photoFrames(still.name);
    if (!readyOrSkip(state, frames)) {
        return;
    }
    InMemoryDecoder decoder(frames.dvf, still.system, still.aspect);
    if (!decoder.ready()) {
        state.SkipWithError("no decoder context");
        return;
    }
    ConvStatus status = StatusOk;
    for (auto _ : state) {
        status = decoder.decode(state, 0);
        if (status != StatusOk) {
            break;
        }
    }
    if (status != StatusOk) {
        state.SkipWithError("decodeFrame failed");
        return;
    }
    reportFrames(state, still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_DecodeFrame, 525, kSystem525);
BENCHMARK_CAPTURE(BM_DecodeFrame, 625, kSystem625);

// Decoding followed by the band writer in mode 0: resampled to the 4:3
// square-pixel width, converted to BGR and written as a BMP in /dev/shm.
// This is the work that a decoder plus a scaler to BGR24 does, without the
// reading of the source file and the setting up of the context.
void BM_DecodeAndWrite(benchmark::State& state, DvSystem system) {
    const DecodedStill& still = decodedStill(stillFixture(system));
    if (!readyOrSkip(state, still)) {
        return;
    }
    const PhotoFrames& frames = photoFrames(still.name);
    if (!readyOrSkip(state, frames)) {
        return;
    }
    InMemoryDecoder decoder(frames.dvf, still.system, still.aspect);
    if (!decoder.ready()) {
        state.SkipWithError("no decoder context");
        return;
    }
    const std::string destination = (scratchFolder() / "decode_write.bmp").string();
    ResamplerCache cache;
    ConvStatus status = StatusOk;
    for (auto _ : state) {
        status = decoder.decode(state, 0);
        if (status == StatusOk) {
            const BandSource source{decoder.context().planes, decoder.context().geometry,
                                    decoder.context().heap};
            BmpFileSink sink(destination.c_str());
            status = writeBands(source, cache, 0, sink);
        }
        if (status != StatusOk) {
            break;
        }
    }
    cache.release();
    if (status != StatusOk) {
        state.SkipWithError(describeStatus(status));
        return;
    }
    reportFrames(state, still.sourceBytes);
}
BENCHMARK_CAPTURE(BM_DecodeAndWrite, 525, kSystem525);
BENCHMARK_CAPTURE(BM_DecodeAndWrite, 625, kSystem625);

}  // namespace
}  // namespace zeb::bench
