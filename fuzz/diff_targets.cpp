/*
 * Runs one input through several implementations of the same stage and aborts when their results
 * differ. Five entry points cover decoding (single segments or a whole sequence), the inverse DCT,
 * the band output, chroma interpolation and the full conversion by file and in memory. Bytes of
 * the input itself choose the case, such as system, mode and sizes, and input too short for a case
 * is mostly filled up with zeros. The decoder contexts, planes and converters are static and
 * outlive a run, so each run has to reset or overwrite what it uses before results are compared.
 */
#include "diff_targets.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bitstream/block_headers.h"
#include "bitstream/dequantise.h"
#include "bitstream/segment_decoder.h"
#include "bitstream/vlc.h"
#include "bitstream/vlc_fallback.h"
#include "bitstream/vlc_passes.h"
#include "format/bmp_layout.h"
#include "format/containers.h"
#include "output/band_writer.h"
#include "output/deinterlace.h"
#include "pipeline/converter.h"
#include "pipeline/decoder_context.h"
#include "pipeline/frame_decoder.h"
#include "pipeline/picture_sinks.h"
#include "reconstruct/idct.h"
#include "reconstruct/idct_avx2.h"
#include "reconstruct/placement.h"
#include "reference/staged_bitstream.h"
#include "reference/staged_decoder.h"
#include "reference/vlc_reference.h"
#include "target_support.h"

