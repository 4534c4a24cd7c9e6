#include "bitstream/segments.h"

#include "bitstream/block_headers.h"
#include "bitstream/dequantise.h"
#include "bitstream/vlc.h"
#include "front/containers.h"
#include "front/decoder_context.h"
#include "reconstruct/placement.h"

namespace zeb {
namespace {

constexpr int32_t kEntriesPerSequence = kSegmentsPerSequence * kMacroblocksPerSegment;
// A sequence buffer starts with 2 subcode and 3 VAUX blocks; then every 16th
// block is an audio block, preceding 15 video blocks.
constexpr int32_t kFirstVideoOffset = 480;
// Data bytes of a video DIF block after its ID and QNO byte, in 16-bit units.
constexpr int32_t kDataUnits = (kDifBlockBytes - 4) / 2;
// bitPos is an 8-bit field, so an area holds at most 7 units (112 bits).
constexpr int32_t kMaxAreaWords = 7;

int32_t difBlockOffset(int32_t segment, int32_t position) {
    return kFirstVideoOffset + kDifBlockBytes * (5 * segment + position + segment / 3);
}

// The block areas must fit the 76 data bytes of a DIF block, each at least
// its header unit: anything else would send the bit readers outside it.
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

}  // namespace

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

void parseVideoSegment(const DecoderContext& context, const uint8_t* const* difBlocks,
                       MacroblockCoefficients* segment, BlockBitState* states) {
    const PictureGeometry& geometry = context.geometry;
    const int32_t blocks = geometry.blocksPerMacroblock;
    const int32_t* areaWords = geometry.blockAreaWords;
    initBlockStates(blocks, areaWords, states);
    locateBlockAreas(difBlocks, areaWords, blocks, states);
    readBlockHeaders(states, blocks, difBlocks, segment);
    decodeAcCoefficients(states, areaWords, blocks);
    expandPairs(states, blocks, segment);
}

namespace {

// Runs `decodeSegment` on the five DIF block addresses of every video
// segment of the frame, in stream order, and stops at its first failure.
// Refuses a context whose layout or work buffers the decoder cannot use.
template <class SegmentDecoder>
ConvStatus forEachSegment(DecoderContext& context, SegmentDecoder decodeSegment) {
    const PictureGeometry& geometry = context.geometry;
    if (geometry.sequenceCount <= 0) {
        return StatusOk;
    }
    if (!segmentLayoutSound(geometry) || context.segmentBlockState == nullptr ||
        context.segmentCoefficients == nullptr || context.blockWriter == nullptr) {
        return StatusFailed;
    }
    for (int32_t q = 0; q < geometry.sequenceCount; ++q) {
        for (int32_t s = 0; s < kSegmentsPerSequence; ++s) {
            const uint8_t* const* difBlocks =
                context.difBlockTable + (q * kSegmentsPerSequence + s) * kMacroblocksPerSegment;
            for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
                if (difBlocks[k] == nullptr) {
                    return StatusFailed;  // the table was not built for this sequence
                }
            }
            const ConvStatus status = decodeSegment(difBlocks);
            if (status != StatusOk) {
                return status;
            }
        }
    }
    return StatusOk;
}

}  // namespace

ConvStatus decodeSegments(DecoderContext& context) {
    const int32_t blocks = context.geometry.blocksPerMacroblock;
    const int32_t* areaWords = context.geometry.blockAreaWords;
    BlockBitState* states = context.segmentBlockState;
    MacroblockCoefficients* headers = context.segmentCoefficients;
    // The segment's blocks, ready for the transform.
    ColumnBlock columnBlocks[kBlocksPerSegment];
    return forEachSegment(context, [&](const uint8_t* const* difBlocks) {
        prepareSegment(difBlocks, areaWords, blocks, states, headers);
        decodeAcCoefficients(states, areaWords, blocks);
        dequantiseIntoColumns(states, blocks, headers, columnBlocks);
        return reconstructColumnSegment(context.mapFile, context.planes, blocks,
                                        context.blockWriter, columnBlocks);
    });
}

ConvStatus decodeSegmentsReference(DecoderContext& context) {
    const int32_t blocks = context.geometry.blocksPerMacroblock;
    return forEachSegment(context, [&](const uint8_t* const* difBlocks) {
        parseVideoSegment(context, difBlocks, context.segmentCoefficients,
                          context.segmentBlockState);
        dequantiseSegment(blocks, context.segmentCoefficients);
        applyClassWeights(blocks, context.segmentCoefficients);
        return reconstructSegment(context.mapFile, context.planes, blocks, context.blockWriter,
                                  context.segmentCoefficients);
    });
}

}  // namespace zeb
