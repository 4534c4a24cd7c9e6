// The inventory of vector kernels: every SSE2 and AVX2 path of the library,
// listed beside the scalar twin it must equal, and compared with it at each
// level it has on random input and on input made from the fixtures (the
// coefficient blocks their bitstreams give, their decoded planes, their
// float planes). A kernel added without a row here has no twin check. The
// tables of the band path's and the de-interlacers' own edge cases (every
// plane content and size, refusals) stay beside those units, as do the
// whole-decode and whole-picture comparisons across levels. The SSE2 code
// chosen when the library is compiled (the doubling of 4:2:0 chroma
// samples, the clearing of coefficient blocks) has no twin at run time; the
// placement and dequantisation tests check its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/segment_decoder.h"
#include "format/containers.h"
#include "format/dif_layout.h"
#include "output/band_writer.h"
#include "output/colour.h"
#include "output/deinterlace.h"
#include "output/field_motion.h"
#include "output/high_band.h"
#include "output/high_output.h"
#include "output/high_temporal.h"
#include "output/output_planes.h"
#include "output/resampler.h"
#include "output/siting_finder.h"
#include "pipeline/decoder_context.h"
#include "pipeline/frame_decoder.h"
#include "pipeline/high_decoder.h"
#include "pipeline/picture_sinks.h"
#include "reconstruct/high_planes.h"
#include "reconstruct/idct.h"
#include "reconstruct/idct_avx2.h"
#include "reconstruct/idct_high.h"
#include "reconstruct/row_plane.h"
#include "support/block_maps.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using Block = std::array<int32_t, 64>;

// ---- Inputs -----------------------------------------------------------------

// A fixture decoded both ways, with the coefficient blocks of its bitstream
// as the bitstream decoder hands them to the inverse transforms.
struct Still {
    Heap heap;
    DvSystem system = 0;
    AspectFlag aspect = 0;
    std::vector<ColumnBlock> blocks;
    std::unique_ptr<test::OutputPlanes> planes;  // the exact decoder's planes
    HighPlanes high;                             // the high decoder's planes
    bool ready = false;

    explicit Still(const std::string& name) : planes(new test::OutputPlanes(heap)) {
        ConvStatus status = StatusOk;
        FrameStore* store = allocFrameStore(heap, &status);
        DecoderContext* exact = nullptr;
        DecoderContext* replay = nullptr;
        DecoderContext* floats = nullptr;
        int32_t total = 0;
        const std::string path = test::fixturePath(name + ".dvf");
        if (store != nullptr && readFrameStore(path.c_str(), store, &total) == StatusOk &&
            parseDvfHeader(store->header, total, store, &system, &aspect) == StatusOk) {
            const BlockMap& map = test::builtMap(system);
            ready = createDecoderContext(heap, map, system, aspect, &exact) == StatusOk &&
                    createDecoderContext(heap, map, system, aspect, &replay) == StatusOk &&
                    createDecoderContext(heap, map, system, aspect, &floats) == StatusOk &&
                    createHighPlanes(heap, system, &high) == StatusOk &&
                    decodeFrame(*exact, store) == StatusOk &&
                    decodeFrameHigh(*floats, store, high) == StatusOk;
        }
        if (ready) {
            const RowPlane* from[3] = {exact->planes.luma, exact->planes.cb, exact->planes.cr};
            RowPlane* to[3] = {planes->set().luma, planes->set().cb, planes->set().cr};
            for (int p = 0; p < 3; ++p) {
                for (int32_t r = 0; r < kPlaneRows; ++r) {
                    std::memcpy(to[p]->rowTable[r], from[p]->rowTable[r], kPlaneRowBytes);
                }
            }
            // decodeFrame prepared the DIF blocks in place; the segments
            // decoded again from them give the blocks it transformed.
            buildDifBlockTable(replay->geometry.sequenceCount, store, replay->difBlockTable);
            const int32_t segments = replay->geometry.sequenceCount * kSegmentsPerSequence;
            blocks.resize(static_cast<size_t>(segments) * kBlocksPerSegment);
            SegmentWork work{replay->segmentBlockState, replay->segmentCoefficients};
            for (int32_t s = 0; s < segments; ++s) {
                decodeVideoSegment(replay->difBlockTable + s * kMacroblocksPerSegment,
                                   replay->geometry, work, blocks.data() + s * kBlocksPerSegment);
            }
        }
        destroyDecoderContext(exact);
        destroyDecoderContext(replay);
        destroyDecoderContext(floats);
        freeFrameStore(heap, store);
    }
    ~Still() { destroyHighPlanes(heap, high); }
    Still(const Still&) = delete;
    Still& operator=(const Still&) = delete;
};

