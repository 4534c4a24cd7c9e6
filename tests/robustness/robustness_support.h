// Helpers of the robustness tests: open descriptors, DcFiles made from the
// DV fixtures, and conversions through a converter of their own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "picture/dc_file_maker.h"
#include "pipeline/converter.h"
#include "support/test_support.h"

namespace zeb::test {

// Descriptors the process holds open now; a conversion must give back every
// file it opened, on every path.
inline int32_t openDescriptors() {
    int32_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// The whole of a file in one read (a picture is compared after each of
// hundreds of conversions, and byte-wise stream reads are slow there).
inline Bytes readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    Bytes bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Writes the DcFile of the DV fixture `fixture` to `path`.
inline void writeDcFileOf(const std::string& fixture, const std::string& path) {
    const Bytes dvf = readBytes(fixturePath(fixture));
    Bytes dc;
    if (makeDcFile(dvf.data(), dvf.size(), &dc) != StatusOk) {
        throw std::runtime_error("no DcFile from " + fixture);
    }
    writeBytes(path, dc);
}

// The outcome of one conversion with a fresh converter whose maps are in
// `mapFolder`: its status and the blocks its heap still held once the
// resampler's tables were released.
struct Outcome {
    ConvStatus status;
    int64_t requests;
    int64_t leftBlocks;
};

inline Outcome convertAlone(const std::string& mapFolder, const std::string& source,
                            const std::string& destination, int32_t mode,
                            int64_t failingRequest = 0) {
    Converter converter(mapFolder);
    converter.heap.failRequest(failingRequest);
    const ConvStatus status = convertSource(converter, source.c_str(), destination.c_str(), mode);
    const int64_t requests = converter.heap.requests();
    converter.releaseCaches();
    return {status, requests, converter.heap.liveBlocks()};
}

// Runs body(k, worker) for k = 1 .. count on a few threads and returns the
// results by k (index k - 1). Each worker number is used by one thread at a
// time, so a body may keep per-worker files. The conversions share nothing,
// which is what lets a sweep of hundreds of whole conversions run at once.
template <class Result, class Body>
std::vector<Result> sweepInParallel(int64_t count, Body body) {
    std::vector<Result> results(static_cast<size_t>(count));
    std::atomic<int64_t> next{1};
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int64_t k = next++; k <= count; k = next++) {
                results[static_cast<size_t>(k - 1)] = body(k, w);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    return results;
}

}  // namespace zeb::test
