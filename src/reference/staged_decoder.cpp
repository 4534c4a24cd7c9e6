/*
 * Decodes a frame with each stage as a separate step. For each segment that forEachSegment hands
 * over, decodeSegmentsReference parses headers and codewords into the context's records,
 * dequantises and weights the coefficients in place, then has reconstructSegment turn each block
 * into 64 pixels for the block writer. The next segment overwrites the same records.
 */
#include "reference/staged_decoder.h"

#include "bitstream/vlc.h"
#include "pipeline/frame_decoder.h"
#include "reconstruct/idct.h"
#include "reference/staged_bitstream.h"

namespace zeb {
namespace {

constexpr int32_t kStride = kPlaneRowBytes;

// Scan order to raster order, then the scalar transform, both by the mode.
ConvStatus reconstructBlock(const CoefficientBlock& block, int8_t* pixels) {
    int32_t raster[64];
    const ConvStatus status = inverseZigzag(block.coef, block.dctMode, raster);
    // On failure pixels stays unset, and reconstructSegment returns before the writer could see
    // it.
    if (status == StatusOk) {
        inverseDctScalar(raster, block.dctMode, pixels);
    }
    return status;
}

}  // namespace

void parseVideoSegment(const PictureGeometry& geometry, const uint8_t* const* difBlocks,
                       MacroblockCoefficients* segment, BlockBitState* states) {
    const int32_t blocks = geometry.blocksPerMacroblock;
    const int32_t* areaWords = geometry.blockAreaWords;
    initBlockStates(blocks, areaWords, states);
    locateBlockAreas(difBlocks, areaWords, blocks, states);
    readBlockHeaders(states, blocks, difBlocks, segment);
    decodeAcCoefficients(states, areaWords, blocks);
    // Pairs are expanded only after all passes, since a spill pass may still add pairs to an
    // unfinished block.
    expandPairs(states, blocks, segment);
}

ConvStatus reconstructSegment(const int32_t* positions, PlaneSet& planes,
                              int32_t blocksPerMacroblock, BlockWriter writer,
                              const MacroblockCoefficients* segment) {
    // More than kBlocksPerMacroblock blocks would read into the next macroblock's positions.
    if (writer == nullptr || segment == nullptr || positions == nullptr ||
        blocksPerMacroblock < 4 || blocksPerMacroblock > kBlocksPerMacroblock) {
        return StatusInvalid;
    }
    for (int32_t m = 0; m < kMacroblocksPerSegment; ++m) {
        const MacroblockCoefficients& macroblock = segment[m];
        for (int32_t b = 0; b < blocksPerMacroblock; ++b) {
            int8_t pixels[64];
            ConvStatus status = reconstructBlock(macroblock.blocks[b], pixels);
            if (status == StatusOk) {
                // positions keeps kBlocksPerMacroblock entries per macroblock even when fewer
                // blocks are used: with 6 entries, block 1 of macroblock 2 is at index 13.
                status =
                    writer(planes, b, kStride, pixels, positions[m * kBlocksPerMacroblock + b]);
            }
            // Blocks written before the failure stay in the planes.
            if (status != StatusOk) {
                return status;
            }
        }
    }
    return StatusOk;
}

ConvStatus decodeSegmentsReference(DecoderContext& context) {
    const int32_t blocks = context.geometry.blocksPerMacroblock;
    return forEachSegment(context, [&](const uint8_t* const* difBlocks, const int32_t* positions) {
        parseVideoSegment(context.geometry, difBlocks, context.segmentCoefficients,
                          context.segmentBlockState);
        dequantiseSegment(blocks, context.segmentCoefficients);
        applyClassWeights(blocks, context.segmentCoefficients);
        return reconstructSegment(positions, context.planes, blocks, context.blockWriter,
                                  context.segmentCoefficients);
    });
}

}  // namespace zeb