// What a kernel is run on: random input from a seed, or a fixture.
struct Input {
    const char* name;  // "random", or tests/data/NAME.dvf
    uint32_t seed;
    const Still* still;  // null for random input
};

// Random coefficient blocks of every kind the decoder can hand over (sparse,
// dense, DC only, coefficients up to the largest dequantised value) and of
// any 32-bit value, whose products wrap; in column order.
std::vector<Block> randomBlocks(uint32_t seed) {
    std::mt19937 random(seed);
    const auto draw = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    struct Kind {
        int32_t nonZero;  // expected coefficients out of 64 that are not zero
        int32_t limit;    // largest magnitude
    };
    // 8160 = 255 << 4, doubled by class 3: the largest coefficient the
    // block decoder makes. Beyond it only damaged input in other hands.
    const Kind kinds[] = {{3, 8160},
                          {64, 8160},
                          {64, 64},
                          {2, std::numeric_limits<int32_t>::max()},
                          {64, std::numeric_limits<int32_t>::max()}};
    std::vector<Block> blocks;
    for (const Kind& kind : kinds) {
        for (int round = 0; round < 20000; ++round) {
            Block b{};
            for (int32_t& c : b) {
                if (draw(0, 63) < kind.nonZero) {
                    c = draw(-kind.limit, kind.limit);
                }
            }
            if (draw(0, 3) == 0) {
                b[0] = draw(-256, 255);
            }
            blocks.push_back(b);
        }
    }
    return blocks;
}

std::vector<Block> blocksOf(const Input& in) {
    if (in.still == nullptr) {
        return randomBlocks(in.seed);
    }
    std::vector<Block> blocks;
    for (const ColumnBlock& b : in.still->blocks) {
        Block columns;
        std::memcpy(columns.data(), b.columns, sizeof b.columns);
        blocks.push_back(columns);
    }
    return blocks;
}

// Decoder-sized planes holding the input: the fixture's decoded planes, or
// noise and combing with clamps at 0 and 255 and chroma about its sign change.
void fillPlanes(const Input& in, test::OutputPlanes& planes) {
    if (in.still != nullptr) {
        planes.copyFrom(*in.still->planes);
        return;
    }
    planes.fillNoise(in.seed);
    std::mt19937 random(in.seed);
    for (int32_t k = 0; k < 4000; ++k) {
        const int32_t r = static_cast<int32_t>(random() % kPlaneRows);
        const int32_t start = static_cast<int32_t>(random() % kPlaneRowBytes);
        const int32_t length = 1 + static_cast<int32_t>(random() % 80);
        const uint8_t value = (random() & 1) != 0 ? 0 : 255;
        for (int32_t x = start; x < start + length && x < kPlaneRowBytes; ++x) {
            planes.setPixel(r, x, value, static_cast<int8_t>(value ^ 0x80),
                            static_cast<int8_t>(x % 3) - 1);
        }
    }
}

DvSystem systemOf(const Input& in) {
    return in.still != nullptr ? in.still->system : kSystem625;
}

std::string levelName(VectorLevel level) {
    return level == VectorLevel::Avx2 ? "AVX2" : (level == VectorLevel::Sse2 ? "SSE2" : "scalar");
}

// ---- The kernels beside their twins -----------------------------------------
//
// Each comparison runs the kernel at `level` and its scalar twin on the same
// input and returns the first difference, or nothing.

std::string compareInverseDct(VectorLevel level, const Input& in) {
    for (const Block& columns : blocksOf(in)) {
        Block raster;
        for (int v = 0; v < 8; ++v) {
            for (int h = 0; h < 8; ++h) {
                raster[8 * v + h] = columns[8 * h + v];
            }
        }
        for (const int32_t mode : {0, 1, -7}) {
            std::array<int8_t, 64> expected;
            std::array<int8_t, 64> fromRaster;
            std::array<int8_t, 64> fromColumns;
            std::array<int8_t, 64> coded;
            expected.fill(11);
            fromRaster.fill(22);
            fromColumns.fill(33);
            coded.fill(44);
            inverseDctScalar(raster.data(), mode, expected.data());
            inverseDct(raster.data(), mode, fromRaster.data(), level);
            inverseDctColumns(columns.data(), mode, fromColumns.data(), level);
            // The placement's transform, without the short way for a DC alone.
            inverseDctColumnsAvx2Coded(columns.data(), mode, coded.data());
            for (int i = 0; i < 64; ++i) {
                if (fromRaster[i] != expected[i] || fromColumns[i] != expected[i] ||
                    coded[i] != expected[i]) {
                    std::ostringstream text;
                    text << "mode " << mode << ", pixel " << i << ": scalar " << int{expected[i]}
                         << ", from raster " << int{fromRaster[i]} << ", from columns "
                         << int{fromColumns[i]} << ", without the short way " << int{coded[i]}
                         << "; DC " << columns[0];
                    return text.str();
                }
            }
        }
    }
    return "";
}