namespace zeb::fuzz {
namespace {

namespace fs = std::filesystem;

// The position in this table is the level number used throughout: it also indexes kLevelNames, the
// first three contexts of each system in DecodeBench and, offset by 2, the planes of diffChroma. A
// change of order must be made in all of them.
constexpr VectorLevel kLevels[3] = {VectorLevel::Avx2, VectorLevel::Sse2, VectorLevel::Scalar};
const char* const kLevelNames[3] = {"AVX2", "SSE2", "scalar"};

// --- The decoder ----------------------------------------------------------

constexpr size_t kDifBytes = 80;
constexpr size_t kSegmentBytes = 5 * kDifBytes;
// Sizes the static input buffer of diffDecode; bytes beyond one sequence's worth of segments are
// ignored.
constexpr int32_t kMaxSegments = kSegmentsPerSequence;

// The area is compared as a pointer, so both records must have been prepared from the same DIF
// blocks in memory; equal bytes at another address count as a difference. Entries of runs and amps
// from storedPairs on are left out, so leftovers there do no harm.
bool sameRecord(const BlockBitState& a, const BlockBitState& b) {
    if (a.area != b.area || a.areaWords != b.areaWords || a.bitPos != b.bitPos ||
        a.hasBits != b.hasBits || a.pairCount != b.pairCount || a.unfinished != b.unfinished ||
        a.partialBits != b.partialBits || a.partialCount != b.partialCount) {
        return false;
    }
    for (int32_t p = 0; p < storedPairs(a); ++p) {
        if (a.runs[p] != b.runs[p] || a.amps[p] != b.amps[p]) {
            return false;
        }
    }
    return true;
}

// Takes in every slot of the segment, also those past the layout's block count, so two
// preparations must leave the unused slots alike too.
bool sameRecords(const BlockBitState* a, const BlockBitState* b) {
    for (int32_t i = 0; i < kBlocksPerSegment; ++i) {
        if (!sameRecord(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// Unlike sameRecords, this looks only at the first `blocks` blocks of each macroblock, and of
// their coefficients only at coef[0], because it is called before any AC coefficient has been
// decoded.
bool sameHeaders(const MacroblockCoefficients* a, const MacroblockCoefficients* b, int32_t blocks) {
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        if (a[k].qno != b[k].qno) {
            return false;
        }
        for (int32_t j = 0; j < blocks; ++j) {
            const CoefficientBlock& x = a[k].blocks[j];
            const CoefficientBlock& y = b[k].blocks[j];
            if (x.classNo != y.classNo || x.dctMode != y.dctMode || x.coef[0] != y.coef[0]) {
                return false;
            }
        }
    }
    return true;
}

// The AC passes codeword by codeword and donor by donor, the path of the
// records the fast passes cannot read, run here on records they can.
void decodeByDonor(BlockBitState* states, const int32_t* areaWords, int32_t blocks) {
    uint8_t pass3Allowed[kMacroblocksPerSegment] = {1, 1, 1, 1, 1};
    // One block that begins with kMinDcEobWord clears the flag of its whole macroblock. The scan
    // finishes for all five macroblocks before the first pass, because every pass below is given
    // the whole array. Blocks without an area are skipped, as loadUnit would read through the null
    // pointer.
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const BlockBitState& block = states[k * kBlocksPerMacroblock + b];
            if (block.area != nullptr && loadUnit(block.area, 0) == kMinDcEobWord) {
                pass3Allowed[k] = 0;
            }
        }
    }
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            BlockBitState& block = states[k * kBlocksPerMacroblock + b];
            if (block.unfinished != 0 && block.hasBits != 0) {
                readOwnAreaBySymbol(block, k, areaWords[b], pass3Allowed);
            }
        }
    }
    // The order of the passes matters: DV offers the space left over in a block first to the other
    // blocks of its macroblock, and only then to the rest of the segment. Swapped, codewords would
    // be continued from the wrong donor.
    spillWithinMacroblockByDonor(states, pass3Allowed);
    spillWithinSegmentByDonor(states, pass3Allowed);
}

// The bitstream of one segment by every path: the fused preparation against
// the staged one, then the fast passes against the reference decoder and
// the donor-by-donor passes.
void compareBitstream(const uint8_t* const* difBlocks, const int32_t* areaWords, int32_t blocks) {
    BlockBitState fused[kBlocksPerSegment];
    BlockBitState staged[kBlocksPerSegment];
    MacroblockCoefficients fusedHeaders[kMacroblocksPerSegment];
    MacroblockCoefficients stagedHeaders[kMacroblocksPerSegment];
    prepareSegment(difBlocks, areaWords, blocks, fused, fusedHeaders);
    initBlockStates(blocks, areaWords, staged);
    locateBlockAreas(difBlocks, areaWords, blocks, staged);
    readBlockHeaders(staged, blocks, difBlocks, stagedHeaders);
    if (!sameRecords(fused, staged) || !sameHeaders(fusedHeaders, stagedHeaders, blocks)) {
        broken("diff_decode", "prepareSegment differs from the staged preparation");
    }
    BlockBitState byDonor[kBlocksPerSegment];
    // Taken before decodeAcCoefficients changes `fused` in place, so that the donor-by-donor
    // passes start from the same prepared records.
    std::memcpy(byDonor, fused, sizeof byDonor);
    decodeAcCoefficients(fused, areaWords, blocks);
    // The staged records were just found equal to the fused ones, so a difference after this call
    // comes from the AC passes and not from the preparation.
    decodeAcCoefficientsReference(staged, areaWords, blocks);
    if (!sameRecords(fused, staged)) {
        broken("diff_decode", "the AC passes differ from the reference decoder");
    }
    decodeByDonor(byDonor, areaWords, blocks);
    if (!sameRecords(fused, byDonor)) {
        broken("diff_decode", "the string passes differ from the donor-by-donor passes");
    }
}

// A sound block layout other than DV's from four input bytes: one to six
// blocks of 1 to 7 units, 38 units at most.
int32_t arbitraryLayout(const uint8_t* bytes, int32_t* areaWords) {
    const uint32_t bits = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
    const int32_t blocks = 1 + static_cast<int32_t>((bits >> 18) % 6);
    int32_t total = 0;
    // Each block takes 3 bits, and the value 7 wraps to 0, so both 0 and 7 give 1 unit while 6
    // gives 7. All six entries are filled, but only the first `blocks` of them count towards the
    // total.
    for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
        areaWords[b] = 1 + static_cast<int32_t>((bits >> (3 * b)) & 7) % 7;
        if (b < blocks) {
            total += areaWords[b];
        }
    }
    // Takes one unit at a time from the blocks in turn, never below 1. Only six blocks can exceed
    // the limit, as five of 7 units make 35. Six blocks of 7 make 42, and the loop leaves 6, 6, 6,
    // 6, 7, 7, which is 38.
    for (int32_t b = 0; total > 38; b = (b + 1) % blocks) {
        if (areaWords[b] > 1) {
            --areaWords[b];
            --total;
        }
    }
    return blocks;
}

// Decoder contexts of both systems, one per vector level and one for the
// reference, and the frame store of the frame runs.
struct DecodeBench {
    Heap heap;
    DecoderContext* contexts[2][4] = {};  // [system][AVX2, SSE2, scalar, reference]
    FrameStore* store = nullptr;

    DecodeBench() {
        const DvSystem systems[2] = {kSystem525, kSystem625};
        for (int32_t i = 0; i < 2; ++i) {
            for (DecoderContext*& context : contexts[i]) {
                if (createDecoderContext(heap, soundMap(systems[i]), systems[i], 0, &context) !=
                    StatusOk) {
                    broken("diff_decode", "no decoder context");
                }
            }
        }
        store = allocFrameStore(heap, nullptr);
        if (store == nullptr) {
            broken("diff_decode", "no frame store");
        }
    }
};

