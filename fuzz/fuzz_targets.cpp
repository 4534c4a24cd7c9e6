#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/guarded_segment.h"
#include "bitstream/segment_decoder.h"
#include "format/block_map.h"
#include "format/containers.h"
#include "picture/dc_file_maker.h"
#include "pipeline/converter.h"
#include "pipeline/decoder_context.h"
#include "pipeline/frame_decoder.h"
#include "pipeline/picture_sinks.h"
#include "reconstruct/high_planes.h"
#include "reconstruct/placement.h"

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

// What one whole-file run does, by the input's last byte. When its low half
// is 0 the input is converted in full (every sequence decoded, the picture
// de-interlaced by a mode -1..3 and resampled, mostly with the widest
// kernels, in 3 of 16 with the SSE2 ones and in 3 of 16 with the scalar
// twins); the mutator keeps that to about 1 run in 256, since it costs some
// 45 of the others (and a high-quality one 50 to 160 more). Otherwise a
// third of one DIF sequence of a DV still (9 segments: the sequence the high
// half picks, the third the low half does) is decoded into the planes at its
// place in the picture with the widest kernels, and nothing is written. DC
// previews are converted whole either way. (The scalar and SSE2 twins are
// held to the widest kernels by the differential targets.)
struct WholeFileRun {
    bool fullPicture;
    int32_t mode;       // of a full conversion
    VectorLevel level;  // of a full conversion
    int32_t sequence;   // decoded by the other runs, modulo the frame's
    int32_t third;      // of that sequence, 0..2
};

WholeFileRun wholeFileRun(uint8_t selector) {
    const int32_t low = selector & 15;
    const int32_t high = selector >> 4;
    WholeFileRun run{};
    run.fullPicture = low == 0;
    run.level = VectorLevel::Avx2;
    if (run.fullPicture) {
        run.mode = high % 5 - 1;
        run.level = high < 10   ? VectorLevel::Avx2
                    : high < 13 ? VectorLevel::Sse2
                                : VectorLevel::Scalar;
    } else {
        run.sequence = high;
        run.third = (low - 1) % 3;
    }
    return run;
}

Converter& wholeFileConverter(VectorLevel level) {
    static Converter converters[3] = {Converter(ZEB_MAP_DIR), Converter(ZEB_MAP_DIR),
                                      Converter(ZEB_MAP_DIR)};
    Converter& converter = converters[static_cast<int32_t>(level)];
    converter.settings.vectorLevel = level;
    return converter;
}

// What the one-sequence runs keep from run to run: a frame store, a decoder
// context of each line system, and for each sequence of each system a map
// whose first sequence's positions are that sequence's, so that sequence q
// decoded as the frame's only one lands where it belongs.
struct SequenceDecoder {
    Heap heap;
    FrameStore* store = nullptr;
    DecoderContext* contexts[2] = {};
    BlockMap* maps[2][kMaxSequences] = {};
};

const BlockMap* mapOfSequence(SequenceDecoder& decoder, const BlockMap& map, int32_t q) {
    BlockMap*& shifted = decoder.maps[map.system == kSystem625 ? 1 : 0][q];
    if (shifted == nullptr) {
        shifted = allocArray<BlockMap>(decoder.heap, 1);
        if (shifted == nullptr) {
            return nullptr;
        }
        *shifted = map;
        constexpr int32_t kValues = kMacroblocksPerSequence * kMapValuesPerMacroblock;
        std::memcpy(shifted->blockPositions, map.blockPositions + q * kValues,
                    sizeof(int32_t) * kValues);
    }
    return shifted;
}