std::string compareInverseDctHigh(VectorLevel level, const Input& in) {
    const std::vector<Block> blocks = blocksOf(in);
    // The float transform's input stays within what dequantisation makes.
    for (size_t b = 0; b < blocks.size(); b += in.still == nullptr ? 7 : 1) {
        Block columns = blocks[b];
        for (int32_t& c : columns) {
            c = c % 8161;
        }
        for (const int32_t mode : {0, 1}) {
            std::array<float, 64> scalar{};
            std::array<float, 64> vector{};
            inverseDctHigh(columns.data(), mode, scalar.data(), 8, 128.0f, VectorLevel::Scalar);
            inverseDctHigh(columns.data(), mode, vector.data(), 8, 128.0f, level);
            for (int i = 0; i < 64; ++i) {
                if (std::memcmp(&scalar[i], &vector[i], sizeof(float)) != 0) {
                    std::ostringstream text;
                    text << "block " << b << ", mode " << mode << ", value " << i << ": scalar "
                         << scalar[i] << ", vector " << vector[i];
                    return text.str();
                }
            }
        }
    }
    return "";
}

std::string compareChroma411(VectorLevel level, const Input& in) {
    Heap heap;
    test::OutputPlanes planes(heap);
    fillPlanes(in, planes);
    // The decoder's planes, a plane of exactly the picture's width, and one
    // with fewer rows than a 525-line picture.
    struct PlaneSize {
        int32_t rowBytes;
        int32_t rows;
    };
    for (const PlaneSize size : {PlaneSize{736, 576}, PlaneSize{720, 480}, PlaneSize{720, 37}}) {
        for (const RowPlane* source : {planes.set().cb, planes.set().cr}) {
            RowPlane* scalar = createRowPlane(heap, size.rowBytes, size.rows, nullptr);
            RowPlane* vector = createRowPlane(heap, size.rowBytes, size.rows, nullptr);
            if (scalar == nullptr || vector == nullptr) {
                return "no planes";
            }
            for (int32_t r = 0; r < size.rows; ++r) {
                std::memcpy(scalar->rowTable[r], source->rowTable[r], size.rowBytes);
                std::memcpy(vector->rowTable[r], source->rowTable[r], size.rowBytes);
            }
            const ConvStatus scalarStatus = interpolateChroma411Scalar(scalar);
            const ConvStatus vectorStatus = interpolateChroma411(vector, level);
            std::string difference;
            if (scalarStatus != StatusOk || vectorStatus != StatusOk) {
                difference = "a failed interpolation";
            }
            for (int32_t r = 0; r < size.rows && difference.empty(); ++r) {
                if (std::memcmp(scalar->rowTable[r], vector->rowTable[r], size.rowBytes) != 0) {
                    difference = std::to_string(size.rowBytes) + " x " + std::to_string(size.rows) +
                                 ", row " + std::to_string(r);
                }
            }
            destroyRowPlane(heap, scalar);
            destroyRowPlane(heap, vector);
            if (!difference.empty()) {
                return difference;
            }
        }
    }
    return "";
}