// Segment `j` of the input decoded at map record `record` by every path.
void segmentRun(DecodeBench& bench, bool is625, const uint8_t* input, int32_t j, uint32_t record,
                bool oddLayout, const uint8_t* layoutBytes) {
    DecoderContext* const* contexts = bench.contexts[is625 ? 1 : 0];
    // Context 0 can speak for all four: they are created with the same arguments, and frameRun
    // changes their geometries alike.
    const PictureGeometry& geometry = contexts[0]->geometry;
    const BlockMap& map = soundMap(is625 ? kSystem625 : kSystem525);
    const uint32_t records = static_cast<uint32_t>(map.macroblockCount / kMacroblocksPerSegment);
    const uint8_t* difBlocks[5];
    for (int32_t k = 0; k < 5; ++k) {
        difBlocks[k] = input + kSegmentBytes * static_cast<size_t>(j) + kDifBytes * k;
    }
    // An odd layout goes through the bitstream comparison only. The placement below keeps to the
    // geometry's own layout, which is the one the map's positions are used with.
    if (oddLayout) {
        int32_t areaWords[kBlocksPerMacroblock];
        const int32_t blocks = arbitraryLayout(layoutBytes, areaWords);
        compareBitstream(difBlocks, areaWords, blocks);
    }
    compareBitstream(difBlocks, geometry.blockAreaWords, geometry.blocksPerMacroblock);

    // A map record is the kBlocksPerSegment positions of one segment. The modulo turns any number
    // taken from the input into a record that the map has.
    const int32_t* positions =
        map.blockPositions + static_cast<int32_t>(record % records) * kBlocksPerSegment;
    // decodeVideoSegment gets no level, so the three rounds differ only in placeSegment. Each
    // writes to the planes of its own context, where the results stay side by side for the
    // comparison.
    for (int32_t level = 0; level < 3; ++level) {
        DecoderContext& context = *contexts[level];
        SegmentWork work{context.segmentBlockState, context.segmentCoefficients};
        ColumnBlock blocks[kBlocksPerSegment];
        decodeVideoSegment(difBlocks, geometry, work, blocks);
        if (placeSegment(positions, context.planes, geometry.blocksPerMacroblock,
                         context.blockWriter, blocks, kLevels[level]) != StatusOk) {
            broken("diff_decode", "a segment failed its placement with a sound map");
        }
    }
    DecoderContext& reference = *contexts[3];
    // The staged path parses, dequantises, applies the class weights and reconstructs, each step
    // working on the segmentCoefficients that the one before left in the context. The order is
    // therefore fixed.
    parseVideoSegment(geometry, difBlocks, reference.segmentCoefficients,
                      reference.segmentBlockState);
    dequantiseSegment(geometry.blocksPerMacroblock, reference.segmentCoefficients);
    applyClassWeights(geometry.blocksPerMacroblock, reference.segmentCoefficients);
    if (reconstructSegment(positions, reference.planes, geometry.blocksPerMacroblock,
                           reference.blockWriter, reference.segmentCoefficients) != StatusOk) {
        broken("diff_decode", "the staged reconstruction failed with a sound map");
    }
    // Each macroblock's blocks, luma and chroma, lie within 16 rows and 32
    // columns of its Y0.
    for (int32_t m = 0; m < kMacroblocksPerSegment; ++m) {
        // A position is an offset into a plane whose rows are kPlaneRowBytes (736) long. The
        // quotient is the row and the remainder the column: 11808 = 16 * 736 + 32 gives row 16,
        // column 32.
        const int32_t y0 = positions[m * kBlocksPerMacroblock];
        const PlaneArea area{y0 / kPlaneRowBytes, 16, y0 % kPlaneRowBytes, 32};
        for (int32_t level = 0; level < 3; ++level) {
            if (!planeAreaEqual(contexts[level]->planes, reference.planes, area)) {
                std::fprintf(stderr,
                             "diff_decode: the %s placement differs from the staged "
                             "reference\n",
                             kLevelNames[level]);
                std::abort();
            }
        }
        // Puts all four contexts back to zero where this segment wrote, so the next run does not
        // see its pixels. Only what has just been compared is cleared, and in every context alike,
        // so an overlap with the next macroblock's area hides no difference.
        for (int32_t c = 0; c < 4; ++c) {
            clearPlaneArea(contexts[c]->planes, area);
        }
    }
}

