#include "fuzz_targets.h"

#include <unistd.h>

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
#include "pipeline/decoder_context.h"
#include "reconstruct/placement.h"
#include "toolkit/dc_file_maker.h"
#include "zeb_dv16.h"

namespace zeb::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A private folder per process: map files for CNVDV, the source and the
// destination of each run.
struct Workspace {
    fs::path root;
    fs::path mapsOnly;  // a folder for the map-file target, written per run
    std::vector<uint8_t> frame525, frame625, dc525, dc625;

    Workspace() {
        root = fs::temp_directory_path() / ("zeb-fuzz-" + std::to_string(::getpid()));
        mapsOnly = root / "maps";
        fs::create_directories(mapsOnly);
        for (const char* name : {"DV_NTSC.map", "DV_PAL.map"}) {
            fs::copy_file(fs::path(ZEB_MAP_DIR) / name, root / name,
                          fs::copy_options::overwrite_existing);
        }
        frame525 = readAll(fs::path(ZEB_FIXTURE_DIR) / "dv525.dvf");
        frame625 = readAll(fs::path(ZEB_FIXTURE_DIR) / "dv625.dvf");
        if (makeDcFile(frame525.data(), frame525.size(), &dc525) != StatusOk ||
            makeDcFile(frame625.data(), frame625.size(), &dc625) != StatusOk) {
            std::fprintf(stderr, "fuzz workspace: fixtures missing\n");
            std::abort();
        }
        writeAll(mapsOnly / "frame525.dvf", frame525.data(), frame525.size());
        writeAll(mapsOnly / "frame625.dvf", frame625.data(), frame625.size());
        writeAll(mapsOnly / "frame525.dc", dc525.data(), dc525.size());
        writeAll(mapsOnly / "frame625.dc", dc625.data(), dc625.size());
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// Runs CNVDV with `dir` as the current directory (where it finds the maps).
int16_t convertIn(const fs::path& dir, const fs::path& source, const fs::path& destination,
                  int16_t mode) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    int16_t result = CNVDV(source.c_str(), destination.c_str(), mode);
    fs::current_path(previous);
    return result;
}

void checkResult(int16_t result) {
    // Every input must end in one of the documented result codes.
    switch (result) {
        case CNVDV_OK:
        case CNVDV_OPEN_FAILED:
        case CNVDV_NO_BUFFER:
        case CNVDV_WRITE_FAILED:
        case CNVDV_INVALID_SOURCE:
        case CNVDV_NO_MEMORY:
        case CNVDV_INTERNAL_FAILURE:
            return;
        default:
            std::fprintf(stderr, "CNVDV returned the undocumented result %d\n", result);
            std::abort();
    }
}

// The decoder state that the segment target reuses from run to run.
struct SegmentBench {
    Heap heap;
    DecoderContext context{};
    BlockMap maps[2];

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
        destroyRowPlane(heap, context.planes.luma);
        destroyRowPlane(heap, context.planes.cb);
        destroyRowPlane(heap, context.planes.cr);
        freeBlock(heap, context.segmentBlockState);
        freeBlock(heap, context.segmentCoefficients);
    }
};

}  // namespace

int wholeFile(const uint8_t* data, size_t size) {
    Workspace& w = workspace();
    const fs::path source = w.root / "source";
    writeAll(source, data, size);
    const int16_t mode = size == 0 ? 0 : static_cast<int16_t>(data[size - 1] % 5) - 1;
    checkResult(convertIn(w.root, source, w.root / "out.bmp", mode));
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
    return 0;
}

int mapFile(const uint8_t* data, size_t size) {
    Workspace& w = workspace();
    const bool is625 = size > 0 && (data[0] & 1) != 0;
    const uint8_t* body = size > 0 ? data + 1 : data;
    const size_t bodySize = size > 0 ? size - 1 : 0;
    for (const char* name : {"DV_NTSC.map", "DV_PAL.map"}) {
        writeAll(w.mapsOnly / name, body, bodySize);
    }
    const char* frame = is625 ? "frame625.dvf" : "frame525.dvf";
    const char* dc = is625 ? "frame625.dc" : "frame525.dc";
    checkResult(convertIn(w.mapsOnly, frame, "out.bmp", 0));
    checkResult(convertIn(w.mapsOnly, dc, "thumb.bmp", 0));
    return 0;
}

}  // namespace zeb::fuzz