// The 4:1:1 chroma block writer that merges rows against the one that
// writes sample by sample: the same plane bytes and status for blocks at
// every kind of place (aligned or not, next to the fold, folded, at the
// plane's last rows and columns, partly or wholly outside), over planes
// whose bytes are all set, so that a byte written that should not be shows.
// The blocks: random pixels, or the fixture's blocks transformed.
std::string compareChromaBlockWriter(VectorLevel, const Input& in) {
    std::vector<std::array<int8_t, 64>> blocks;
    if (in.still != nullptr) {
        for (const ColumnBlock& b : in.still->blocks) {
            Block raster;
            for (int v = 0; v < 8; ++v) {
                for (int h = 0; h < 8; ++h) {
                    raster[8 * v + h] = b.columns[8 * h + v];
                }
            }
            blocks.emplace_back();
            inverseDctScalar(raster.data(), b.dctMode, blocks.back().data());
        }
    }
    std::mt19937 random(in.seed);
    struct PlaneSize {
        int32_t rowBytes;
        int32_t rows;
    };
    for (const PlaneSize size : {PlaneSize{736, 576}, PlaneSize{720, 480}, PlaneSize{723, 20}}) {
        Heap heap;
        RowPlane* merged = createRowPlane(heap, size.rowBytes, size.rows, nullptr);
        RowPlane* scalar = createRowPlane(heap, size.rowBytes, size.rows, nullptr);
        if (merged == nullptr || scalar == nullptr) {
            return "no planes";
        }
        for (int32_t r = 0; r < size.rows; ++r) {
            for (int32_t x = 0; x < size.rowBytes; ++x) {
                merged->rowTable[r][x] = static_cast<uint8_t>(random());
                scalar->rowTable[r][x] = merged->rowTable[r][x];
            }
        }
        const int32_t total = size.rowBytes * size.rows;
        int32_t written = 0;
        std::string difference;
        for (int round = 0; round < 3000 && difference.empty(); ++round) {
            std::array<int8_t, 64> pixels;
            if (blocks.empty()) {
                for (int8_t& p : pixels) {
                    p = static_cast<int8_t>(random());
                }
            } else {
                pixels = blocks[random() % blocks.size()];
            }
            int32_t position = 0;
            switch (round % 4) {
                case 0:  // anywhere, the ends of the plane included
                    position = static_cast<int32_t>(random() % (total + 64)) - 32;
                    break;
                case 1: {  // columns around the fold and the row's end
                    const int32_t row = static_cast<int32_t>(random() % size.rows);
                    position = row * size.rowBytes + 660 + static_cast<int32_t>(random() % 63);
                    break;
                }
                case 2: {  // macroblock places
                    const int32_t row = 8 * static_cast<int32_t>(random() % (size.rows / 8 + 1));
                    position = row * size.rowBytes + 32 * static_cast<int32_t>(random() % 23);
                    break;
                }
                default:  // the last rows
                    position =
                        (size.rows - 8 + static_cast<int32_t>(random() % 3)) * size.rowBytes +
                        static_cast<int32_t>(random() % size.rowBytes);
                    break;
            }
            const ConvStatus a = writeChromaBlock411(merged, position, pixels.data());
            const ConvStatus b = writeChromaBlock411Scalar(scalar, position, pixels.data());
            written += a == StatusOk ? 1 : 0;
            if (a != b) {
                difference = "status at position " + std::to_string(position);
            }
            for (int32_t r = 0; r < size.rows && difference.empty(); ++r) {
                if (std::memcmp(merged->rowTable[r], scalar->rowTable[r], size.rowBytes) != 0) {
                    difference = std::to_string(size.rowBytes) + " x " + std::to_string(size.rows) +
                                 ", position " + std::to_string(position) + ", row " +
                                 std::to_string(r);
                }
            }
        }
        if (difference.empty() && written < 1000) {
            difference = "only " + std::to_string(written) + " blocks written";
        }
        destroyRowPlane(heap, merged);
        destroyRowPlane(heap, scalar);
        if (!difference.empty()) {
            return difference;
        }
    }
    return "";
}

// The coded sizes, and sizes that end inside a 16- or 32-pixel group or a
// 64-bit word of marks.
struct CodedSize {
    int32_t height;
    int32_t width;
};
constexpr CodedSize kDeinterlaceSizes[] = {{576, 720}, {480, 720}, {576, 736}, {575, 719},
                                           {481, 705}, {5, 100},   {300, 65},  {2, 720}};

std::string compareAverageLines(VectorLevel level, const Input& in) {
    Heap heap;
    test::OutputPlanes scalar(heap);
    test::OutputPlanes vector(heap);
    for (const CodedSize& s : kDeinterlaceSizes) {
        fillPlanes(in, scalar);
        vector.copyFrom(scalar);
        averageLinesScalar(scalar.set(), s.height, s.width);
        averageLines(vector.set(), s.height, s.width, level);
        if (scalar.snapshot() != vector.snapshot()) {
            return std::to_string(s.height) + " x " + std::to_string(s.width);
        }
    }
    return "";
}

std::string compareAdaptive(VectorLevel level, const Input& in) {
    Heap heap;
    test::OutputPlanes scalar(heap);
    test::OutputPlanes vector(heap);
    for (const CodedSize& s : kDeinterlaceSizes) {
        for (const int32_t mode : {2, 3}) {
            fillPlanes(in, scalar);
            vector.copyFrom(scalar);
            deinterlaceAdaptiveScalar(heap, scalar.set(), mode, s.height, s.width);
            if (!deinterlaceAdaptiveVector(heap, vector.set(), mode, s.height, s.width, level)) {
                return "the vector path declined " + std::to_string(s.height) + " x " +
                       std::to_string(s.width);
            }
            if (scalar.snapshot() != vector.snapshot()) {
                return "mode " + std::to_string(mode) + ", " + std::to_string(s.height) + " x " +
                       std::to_string(s.width);
            }
        }
    }
    return "";
}

