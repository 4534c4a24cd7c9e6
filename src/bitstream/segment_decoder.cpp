#include "bitstream/segment_decoder.h"

#include "bitstream/block_headers.h"
#include "bitstream/dequantise.h"
#include "bitstream/vlc.h"
#include "bitstream/vlc_columns.h"
#include "format/containers.h"

namespace zeb {
namespace {

constexpr int32_t kEntriesPerSequence = kSegmentsPerSequence * kMacroblocksPerSegment;
// A sequence buffer starts with 2 subcode and 3 VAUX blocks; then every 16th
// block is an audio block, preceding 15 video blocks.
constexpr int32_t kFirstVideoOffset = 480;
// Data bytes of a video DIF block after its ID and QNO byte, in 16-bit units.
constexpr int32_t kDataUnits = (kDifBlockBytes - kMacroblockDataOffset) / 2;
// bitPos is an 8-bit field, so an area holds at most 7 units (112 bits).
constexpr int32_t kMaxAreaWords = 7;

int32_t difBlockOffset(int32_t segment, int32_t position) {
    return kFirstVideoOffset + kDifBlockBytes * (5 * segment + position + segment / 3);
}

}  // namespace

bool segmentLayoutSound(const PictureGeometry& geometry) {
    if (geometry.sequenceCount > kMaxSequences || geometry.blocksPerMacroblock < 1 ||
        geometry.blocksPerMacroblock > kBlocksPerMacroblock) {
        return false;
    }
    int32_t units = 0;
    for (int32_t b = 0; b < geometry.blocksPerMacroblock; ++b) {
        const int32_t words = geometry.blockAreaWords[b];
        if (words < 1 || words > kMaxAreaWords) {
            return false;
        }
        units += words;
    }
    return units <= kDataUnits;
}

void buildDifBlockTable(int32_t sequenceCount, const FrameStore* store,
                        const uint8_t** difBlockTable) {
    if (sequenceCount <= 0 || store == nullptr || difBlockTable == nullptr) {
        return;
    }
    const int32_t count = sequenceCount > kMaxSequences ? kMaxSequences : sequenceCount;
    for (int32_t q = 0; q < count; ++q) {
        const uint8_t* sequence = store->sequences[q];
        const uint8_t** entry = difBlockTable + q * kEntriesPerSequence;
        for (int32_t s = 0; s < kSegmentsPerSequence; ++s) {
            for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
                *entry++ = sequence != nullptr ? sequence + difBlockOffset(s, k) : nullptr;
            }
        }
    }
}

void decodeVideoSegment(const uint8_t* const* difBlocks, const PictureGeometry& geometry,
                        SegmentWork& work, ColumnBlock* blocks) {
    const int32_t count = geometry.blocksPerMacroblock;
    const int32_t* areaWords = geometry.blockAreaWords;
    prepareSegment(difBlocks, areaWords, count, work.states, work.headers);
    if (decodeAcIntoColumns(work.states, work.headers, areaWords, count, blocks)) {
        return;
    }
    // What the folded decode does not take goes in two steps: the pairs of
    // every block, then their coefficients, from fresh records.
    prepareSegment(difBlocks, areaWords, count, work.states, work.headers);
    decodeAcCoefficients(work.states, areaWords, count);
    dequantiseIntoColumns(work.states, count, work.headers, blocks);
}

}  // namespace zeb