void frameRun(DecodeBench& bench, bool is625, const uint8_t* input, int32_t segments, int32_t q) {
    DecoderContext* const* contexts = bench.contexts[is625 ? 1 : 0];
    const DvSystem system = is625 ? kSystem625 : kSystem525;
    FrameStore* store = bench.store;
    // Sequence 0 of the store: the input's segments over its video blocks.
    uint8_t* sequence = store->sequences[0];
    // The store is shared by all frame runs, so whatever an earlier input left in the sequence is
    // wiped before the new segments go in.
    std::memset(sequence, 0, kSequenceBytes);
    for (int32_t s = 0; s < kSegmentsPerSequence; ++s) {
        // Input with fewer segments than a sequence holds is repeated: with 2 segments, the even
        // places get the first and the odd places the second.
        const uint8_t* segment = input + kSegmentBytes * static_cast<size_t>(s % segments);
        for (int32_t k = 0; k < 5; ++k) {
            std::memcpy(sequence + 480 + kDifBytes * (5 * s + k + s / 3), segment + kDifBytes * k,
                        kDifBytes);
        }
    }
    for (int32_t c = 0; c < 4; ++c) {
        DecoderContext& context = *contexts[c];
        clearPlaneArea(context.planes, kWholePlanes);
        (void)fillPictureGeometry(system, 0, &context.geometry);
        // Only sequence 0 of the store has been filled, and a sequenceCount of 1 keeps the
        // decoders to it. The geometry is rebuilt for each run before these fields are overridden,
        // and the byte q selects the map through mapOfSequence.
        context.geometry.rowOrder = 1;
        context.geometry.sequenceCount = 1;
        context.map = &mapOfSequence(system, q);
    }
    for (int32_t level = 0; level < 3; ++level) {
        contexts[level]->vectorLevel = kLevels[level];
        if (decodeFrame(*contexts[level], store) != StatusOk) {
            broken("diff_decode", "decodeFrame failed with a sound map");
        }
    }
    DecoderContext& reference = *contexts[3];
    // decodeFrame is given the store itself, whereas the reference finds its DIF blocks through
    // this table, so the table must be built from the same store first.
    buildDifBlockTable(1, store, reference.difBlockTable);
    if (decodeSegmentsReference(reference) != StatusOk) {
        broken("diff_decode", "decodeSegmentsReference failed with a sound map");
    }
    // For the 525 system the reference planes still lack the chroma interpolation that
    // decodeFrame's result already includes. Without this step the whole-plane comparison would
    // fail on sound input.
    if (!is625) {
        (void)interpolateChroma411Scalar(reference.planes.cr);
        (void)interpolateChroma411Scalar(reference.planes.cb);
    }
    for (int32_t level = 0; level < 3; ++level) {
        if (!planeAreaEqual(contexts[level]->planes, reference.planes, kWholePlanes)) {
            std::fprintf(stderr,
                         "diff_decode: decodeFrame at the %s level differs from "
                         "decodeSegmentsReference\n",
                         kLevelNames[level]);
            std::abort();
        }
    }
    // segmentRun clears only the small areas it compares and relies on finding everything else at
    // zero, so a frame run has to wipe the planes completely.
    for (int32_t c = 0; c < 4; ++c) {
        clearPlaneArea(contexts[c]->planes, kWholePlanes);
    }
}

// --- Output stages ----------------------------------------------------------

// Everything a band writer hands a sink, in order.
class RecordingSink final : public PictureSink {
  public:
    ConvStatus begin(int32_t width, int32_t height) override {
        put(1, width, height);
        return StatusOk;
    }
    ConvStatus rows(int32_t fileRow, const uint8_t* rows, int32_t stride, int32_t count) override {
        // Folds stride and count into one number, so a stride of 2160 with 8 rows is logged as
        // 2160008. Pairs stay distinct as long as count is below 1000.
        put(2, fileRow, stride * 1000 + count);
        // Whole strides are logged, so if rows carry padding, the paths must agree on those bytes
        // as well.
        log_.insert(log_.end(), rows, rows + static_cast<size_t>(stride) * count);
        return StatusOk;
    }
    ConvStatus end(bool complete) override {
        put(3, complete ? 1 : 0, 0);
        return StatusOk;
    }
    const std::vector<uint8_t>& log() const { return log_; }
    void clear() { log_.clear(); }

  private:
    void put(int32_t what, int32_t a, int32_t b) {
        for (int32_t v : {what, a, b}) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
            log_.insert(log_.end(), bytes, bytes + sizeof v);
        }
    }
    std::vector<uint8_t> log_;
};

// Fills rows 0 .. rows - 1 of a plane from the bytes, repeated.
void fillRows(RowPlane* plane, int32_t rows, const uint8_t* bytes, size_t size, size_t& at) {
    // The read position `at` belongs to the caller and carries over, so the next plane goes on
    // where this one stopped.
    for (int32_t r = 0; r < rows && r < plane->rowCount; ++r) {
        uint8_t* row = plane->rowTable[r];
        size_t filled = 0;
        const auto rowBytes = static_cast<size_t>(plane->rowBytes);
        // Without this case the modulo below would divide by zero.
        if (size == 0) {
            std::memset(row, 0, rowBytes);
            continue;
        }
        while (filled < rowBytes) {
            // Wraps round at the end of the input. With 100 bytes, `at` at 90 and a row of 736,
            // the loop copies 10 bytes, then 100 seven times, then 26, and leaves `at` at 26.
            at %= size;
            const size_t take = size - at < rowBytes - filled ? size - at : rowBytes - filled;
            std::memcpy(row + filled, bytes + at, take);
            filled += take;
            at += take;
        }
    }
}