// The band path's kernels against fetchBandRows then resampleBand pixel by
// pixel, for bands all over the planes at the four picture widths and at
// others, odd and even.
std::string compareBands(VectorLevel level, const Input& in) {
    constexpr int32_t kCodedWidth = 720;
    Heap heap;
    test::OutputPlanes planes(heap);
    fillPlanes(in, planes);
    ResamplerCache scalarCache;
    ResamplerCache vectorCache;
    auto taps = std::make_unique<ColumnTaps>();
    std::vector<uint8_t> source(kBandBufferBytes);
    std::vector<uint8_t> work(columnBandBytes(kCodedWidth));
    std::mt19937 random(in.seed);
    std::string difference;
    for (const int32_t width : {640, 768, 852, 1024, 8, 100, 360, 719, 720, 721, 999}) {
        const float ratio = static_cast<float>(static_cast<double>(kCodedWidth) / width);
        if (prepareColumnTaps(vectorCache, heap, ratio, width, kCodedWidth, taps.get()) !=
                StatusOk ||
            taps->width != width) {
            difference = "no taps for width " + std::to_string(width);
            break;
        }
        const int32_t stride = roundUpProduct(width, 3, 4);
        std::vector<uint8_t> expected(static_cast<size_t>(stride) * kBandRows, 0);
        std::vector<uint8_t> actual(expected.size(), 0);
        const BandImage sourceBand{source.data(), kBandRows, kCodedWidth, 3 * kCodedWidth, 3};
        const BandImage outputBand{expected.data(), kBandRows, width, stride, 3};
        for (int32_t band = 0; band < 6 && difference.empty(); ++band) {
            const int32_t firstRow = static_cast<int32_t>(random() % (kPlaneRows - 7));
            if (fetchBandRows(planes.set(), source.data(), firstRow, kPlaneRows, kCodedWidth,
                              kBandRows, 3) != kBandRows ||
                resampleBand(scalarCache, heap, sourceBand, outputBand, ratio) != StatusOk ||
                !resamplePlanesBand(
                    planes.set(), firstRow, kPlaneRows, kCodedWidth, *taps, work.data(),
                    actual.data(), stride,
                    level == VectorLevel::Sse2 ? BandLanes::Sse2 : BandLanes::Widest)) {
                difference = "a band not made";
            } else if (actual != expected) {
                difference =
                    "width " + std::to_string(width) + ", first row " + std::to_string(firstRow);
            }
        }
        if (!difference.empty()) {
            break;
        }
    }
    scalarCache.release();
    vectorCache.release();
    return difference;
}

// The float planes of the input: the fixture's, or noise over the ranges
// the planes take.
void fillHighPlanes(const Input& in, HighPlanes& planes) {
    if (in.still != nullptr) {
        const HighPlanes& from = in.still->high;
        for (auto [to, source] :
             {std::pair{&planes.luma, &from.luma}, std::pair{&planes.cb, &from.cb},
              std::pair{&planes.cr, &from.cr}}) {
            for (int32_t y = 0; y < to->height; ++y) {
                std::memcpy(to->row(y), source->row(y), sizeof(float) * to->width);
            }
        }
        return;
    }
    uint32_t seed = in.seed;
    for (FloatPlane* plane : {&planes.luma, &planes.cb, &planes.cr}) {
        for (int32_t y = 0; y < plane->height; ++y) {
            for (int32_t x = 0; x < plane->width; ++x) {
                seed = seed * 1103515245u + 12345u;
                const float v = static_cast<float>((seed >> 8) % 20000) / 100.0f;
                plane->row(y)[x] = plane == &planes.luma ? 16 + v : v - 100;
            }
        }
    }
}

std::string compareTranspose(VectorLevel level, const Input& in) {
    Heap heap;
    HighPlanes planes;
    if (createHighPlanes(heap, systemOf(in), &planes) != StatusOk) {
        return "no planes";
    }
    fillHighPlanes(in, planes);
    std::string difference;
    // Widths with and without a remainder past the eight columns a vector
    // takes.
    for (const FloatPlane* plane : {&planes.luma, &planes.cb}) {
        for (int32_t width : {8, plane->width / 2, plane->width - 1, plane->width}) {
            for (int32_t y = 0; y + 8 <= plane->height && difference.empty(); y += 72) {
                const float* rows[8];
                for (int32_t k = 0; k < 8; ++k) {
                    rows[k] = plane->row(y + k);
                }
                std::vector<float> scalar(static_cast<size_t>(width) * 8, -1.0f);
                std::vector<float> vector(scalar.size(), -2.0f);
                transposeIntoBand(rows, width, scalar.data(), VectorLevel::Scalar);
                transposeIntoBand(rows, width, vector.data(), level);
                if (std::memcmp(scalar.data(), vector.data(), sizeof(float) * scalar.size()) != 0) {
                    difference =
                        "width " + std::to_string(width) + ", rows from " + std::to_string(y);
                }
            }
        }
    }
    destroyHighPlanes(heap, planes);
    return difference;
}

