#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitstream/segment_decoder.h"
#include "format/block_map.h"
#include "pipeline/converter.h"
#include "pipeline/decoder_context.h"
#include "pipeline/picture_sinks.h"
#include "reconstruct/fidelity_planes.h"
#include "reconstruct/placement.h"
#include "toolkit/dc_file_maker.h"

namespace zeb::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// The still fixtures of both systems and their DC previews, for the map-file
// target to convert.
struct Fixtures {
    std::vector<uint8_t> frame525, frame625, dc525, dc625;

    Fixtures() {
        frame525 = readAll(fs::path(ZEB_FIXTURE_DIR) / "dv525.dvf");
        frame625 = readAll(fs::path(ZEB_FIXTURE_DIR) / "dv625.dvf");
        if (makeDcFile(frame525.data(), frame525.size(), &dc525) != StatusOk ||
            makeDcFile(frame625.data(), frame625.size(), &dc625) != StatusOk) {
            std::fprintf(stderr, "fuzz: fixtures missing\n");
            std::abort();
        }
    }
};

// A private folder for the map files of the map-file target, removed at exit.
struct MapFolder {
    fs::path path;

    MapFolder() {
        std::string name = (fs::temp_directory_path() / "zeb-fuzz-maps-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        path = name;
    }
    ~MapFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void writeAll(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

// Every picture the library completes has one of the sizes of its kind.
bool plausibleSize(int32_t width, int32_t height) {
    struct Size {
        int32_t width, height;
    };
    constexpr Size kSizes[] = {{640, 480}, {852, 480}, {768, 576}, {1024, 576}, {80, 60}, {96, 72}};
    for (const Size& size : kSizes) {
        if (size.width == width && size.height == height) {
            return true;
        }
    }
    return false;
}

// Converts `bytes` in memory; a completed picture must be there with a
// size of its kind. Returns the status.
ConvStatus convertInMemory(Converter& converter, const uint8_t* bytes, size_t size, int32_t mode) {
    MemoryPictureSink sink;
    const ConvStatus status = convertBytes(converter, bytes, size, mode, sink);
    if (status == StatusOk) {
        uint8_t* pixels = sink.take();
        if (pixels == nullptr || !plausibleSize(sink.width(), sink.height())) {
            std::fprintf(stderr, "a conversion succeeded without a %s picture (%dx%d)\n",
                         pixels == nullptr ? "complete" : "plausible", sink.width(), sink.height());
            std::abort();
        }
        std::free(pixels);
    }
    return status;
}

// The decoder state that the segment target reuses from run to run.
struct SegmentBench {
    Heap heap;
    DecoderContext context{};
    BlockMap maps[2];
    FidelityPlanes fidelity[2];  // 525, 625

    SegmentBench() {
        for (RowPlane** plane : {&context.planes.luma, &context.planes.cb, &context.planes.cr}) {
            *plane = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
            if (*plane == nullptr) {
                std::abort();
            }
        }
        context.segmentBlockState = allocArray<BlockBitState>(heap, kBlocksPerSegment);
        context.segmentCoefficients = allocArray<MacroblockCoefficients>(heap, 5);
        const DvSystem systems[2] = {kSystem525, kSystem625};
        for (int i = 0; i < 2; ++i) {
            if (createFidelityPlanes(heap, systems[i], &fidelity[i]) != StatusOk) {
                std::abort();
            }
            const std::vector<uint8_t> bytes =
                readAll(fs::path(ZEB_MAP_DIR) / mapFileName(systems[i]));
            if (parseBlockMap(systems[i], bytes.data(), static_cast<int64_t>(bytes.size()),
                              &maps[i]) != StatusOk) {
                std::fprintf(stderr, "fuzz: the build's map files are refused\n");
                std::abort();
            }
        }
    }
    ~SegmentBench() {
        destroyFidelityPlanes(heap, fidelity[0]);
        destroyFidelityPlanes(heap, fidelity[1]);
        destroyRowPlane(heap, context.planes.luma);
        destroyRowPlane(heap, context.planes.cb);
        destroyRowPlane(heap, context.planes.cr);
        freeBlock(heap, context.segmentBlockState);
        freeBlock(heap, context.segmentCoefficients);
    }
};

// With sound maps at hand, any input converts or is refused as not (or not
// wholly) a DV still.
bool expectedStatus(ConvStatus status, const uint8_t* data) {
    switch (status) {
        case StatusOk:
        case StatusInvalid:
        case StatusShortRead:
            return true;
        case StatusNoBuffer:
            return data == nullptr;
        default:
            return false;
    }
}

}  // namespace

int wholeFile(const uint8_t* data, size_t size) {
    static Converter converter(ZEB_MAP_DIR);
    // The same bytes with high quality; the byte before the last picks
    // luma-guided chroma (bit 0) and the siting (bit 1).
    static Converter high(ZEB_MAP_DIR);
    const uint8_t choice = size > 1 ? data[size - 2] : 0;
    high.settings.quality = OutputQuality::High;
    high.settings.fidelity.lumaGuidedChroma = (choice & 1) != 0;
    high.settings.fidelity.siting = (choice & 2) != 0 ? ChromaSiting::Centred : ChromaSiting::Dv;
    const int32_t mode = size == 0 ? 0 : static_cast<int32_t>(data[size - 1] % 5) - 1;
    // Half of the inputs (bit 2 of that byte) also go through the high path,
    // several times slower, so that the exact one keeps most of the runs.
    for (Converter* c : {&converter, &high}) {
        if (c == &high && (choice & 4) == 0) {
            continue;
        }
        const ConvStatus status = convertInMemory(*c, data, size, mode);
        if (!expectedStatus(status, data)) {
            std::fprintf(stderr, "convertBytes returned %d (%s)%s\n", status,
                         describeStatus(status), c == &high ? " with high quality" : "");
            std::abort();
        }
    }
    return 0;
}

int segment(const uint8_t* data, size_t size) {
    static SegmentBench bench;
    uint8_t blocks[5 * 80] = {};
    std::memcpy(blocks, data, size < sizeof blocks ? size : sizeof blocks);
    const uint8_t selector = size > 0 ? data[0] : 0;
    const bool is625 = (selector & 1) != 0;
    DecoderContext& context = bench.context;
    (void)fillPictureGeometry(is625 ? kSystem625 : kSystem525, 0, &context.geometry);
    context.blockWriter = is625 ? writeBlock625 : writeBlock525;

    const uint8_t* difBlocks[5];
    for (int k = 0; k < 5; ++k) {
        difBlocks[k] = blocks + 80 * k;
    }
    ColumnBlock columnBlocks[kBlocksPerSegment];
    SegmentWork work{context.segmentBlockState, context.segmentCoefficients};
    decodeVideoSegment(difBlocks, context.geometry, work, columnBlocks);

    // The map record of one of the frame's segments.
    const BlockMap& map = bench.maps[is625 ? 1 : 0];
    const int32_t segments = is625 ? 324 : 270;
    const int32_t* positions =
        map.blockPositions + ((selector >> 1) % segments) * kBlocksPerSegment;
    if (placeSegment(positions, context.planes, 6, context.blockWriter, columnBlocks) != StatusOk) {
        std::fprintf(stderr, "placement failed with a sound map\n");
        std::abort();
    }
    // The same blocks through the accurate transform into float planes.
    if (placeSegmentAccurate(positions, bench.fidelity[is625 ? 1 : 0], 6, columnBlocks) !=
        StatusOk) {
        std::fprintf(stderr, "accurate placement failed with a sound map\n");
        std::abort();
    }
    return 0;
}

int mapFile(const uint8_t* data, size_t size) {
    static const Fixtures fixtures;
    static const MapFolder folder;
    static BlockMap map;
    const DvSystem system = size > 0 && (data[0] & 1) != 0 ? kSystem625 : kSystem525;
    const uint8_t* body = size > 0 ? data + 1 : data;
    const int64_t bodySize = size > 0 ? static_cast<int64_t>(size) - 1 : 0;
    const char* reason = nullptr;
    if (parseBlockMap(system, body, bodySize, &map, &reason) != StatusOk) {
        if (reason == nullptr) {
            std::fprintf(stderr, "a map was refused without a reason\n");
            std::abort();
        }
        return 0;
    }
    // A map that passes the checks must take the frame and its DC preview
    // of that system through the converter, which reads it from the folder.
    writeAll(folder.path / mapFileName(system), body, static_cast<size_t>(bodySize));
    Converter converter(folder.path.string());
    const bool is625 = system == kSystem625;
    const std::vector<uint8_t>& frame = is625 ? fixtures.frame625 : fixtures.frame525;
    const std::vector<uint8_t>& dc = is625 ? fixtures.dc625 : fixtures.dc525;
    for (const std::vector<uint8_t>* source : {&frame, &dc}) {
        const ConvStatus status = convertInMemory(converter, source->data(), source->size(), 0);
        if (status != StatusOk) {
            std::fprintf(stderr, "a map that passed the checks fails a conversion: %s\n",
                         describeStatus(status));
            std::abort();
        }
    }
    return 0;
}

}  // namespace zeb::fuzz