// Unlike fillRows this does not stop at rowCount, so `rows` must fit both sets, and the source
// rows must be at least as long as the target rows.
void copyRows(const PlaneSet& from, PlaneSet& to, int32_t rows) {
    const RowPlane* sources[3] = {from.luma, from.cb, from.cr};
    RowPlane* targets[3] = {to.luma, to.cb, to.cr};
    for (int32_t p = 0; p < 3; ++p) {
        for (int32_t r = 0; r < rows; ++r) {
            std::memcpy(targets[p]->rowTable[r], sources[p]->rowTable[r],
                        static_cast<size_t>(targets[p]->rowBytes));
        }
    }
}

}  // namespace

int diffDecode(const uint8_t* data, size_t size) {
    static DecodeBench bench;
    static uint8_t input[kSegmentBytes * kMaxSegments];
    const size_t used = size < sizeof input ? size : sizeof input;
    // Only whole segments count, but there is at least one: 1000 bytes make 2 segments and the
    // last 200 are dropped, while 150 bytes make 1 segment that ends in 250 zeros.
    const int32_t segments = used < kSegmentBytes ? 1 : static_cast<int32_t>(used / kSegmentBytes);
    // The buffer is static, so a short input would otherwise be completed with bytes of an earlier
    // run and the result could not be reproduced from the input alone.
    std::memset(input, 0, kSegmentBytes * static_cast<size_t>(segments));
    if (used > 0) {
        std::memcpy(input, data,
                    used < kSegmentBytes * static_cast<size_t>(segments)
                        ? used
                        : kSegmentBytes * static_cast<size_t>(segments));
    }
    const bool is625 = (input[0] & 1) != 0;
    // Bits 1 to 4 must all be zero, so 1 value in 16 of the first byte leads to a frame run.
    const bool frame = ((input[0] >> 1) & 15) == 0;
    if (frame) {
        frameRun(bench, is625, input, segments, input[1]);
    } else {
        // Three bits of the first byte and the whole second byte form a number from 0 to 2047:
        // bytes 0xA2 and 4 give 5 + 32 = 37. These bytes remain part of the segment data too, so
        // the choice of case and the decoded content are tied together.
        const uint32_t record = (input[0] >> 5) | (input[1] << 3);
        const bool oddLayout = (input[kDifBytes] & 3) == 0;
        segmentRun(bench, is625, input, input[2] % segments, record, oddLayout,
                   input + kDifBytes + 1);
    }
    return 0;
}