// writeHighBand through whole pictures: every setting's tap widths (1, 6
// and 7) and output widths with and without a remainder past eight pixels.
std::string compareHighBands(VectorLevel level, const Input& in) {
    Heap heap;
    HighPlanes planes;
    if (createHighPlanes(heap, systemOf(in), &planes) != StatusOk) {
        return "no planes";
    }
    fillHighPlanes(in, planes);
    std::string difference;
    for (AspectFlag flag : {0, 1}) {
        for (PictureAspect aspect : {PictureAspect::Full, PictureAspect::Itu}) {
            for (PictureSize size : {PictureSize::Square, PictureSize::Native}) {
                for (ChromaSiting siting :
                     {ChromaSiting::Dv, ChromaSiting::Centred, ChromaSiting::FieldCentred}) {
                    HighOptions options;
                    options.aspect = aspect;
                    options.size = size;
                    options.siting = siting;
                    options.lumaGuidedChroma = flag == 0;
                    MemoryPictureSink scalar;
                    MemoryPictureSink vector;
                    if (writeHighPicture(planes, flag, options, heap, scalar,
                                         VectorLevel::Scalar) != StatusOk ||
                        writeHighPicture(planes, flag, options, heap, vector, level) != StatusOk) {
                        return "a picture not made";
                    }
                    uint8_t* a = scalar.take();
                    uint8_t* b = vector.take();
                    const size_t bytes = static_cast<size_t>(3) * scalar.width() * scalar.height();
                    if (difference.empty() &&
                        (scalar.width() != vector.width() || std::memcmp(a, b, bytes) != 0)) {
                        difference = "aspect flag " + std::to_string(flag) + ", width " +
                                     std::to_string(scalar.width()) + ", siting " +
                                     std::to_string(static_cast<int>(siting));
                    }
                    std::free(a);
                    std::free(b);
                }
            }
        }
    }
    destroyHighPlanes(heap, planes);
    return difference;
}

// The siting measure of whole frames: the fixture's float planes (or
// noise, every column an edge somewhere) measured at both levels must give
// the same sums to the bit.
std::string compareSitingEvidence(VectorLevel level, const Input& in) {
    Heap heap;
    HighPlanes planes;
    if (createHighPlanes(heap, systemOf(in), &planes) != StatusOk) {
        return "no planes";
    }
    fillHighPlanes(in, planes);
    SitingEvidence scalar;
    SitingEvidence vector;
    std::string difference;
    if (gatherSitingEvidence(heap, planes, scalar, VectorLevel::Scalar) != StatusOk ||
        gatherSitingEvidence(heap, planes, vector, level) != StatusOk) {
        difference = "not measured";
    } else if (std::memcmp(scalar.correlation, vector.correlation, sizeof scalar.correlation) !=
                   0 ||
               scalar.detailedAreas != vector.detailedAreas ||
               scalar.combedAreas != vector.combedAreas) {
        difference = "other sums";
    }
    destroyHighPlanes(heap, planes);
    return difference;
}

// The frame and two neighbours made from it: the input's planes moved by
// (3, 1) and (-2, -1) samples, with a ripple of a level or two, so that
// blocks match at many vectors and the weights run from none to all.
struct AroundInput {
    Heap heap;
    HighPlanes planes[3];
    bool ready = true;
    explicit AroundInput(const Input& in) {
        for (HighPlanes& p : planes) {
            ready = ready && createHighPlanes(heap, systemOf(in), &p) == StatusOk;
        }
        if (!ready) {
            return;
        }
        fillHighPlanes(in, planes[0]);
        const int32_t shifts[2][2] = {{3, 1}, {-2, -1}};
        for (int32_t k = 0; k < 2; ++k) {
            for (auto [to, from] : {std::pair{&planes[k + 1].luma, &planes[0].luma},
                                    std::pair{&planes[k + 1].cb, &planes[0].cb},
                                    std::pair{&planes[k + 1].cr, &planes[0].cr}}) {
                for (int32_t y = 0; y < to->height; ++y) {
                    const int32_t sy = std::clamp(y - shifts[k][1], 0, to->height - 1);
                    for (int32_t x = 0; x < to->width; ++x) {
                        const int32_t sx = std::clamp(x - shifts[k][0], 0, to->width - 1);
                        to->row(y)[x] =
                            from->row(sy)[sx] + 1.5f * std::sin(0.37f * x + 0.9f * y + k);
                    }
                }
            }
        }
    }
    ~AroundInput() {
        for (HighPlanes& p : planes) {
            destroyHighPlanes(heap, p);
        }
    }
};