// Recognises the input as convertBytes does; a DC preview is converted
// whole, a DvfFile or raw frame has a third of DIF sequence `sequence`
// (modulo its count) decoded into the planes of a decoder context as
// decodeSegments decodes each segment (no finisher, no output). Returns
// what convertBytes would for an input it refuses, StatusOk when the decode
// ran; a placement failure aborts.
ConvStatus decodeOneSequence(Converter& converter, const uint8_t* data, size_t size,
                             int32_t sequence, int32_t third) {
    if (data == nullptr) {
        return StatusNoBuffer;
    }
    static SequenceDecoder decoder;
    Heap& heap = decoder.heap;
    uint8_t header[kHeaderBytes];
    const bool hasHeader = size >= static_cast<size_t>(kHeaderBytes);
    if (hasHeader) {
        std::memcpy(header, data, kHeaderBytes);
        if (parseDcHeader(header, nullptr, nullptr)) {
            return convertInMemory(converter, data, size, 0);
        }
        std::memcpy(header, data, kHeaderBytes);
    }
    const bool dvf =
        hasHeader && parseDvfHeader(header, kHeaderBytes, nullptr, nullptr, nullptr) == StatusOk;
    if (!dvf && rawFrameSystem(data, size) == 0) {
        return StatusInvalid;
    }
    if (decoder.store == nullptr && (decoder.store = allocFrameStore(heap, nullptr)) == nullptr) {
        return StatusNoMemory;
    }
    FrameStore* store = decoder.store;
    int32_t total = 0;
    ConvStatus status = dvf ? fillFrameStore(data, size, store, &total)
                            : fillFrameStoreFromRaw(data, size, store, &total);
    if (status != StatusOk) {
        return status;
    }
    DvSystem system = 0;
    AspectFlag aspect = 0;
    status = parseDvfHeader(store->header, total, store, &system, &aspect);
    if (status != StatusOk) {
        return status;
    }
    const BlockMap* map = nullptr;
    if (converter.maps.get(converter.heap, converter.mapFolder, system, &map) != StatusOk) {
        return StatusFailed;
    }
    DecoderContext*& context = decoder.contexts[system == kSystem625 ? 1 : 0];
    if (context == nullptr &&
        createDecoderContext(heap, *map, system, aspect, &context) != StatusOk) {
        return StatusFailed;
    }
    (void)fillPictureGeometry(system, aspect, &context->geometry);
    const int32_t q = sequence % context->geometry.sequenceCount;
    context->map = mapOfSequence(decoder, *map, q);
    if (context->map == nullptr) {
        return StatusNoMemory;
    }
    context->geometry.rowOrder = 1;
    context->geometry.sequenceCount = 1;
    context->vectorLevel = usableVectorLevel(converter.settings.vectorLevel);
    // The sequence's bytes in the first slot of the store, for the table.
    std::swap(store->sequences[0], store->sequences[q]);
    buildDifBlockTable(1, store, context->difBlockTable);
    std::swap(store->sequences[0], store->sequences[q]);
    SegmentWork work{context->segmentBlockState, context->segmentCoefficients};
    ColumnBlock blocks[kBlocksPerSegment];
    for (int32_t s = 9 * third; s < 9 * third + 9 && status == StatusOk; ++s) {
        decodeVideoSegment(context->difBlockTable + s * kMacroblocksPerSegment, context->geometry,
                           work, blocks);
        status = placeSegment(context->map->blockPositions + s * kBlocksPerSegment, context->planes,
                              context->geometry.blocksPerMacroblock, context->blockWriter, blocks,
                              context->vectorLevel);
    }
    if (status != StatusOk) {
        std::fprintf(stderr, "a segment failed its placement with a sound map: %s\n",
                     describeStatus(status));
        std::abort();
    }
    return StatusOk;
}