int diffIdct(const uint8_t* data, size_t size) {
    // Bits 0 and 1 of the selector choose the mode, bits 2 and 3 how coefficients are stored, bits
    // 4 to 6 the scale of one-byte coefficients, and bit 7 clears everything but the DC.
    const uint8_t selector = size > 0 ? data[0] : 0;
    const uint8_t* body = size > 0 ? data + 1 : data;
    const size_t bodySize = size > 0 ? size - 1 : 0;
    const auto byteAt = [&](size_t i) -> uint32_t { return i < bodySize ? body[i] : 0u; };
    // The mode: 8-8, 2-4-8 or any other value (which means 2-4-8).
    int32_t mode = 0;
    switch (selector & 3) {
        case 0:
            mode = 0;
            break;
        case 1:
        case 3:
            mode = 1;
            break;
        default:
            mode = static_cast<int32_t>(byteAt(0) | (byteAt(1) << 8) | (byteAt(2) << 16) |
                                        (byteAt(3) << 24));
            break;
    }
    alignas(32) int32_t columns[64] = {};
    const uint32_t width = (selector >> 2) & 3;
    if (width == 3) {
        // Sparse: up to 8 coefficients of 16 bits at chosen places.
        for (size_t i = 4; i + 2 < bodySize && i < 4 + 3 * 8; i += 3) {
            // A place that is named twice keeps the later value. Triples start at byte 4, behind
            // the four bytes that may hold the mode.
            columns[byteAt(i) & 63] = static_cast<int16_t>(byteAt(i + 1) | (byteAt(i + 2) << 8));
        }
    } else {
        const size_t bytes = width == 0 ? 4 : width == 1 ? 2 : 1;
        for (size_t i = 0; i < 64; ++i) {
            const size_t at = 4 + i * bytes;
            uint32_t v = 0;
            for (size_t b = 0; b < bytes; ++b) {
                v |= byteAt(at + b) << (8 * b);
            }
            // One-byte values are scaled to reach larger magnitudes: -3 with a scale field of 4
            // becomes -48. Multiplying rather than shifting keeps negative values well defined.
            columns[i] = bytes == 4   ? static_cast<int32_t>(v)
                         : bytes == 2 ? static_cast<int16_t>(v)
                                      : static_cast<int8_t>(v) * (1 << ((selector >> 4) & 7));
        }
    }
    const bool dcAlone = (selector >> 7) != 0;
    if (dcAlone) {
        std::memset(columns + 1, 0, sizeof(int32_t) * 63);
    }
    alignas(32) int32_t raster[64];
    for (int v = 0; v < 8; ++v) {
        for (int h = 0; h < 8; ++h) {
            // `columns` holds the block column by column and `raster` row by row, so entry 1 of
            // the first lands in entry 8 of the second. Each transform must get the order it
            // expects for the pixels to match.
            raster[8 * v + h] = columns[8 * h + v];
        }
    }
    int8_t expected[64];
    inverseDctScalar(raster, mode, expected);
    for (int32_t level = 0; level < 3; ++level) {
        alignas(32) int8_t pixels[64];
        inverseDctColumns(columns, mode, pixels, kLevels[level]);
        if (std::memcmp(pixels, expected, 64) != 0) {
            std::fprintf(stderr,
                         "diff_idct: inverseDctColumns at the %s level differs from "
                         "inverseDctScalar (mode %d)\n",
                         kLevelNames[level], mode);
            std::abort();
        }
        inverseDct(raster, mode, pixels, kLevels[level]);
        if (std::memcmp(pixels, expected, 64) != 0) {
            std::fprintf(stderr,
                         "diff_idct: inverseDct at the %s level differs from "
                         "inverseDctScalar (mode %d)\n",
                         kLevelNames[level], mode);
            std::abort();
        }
    }
    // This function takes no level and uses AVX2 directly, so it may be called only on a processor
    // that has it.
    if (processorVectorLevel() == VectorLevel::Avx2) {
        alignas(32) int8_t pixels[64];
        inverseDctColumnsAvx2Coded(columns, mode, pixels);
        if (std::memcmp(pixels, expected, 64) != 0) {
            std::fprintf(stderr,
                         "diff_idct: the placement's AVX2 transform (no short way for a DC "
                         "alone) differs from inverseDctScalar (mode %d)\n",
                         mode);
            std::abort();
        }
    }
    // With every AC coefficient at zero the block is flat, so the one value that dcOnlyPixel works
    // out must equal all 64 pixels of the full transform.
    if (dcAlone) {
        const int8_t value = dcOnlyPixel(columns[0]);
        for (int8_t pixel : expected) {
            if (pixel != value) {
                std::fprintf(stderr, "diff_idct: dcOnlyPixel(%d) = %d, the transform gives %d\n",
                             columns[0], value, pixel);
                std::abort();
            }
        }
    }
    return 0;
}

int diffBands(const uint8_t* data, size_t size) {
    static Heap heap;
    // `master` keeps the prepared input of a run, while `work` is refilled from it before each
    // path.
    static PlaneSet master = createPlanes(heap);
    static PlaneSet work = createPlanes(heap);
    static ResamplerCache caches[3];
    static RecordingSink sinks[3];
    const auto byteAt = [&](size_t i) -> uint32_t { return i < size ? data[i] : 0u; };
    // Bit 0 picks the system, bit 1 is handed to fillPictureGeometry, the bits from 2 up give a
    // mode from -1 to 3, and bit 7 asks for free widths. A shape of 142 means 525 lines, bit 1
    // set, mode 35 % 5 - 1 = -1 and free widths.
    const uint32_t shape = byteAt(0);
    const bool is625 = (shape & 1) != 0;
    PictureGeometry geometry{};
    (void)fillPictureGeometry(is625 ? kSystem625 : kSystem525, (shape >> 1) & 1, &geometry);
    geometry.rowOrder = 1;
    const int32_t mode = static_cast<int32_t>((shape >> 2) % 5) - 1;
    // Rows: one or two whole bands (which the vector paths take) mostly,
    // 1 to 40 rows in 1 run in 8 (the last band of those, when short, is
    // fetched). The whole picture, which costs some 60 of these runs, is
    // left to the whole-file and conversion targets: the bands of a picture
    // differ only in where they start.
    const uint32_t height = byteAt(1);
    const int32_t rows = height < 224 ? kBandRows * (1 + static_cast<int32_t>(height % 2))
                                      : 1 + static_cast<int32_t>(height % 40);
    geometry.codedHeight = rows;
    geometry.outputHeight = rows;
    if ((shape >> 5) >= 4) {
        // Any width pair: the coded width a multiple of 16 or not, up to the
        // planes' 720 columns; the output width up to the widest picture's,
        // mostly narrow (the edges of a row are where the paths differ most).
        const uint32_t coded = byteAt(2) | (byteAt(3) << 8);
        geometry.codedWidth = (coded & 1) != 0 ? 16 * (1 + static_cast<int32_t>(coded / 2 % 45))
                                               : 1 + static_cast<int32_t>(coded / 2 % 720);
        const uint32_t output = byteAt(4) | (byteAt(5) << 8);
        // The top two bits halve the width up to three times: 0xC3FF gives 1023 >> 3 = 127, hence
        // a width of 128, while 0x03FF gives 1024.
        geometry.outputWidth = 1 + static_cast<int32_t>((output % 1024) >> (output >> 14));
    }
    size_t at = 0;
    // The first six bytes are settings. An input with nothing after them gives black-box zero
    // rows, because fillRows is then told the size is 0.
    const uint8_t* pixels = size > 6 ? data + 6 : data;
    const size_t pixelBytes = size > 6 ? size - 6 : 0;
    fillRows(master.luma, rows, pixels, pixelBytes, at);
    fillRows(master.cb, rows, pixels, pixelBytes, at);
    fillRows(master.cr, rows, pixels, pixelBytes, at);

    // The de-interlace comes before the bands and is the same for every
    // path: done once here, as writeBands does it, and the paths compared
    // on its result.
    if (mode == 2 || mode == 3) {
        deinterlaceAdaptive(heap, master, mode, rows, geometry.codedWidth);
    } else if (mode == 1) {
        averageLines(master, rows, geometry.codedWidth);
    }
    const BandPath paths[3] = {BandPath::Vector, BandPath::Sse2, BandPath::FetchAndResample};
    const char* const names[3] = {"Vector", "Sse2", "FetchAndResample"};
    ConvStatus statuses[3];
    for (int32_t p = 0; p < 3; ++p) {
        copyRows(master, work, rows);
        sinks[p].clear();
        const BandSource source{work, geometry, &heap};
        // Every path has a cache and a sink of its own and a fresh copy of the planes, so nothing
        // that one path prepares or alters can reach another and mask a difference.
        statuses[p] = writeBands(source, caches[p], 0, sinks[p], paths[p]);
    }
    for (int32_t p = 1; p < 3; ++p) {
        if (statuses[p] != statuses[0] || sinks[p].log() != sinks[0].log()) {
            std::fprintf(stderr,
                         "diff_bands: BandPath::%s differs from BandPath::%s (%dx%d to %d, "
                         "mode %d: status %d, %d)\n",
                         names[p], names[0], geometry.codedWidth, rows, geometry.outputWidth, mode,
                         statuses[p], statuses[0]);
            std::abort();
        }
    }
    return 0;
}