// blockDifferenceAvx2 through the motion found with it: every vector and
// weight of both fields to both neighbours.
std::string compareFieldMotion(VectorLevel level, const Input& in) {
    AroundInput around(in);
    if (!around.ready) {
        return "no planes";
    }
    FieldMotion scalar;
    FieldMotion vector;
    const HighNeighbours neighbours{&around.planes[1], &around.planes[2]};
    if (findFieldMotion(around.heap, around.planes[0], neighbours, 3, VectorLevel::Scalar,
                        &scalar) != StatusOk ||
        findFieldMotion(around.heap, around.planes[0], neighbours, 3, level, &vector) != StatusOk) {
        return "no motion";
    }
    std::string difference;
    for (int32_t parity = 0; parity < 2 && difference.empty(); ++parity) {
        for (int32_t k = 0; k < 2 && difference.empty(); ++k) {
            const BlockMotion& a = scalar.motion[parity][k];
            const BlockMotion& b = vector.motion[parity][k];
            for (int32_t i = 0; i < a.across * a.down && difference.empty(); ++i) {
                if (a.vectors[i].hx != b.vectors[i].hx || a.vectors[i].hy != b.vectors[i].hy ||
                    a.weights[i] != b.weights[i]) {
                    difference = "field " + std::to_string(parity) + ", neighbour " +
                                 std::to_string(k) + ", block " + std::to_string(i);
                }
            }
        }
    }
    releaseFieldMotion(around.heap, scalar);
    releaseFieldMotion(around.heap, vector);
    return difference;
}

// weighLumaRowAvx2 through the averaging: every plane of the frame averaged
// with its neighbours.
std::string compareFramesAround(VectorLevel level, const Input& in) {
    AroundInput scalar(in);
    AroundInput vector(in);
    if (!scalar.ready || !vector.ready) {
        return "no planes";
    }
    if (averageFramesAround(scalar.heap, scalar.planes[0], {&scalar.planes[1], &scalar.planes[2]},
                            nullptr, nullptr, VectorLevel::Scalar) != StatusOk ||
        averageFramesAround(vector.heap, vector.planes[0], {&vector.planes[1], &vector.planes[2]},
                            nullptr, nullptr, level) != StatusOk) {
        return "not averaged";
    }
    for (auto [a, b] : {std::pair{&scalar.planes[0].luma, &vector.planes[0].luma},
                        std::pair{&scalar.planes[0].cb, &vector.planes[0].cb},
                        std::pair{&scalar.planes[0].cr, &vector.planes[0].cr}}) {
        for (int32_t y = 0; y < a->height; ++y) {
            if (std::memcmp(a->row(y), b->row(y), sizeof(float) * a->width) != 0) {
                return "row " + std::to_string(y) + " of a " + std::to_string(a->width) +
                       "-sample plane";
            }
        }
    }
    return "";
}

struct Kernel {
    const char* name;  // the vector path
    const char* twin;  // the scalar function it must equal
    std::vector<VectorLevel> levels;
    std::string (*compare)(VectorLevel level, const Input& in);
};

const Kernel kKernels[] = {
    {"inverseDct, inverseDctColumns, inverseDctColumnsAvx2Coded",
     "inverseDctScalar",
     {VectorLevel::Avx2},
     compareInverseDct},
    {"inverseDctHigh",
     "inverseDctHigh at VectorLevel::Scalar",
     {VectorLevel::Avx2},
     compareInverseDctHigh},
    {"interpolateChroma411",
     "interpolateChroma411Scalar",
     {VectorLevel::Sse2, VectorLevel::Avx2},
     compareChroma411},
    {"writeChromaBlock411 (rows merged 32 bytes at a time)",
     "writeChromaBlock411Scalar",
     {VectorLevel::Sse2},
     compareChromaBlockWriter},
    {"averageLines (averageLinesVector)",
     "averageLinesScalar",
     {VectorLevel::Sse2, VectorLevel::Avx2},
     compareAverageLines},
    {"deinterlaceAdaptiveVector",
     "deinterlaceAdaptiveScalar",
     {VectorLevel::Sse2, VectorLevel::Avx2},
     compareAdaptive},
    {"resamplePlanesBand (SSE2 lanes, AVX2 as the widest)",
     "fetchBandRows then resampleBand",
     {VectorLevel::Sse2, VectorLevel::Avx2},
     compareBands},
    {"transposeIntoBand",
     "transposeIntoBand at VectorLevel::Scalar",
     {VectorLevel::Avx2},
     compareTranspose},
    {"writeHighBand (through writeHighPicture)",
     "writeHighBand at VectorLevel::Scalar",
     {VectorLevel::Avx2},
     compareHighBands},
    {"gatherSitingEvidence (correlateSitingsAvx2)",
     "gatherSitingEvidence at VectorLevel::Scalar",
     {VectorLevel::Avx2},
     compareSitingEvidence},
    {"blockDifferenceAvx2 (through findFieldMotion)",
     "blockDifference at VectorLevel::Scalar",
     {VectorLevel::Avx2},
     compareFieldMotion},
    {"weighLumaRowAvx2 (through averageFramesAround)",
     "weighRow",
     {VectorLevel::Avx2},
     compareFramesAround},
};

