/*
 * Feeds arbitrary bytes to the container reader and aborts when a rule of its interface is broken,
 * which a fuzzer or a test sees as a crash. The input is opened from memory; a refused open is
 * checked for consistency and then ends the run normally. After a successful open the frames are
 * checked one by one as they are handed out, and the result's totals last.
 */
#include "container_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/containers.h"
#include "input/container_reader.h"
#include "input/raw_stream.h"

namespace zeb::fuzz {
namespace {

[[noreturn]] void broken(const char* rule) {
    std::fprintf(stderr, "container reader: %s\n", rule);
    std::abort();
}

}  // namespace

int container(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        showContainerLibraryMessages(false);
        return true;
    }();
    (void)quiet;
    (void)looksLikeContainer(data, size);

    ContainerReader reader;
    std::string error;
    const ConvStatus opened = reader.openMemory(data, size, &error);
    const ContainerInfo& info = reader.info();
    if (opened != StatusOk) {
        if (error.empty()) {
            broken("an open failed without a reason");
        }
        if (info.holdsDv && opened == StatusInvalid) {
            broken("a DV container was refused as invalid");
        }
        return 0;
    }
    if (!info.holdsDv || info.streamIndex < 0 || info.codec != "dvvideo") {
        broken("an open succeeded without a DV stream");
    }

    // Each frame is copied whole, so that the sanitizer sees every byte read.
    static std::vector<uint8_t> scratch(kRawFrameBytes625);
    int64_t previous = -1;
    int64_t handed = 0;
    const ContainerReadResult result = reader.readFrames([&](const ContainerFrame& frame) {
        // This comes before the copy, so that no null pointer or odd size reaches memcpy.
        if (frame.bytes == nullptr ||
            frame.size != static_cast<size_t>(rawFrameBytes(frame.system))) {
            broken("a frame's size is not its system's");
        }
        std::memcpy(scratch.data(), frame.bytes, frame.size);
        if (rawFrameSystem(scratch.data(), frame.size) != frame.system) {
            broken("a frame handed out is not one whole DV frame");
        }
        // Gaps are allowed, repeats are not: 0 then 2 passes, 2 then 2 aborts. Starting previous
        // at -1 lets index 0 through.
        if (frame.index <= previous) {
            broken("frame indices do not ascend");
        }
        previous = frame.index;
        ++handed;
        return true;
    });
    // With 5 packets of which 2 are refused, frames and handed must both be 3 and the last index
    // at most 4; the refusals kept are 2, or kRefusalsKept if that is smaller.
    if (result.frames != handed || result.frames + result.refused != result.packets ||
        result.refusals.size() > kRefusalsKept ||
        result.refusals.size() !=
            std::min<size_t>(static_cast<size_t>(result.refused), kRefusalsKept) ||
        (previous >= result.packets)) {
        broken("the result's counts disagree with the frames handed out");
    }
    if (result.status != StatusOk && result.error.empty()) {
        broken("a read failed without a reason");
    }
    for (const RefusedPacket& refusal : result.refusals) {
        if (refusal.reason.empty()) {
            broken("a packet was refused without a reason");
        }
    }
    return 0;
}

}  // namespace zeb::fuzz