int diffChroma(const uint8_t* data, size_t size) {
    static Heap heap;
    const auto byteAt = [&](size_t i) -> uint32_t { return i < size ? data[i] : 0u; };
    const uint32_t shape = byteAt(0);
    const int32_t rows = shape == 255 ? kPlaneRows : 1 + static_cast<int32_t>(shape % 24);
    // Rows of 736 bytes, or 700 to 763 now and then.
    const uint32_t width = byteAt(1);
    const int32_t rowBytes = width < 192 ? kPlaneRowBytes : 700 + static_cast<int32_t>(width % 64);
    // Plane 0 holds the input, plane 1 the scalar result and planes 2 to 4 the results of the
    // three levels. The interpolation works in place, hence a copy for each.
    RowPlane* planes[5] = {};
    for (RowPlane*& plane : planes) {
        plane = createRowPlane(heap, rowBytes, rows, nullptr);
        if (plane == nullptr) {
            broken("diff_chroma", "no memory for a plane");
        }
    }
    size_t at = 0;
    fillRows(planes[0], rows, size > 2 ? data + 2 : data, size > 2 ? size - 2 : 0, at);
    for (int32_t p = 1; p < 5; ++p) {
        for (int32_t r = 0; r < rows; ++r) {
            std::memcpy(planes[p]->rowTable[r], planes[0]->rowTable[r],
                        static_cast<size_t>(rowBytes));
        }
    }
    const ConvStatus expected = interpolateChroma411Scalar(planes[1]);
    for (int32_t level = 0; level < 3; ++level) {
        RowPlane* plane = planes[2 + level];
        const ConvStatus status = interpolateChroma411(plane, kLevels[level]);
        // The status has to match as well as the pixels; once `same` is false the row loop stops.
        bool same = status == expected;
        for (int32_t r = 0; same && r < rows; ++r) {
            same = std::memcmp(plane->rowTable[r], planes[1]->rowTable[r],
                               static_cast<size_t>(rowBytes)) == 0;
        }
        if (!same) {
            std::fprintf(stderr,
                         "diff_chroma: interpolateChroma411 at the %s level differs from "
                         "interpolateChroma411Scalar (%d rows of %d bytes)\n",
                         kLevelNames[level], rows, rowBytes);
            std::abort();
        }
    }
    // Row count and row length change from run to run, so the planes cannot be kept like those of
    // diffBands and go back to the static heap here.
    for (RowPlane*& plane : planes) {
        destroyRowPlane(heap, plane);
    }
    return 0;
}