const char* const kInputs[] = {"random", "photo625", "photo525w", "pan625f3", "dv525"};

class KernelInventory
    : public testing::TestWithParam<std::tuple<size_t, VectorLevel, const char*>> {};

TEST_P(KernelInventory, EqualsItsScalarTwin) {
    const auto& [index, level, inputName] = GetParam();
    const Kernel& kernel = kKernels[index];
    if (usableVectorLevel(level) != level) {
        GTEST_SKIP() << levelName(level) << " does not run here";
    }
    std::unique_ptr<Still> still;
    const bool random = std::string(inputName) == "random";
    if (!random) {
        still = std::make_unique<Still>(inputName);
        ASSERT_TRUE(still->ready) << inputName << " not decoded";
        ASSERT_FALSE(still->blocks.empty());
    }
    const Input in{inputName, 1983u + static_cast<uint32_t>(index), still.get()};
    EXPECT_EQ(kernel.compare(level, in), "")
        << kernel.name << " at " << levelName(level) << " differs from " << kernel.twin << " on "
        << inputName << " input";
}

std::vector<std::tuple<size_t, VectorLevel, const char*>> inventoryCases() {
    std::vector<std::tuple<size_t, VectorLevel, const char*>> cases;
    for (size_t k = 0; k < std::size(kKernels); ++k) {
        for (VectorLevel level : kKernels[k].levels) {
            for (const char* input : kInputs) {
                cases.emplace_back(k, level, input);
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelInventory, testing::ValuesIn(inventoryCases()),
                         [](const auto& info) {
                             std::string name = kKernels[std::get<0>(info.param)].name;
                             name = name.substr(0, name.find_first_of(" ,"));
                             return name + "_" + levelName(std::get<1>(info.param)) + "_" +
                                    std::get<2>(info.param);
                         });

// Blocks whose only coefficient is the DC take a short way; its 16-bit wrap
// and final clamp must be those of the full transform.
TEST(KernelInventoryEdges, InverseDctOfADcAloneAtEveryDc) {
    if (usableVectorLevel(VectorLevel::Avx2) != VectorLevel::Avx2) {
        GTEST_SKIP() << "no AVX2 here: inverseDct is the scalar transform itself";
    }
    std::vector<Block> blocks;
    for (int32_t dc = -2048; dc <= 2048; ++dc) {
        Block b{};
        b[0] = dc;
        blocks.push_back(b);
    }
    for (const int32_t dc :
         {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 511, 512, -513,
          1 << 26, -(1 << 26) - 1}) {
        Block b{};
        b[0] = dc;
        blocks.push_back(b);
    }
    // A single AC coefficient, anywhere, leaves the short way.
    for (int i = 1; i < 64; ++i) {
        Block b{};
        b[0] = 100;
        b[i] = 1;
        blocks.push_back(b);
    }
    for (const Block& columns : blocks) {
        Block raster;
        for (int v = 0; v < 8; ++v) {
            for (int h = 0; h < 8; ++h) {
                raster[8 * v + h] = columns[8 * h + v];
            }
        }
        for (const int32_t mode : {0, 1}) {
            std::array<int8_t, 64> expected;
            std::array<int8_t, 64> fromRaster;
            std::array<int8_t, 64> fromColumns;
            std::array<int8_t, 64> coded;
            inverseDctScalar(raster.data(), mode, expected.data());
            inverseDct(raster.data(), mode, fromRaster.data(), VectorLevel::Avx2);
            inverseDctColumns(columns.data(), mode, fromColumns.data(), VectorLevel::Avx2);
            inverseDctColumnsAvx2Coded(columns.data(), mode, coded.data());
            ASSERT_EQ(fromRaster, expected) << "DC " << columns[0] << ", mode " << mode;
            ASSERT_EQ(fromColumns, expected) << "DC " << columns[0] << ", mode " << mode;
            ASSERT_EQ(coded, expected) << "DC " << columns[0] << ", mode " << mode;
        }
    }
}

}  // namespace
}  // namespace zeb