// The decoder state that the segment target reuses from run to run.
struct SegmentBench {
    Heap heap;
    DecoderContext context{};
    BlockMap maps[2];
    HighPlanes high[2];  // 525, 625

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
            if (createHighPlanes(heap, systems[i], &high[i]) != StatusOk) {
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
        destroyHighPlanes(heap, high[0]);
        destroyHighPlanes(heap, high[1]);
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
    const uint8_t selector = size == 0 ? 0 : data[size - 1];
    const WholeFileRun run = wholeFileRun(selector);
    if (!run.fullPicture) {
        const ConvStatus status =
            decodeOneSequence(wholeFileConverter(run.level), data, size, run.sequence, run.third);
        if (!expectedStatus(status, data)) {
            std::fprintf(stderr, "the decode of one sequence returned %d (%s)\n", status,
                         describeStatus(status));
            std::abort();
        }
        return 0;
    }
    // A full conversion, and the same bytes with high quality when bits 2
    // and 3 of the byte before the last are both set (a quarter of the full
    // runs: a high-quality conversion costs 2 to 5 exact ones); its bits 0
    // and 1 pick luma-guided chroma and the siting.
    static Converter high(ZEB_MAP_DIR);
    const uint8_t choice = size > 1 ? data[size - 2] : 0;
    high.settings.quality = OutputQuality::High;
    high.settings.high.lumaGuidedChroma = (choice & 1) != 0;
    high.settings.high.siting = (choice & 2) != 0 ? ChromaSiting::Centred : ChromaSiting::Dv;
    for (Converter* c : {&wholeFileConverter(run.level), &high}) {
        if (c == &high && (choice & 12) != 12) {
            continue;
        }
        const ConvStatus status = convertInMemory(*c, data, size, run.mode);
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
    // The ID bytes of the first block, which the decoder does not read,
    // pick the line system and the segment's map record.
    const bool is625 = (blocks[0] & 1) != 0;
    const uint32_t record = (blocks[0] >> 1) | (blocks[1] << 7) | (blocks[2] << 15);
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

    // The same blocks decoded guarded, the macroblocks whose STA is not 0
    // taken as damaged, pass 3 kept by the rule the second block's first ID
    // byte picks: with none damaged and every block's bits consistent, the
    // exact decode's coefficients.
    uint8_t damaged[kMacroblocksPerSegment];
    bool anyDamaged = false;
    for (int k = 0; k < kMacroblocksPerSegment; ++k) {
        damaged[k] = (blocks[80 * k + 3] >> 4) != 0 ? 1 : 0;
        anyDamaged = anyDamaged || damaged[k] != 0;
    }
    ColumnBlock guarded[kBlocksPerSegment];
    SegmentVerdict verdict;
    decodeVideoSegmentGuarded(difBlocks, context.geometry, work, guarded, damaged,
                              static_cast<SharedBitsRule>(blocks[80] & 3), &verdict);
    bool consistent = !anyDamaged;
    for (int k = 0; k < kMacroblocksPerSegment; ++k) {
        consistent = consistent && verdict.inconsistentBlocks[k] == 0;
        if (verdict.inconsistentBlocks[k] > kBlocksPerMacroblock || verdict.unusable[k] > 1) {
            std::fprintf(stderr, "a guarded verdict out of range\n");
            std::abort();
        }
    }
    // A block marked dcOnly holds its DC alone; its other columns are left
    // as they were.
    for (int i = 0; i < kBlocksPerSegment && consistent; ++i) {
        const size_t compared =
            columnBlocks[i].dcOnly != 0 ? sizeof(int32_t) : sizeof guarded[i].columns;
        if (guarded[i].dctMode != columnBlocks[i].dctMode ||
            guarded[i].dcOnly != columnBlocks[i].dcOnly ||
            std::memcmp(guarded[i].columns, columnBlocks[i].columns, compared) != 0) {
            std::fprintf(stderr, "the guarded decode of a sound segment differs at block %d\n", i);
            std::abort();
        }
    }

    // The map record of one of the frame's segments.
    const BlockMap& map = bench.maps[is625 ? 1 : 0];
    const uint32_t segments = is625 ? 324 : 270;
    const int32_t* positions =
        map.blockPositions + static_cast<int32_t>(record % segments) * kBlocksPerSegment;
    if (placeSegment(positions, context.planes, 6, context.blockWriter, columnBlocks) != StatusOk) {
        std::fprintf(stderr, "placement failed with a sound map\n");
        std::abort();
    }
    // The same blocks through the float transform into float planes.
    if (placeSegmentHigh(positions, bench.high[is625 ? 1 : 0], 6, columnBlocks) != StatusOk) {
        std::fprintf(stderr, "float placement failed with a sound map\n");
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