namespace {

// A private folder for the file conversions, removed at exit.
struct ConvertFolder {
    fs::path path;

    ConvertFolder() {
        std::string name = (fs::temp_directory_path() / "zeb-fuzz-convert-XXXXXX").string();
        // mkdtemp replaces the six X characters inside the string itself, so `path` can be set
        // only after the call.
        if (::mkdtemp(name.data()) == nullptr) {
            broken("diff_convert", "no temporary folder");
        }
        path = name;
    }
    ~ConvertFolder() {
        // With an error code remove_all reports a failure instead of throwing, which must not
        // happen in a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Reads four bytes without a bounds check, so the caller must know that they exist. The top byte
// is widened to unsigned first, since shifting a value of 128 or more by 24 would overflow an int.
int32_t readLe32(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                (static_cast<uint32_t>(bytes[at + 3]) << 24));
}

}  // namespace

int diffConvert(const uint8_t* data, size_t size) {
    static ConvertFolder folder;
    // Two converters, so that whatever one keeps between calls cannot influence the other's
    // result.
    static Converter fileConverter(ZEB_MAP_DIR);
    static Converter memoryConverter(ZEB_MAP_DIR);
    // The last byte chooses the mode and is still converted as part of the source. A value of 9
    // gives 9 % 5 - 1 = 3.
    const int32_t mode = size == 0 ? 0 : static_cast<int32_t>(data[size - 1] % 5) - 1;
    const fs::path source = folder.path / "source";
    const fs::path picture = folder.path / "picture.bmp";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush()) {
            broken("diff_convert", "cannot write the source file");
        }
    }
    std::error_code ec;
    // Removes the picture of an earlier run; otherwise the check below would take it for one left
    // by a failed conversion.
    fs::remove(picture, ec);
    const ConvStatus fromFile = convertSource(fileConverter, source.c_str(), picture.c_str(), mode);
    MemoryPictureSink sink;
    const ConvStatus inMemory =
        convertBytes(memoryConverter, data == nullptr ? reinterpret_cast<const uint8_t*>("") : data,
                     size, mode, sink);
    // Stays zero for input shorter than a header, so the tests below never read past the end of
    // the data.
    uint8_t header[kHeaderBytes] = {};
    if (size >= static_cast<size_t>(kHeaderBytes)) {
        std::memcpy(header, data, kHeaderBytes);
    }
    const bool rawFrame = dvfHeaderSystem(header) == 0 && std::memcmp(header, "DC ", 3) != 0 &&
                          rawFrameSystem(data, size) != 0;
    if (rawFrame) {
        return 0;  // only memory conversions take raw frames
    }
    // Only success and failure must agree; the two paths may report different codes for the same
    // bad input.
    if ((fromFile == StatusOk) != (inMemory == StatusOk)) {
        std::fprintf(stderr,
                     "diff_convert: the file conversion gives %d (%s), the memory one %d (%s)\n",
                     fromFile, describeStatus(fromFile), inMemory, describeStatus(inMemory));
        std::abort();
    }
    if (fromFile != StatusOk) {
        if (fs::exists(picture)) {
            broken("diff_convert", "a failed file conversion left a picture");
        }
        return 0;
    }
    uint8_t* pixels = sink.take();
    const std::vector<uint8_t> bmp = readAll(picture);
    int32_t headerBytes = 0;
    int32_t imageBytes = 0;
    int32_t stride = 0;
    const int32_t width = sink.width();
    const int32_t height = sink.height();
    // The order of these terms matters: bmpRowLayout fills in the sizes, the size test uses them,
    // and only then does readLe32 index the bytes. Offsets 18 and 22 are the width and height
    // fields of a BMP header.
    bool same = pixels != nullptr &&
                bmpRowLayout(height, width, &headerBytes, &imageBytes, &stride) == StatusOk &&
                bmp.size() == static_cast<size_t>(headerBytes + imageBytes) &&
                readLe32(bmp, 18) == width && readLe32(bmp, 22) == height;
    // The BMP's rows bottom-up, each padded; memory's top-down, unpadded.
    for (int32_t row = 0; same && row < height; ++row) {
        // Row 0 in memory is the last row of the file: with 480 rows it is file row 479. Only 3 *
        // width bytes are compared, so the padding that ends a file row is ignored.
        const uint8_t* fileRow =
            bmp.data() + headerBytes + static_cast<size_t>(height - 1 - row) * stride;
        same = std::memcmp(fileRow, pixels + static_cast<size_t>(row) * 3 * width,
                           static_cast<size_t>(3 * width)) == 0;
    }
    // The buffer taken from the sink is released here, before broken() or the return, and on the
    // paths where the comparison stopped early.
    std::free(pixels);
    if (!same) {
        broken("diff_convert", "the file and memory conversions give different pictures");
    }
    return 0;
}

}  // namespace zeb::fuzz
