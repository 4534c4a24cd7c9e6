/*
 * Examines a raw frame for damage without making a picture. checkRawFrame first gives each
 * macroblock a state, then every segment is decoded guarded by those states, and both results are
 * merged into the caller's damage record. The decoded blocks are discarded; only the verdicts
 * matter.
 */
#include "pipeline/frame_bits.h"

#include <cstring>
#include <vector>

#include "bitstream/guarded_segment.h"
#include "format/containers.h"
#include "format/dif_layout.h"
#include "format/geometry.h"

namespace zeb {

ConvStatus inspectFrameBits(DvSystem system, const uint8_t* bytes, size_t size,
                            FrameDamage* damage) {
    if (damage == nullptr || (system != kSystem525 && system != kSystem625)) {
        return StatusInvalid;
    }
    PictureGeometry geometry{};
    if (fillPictureGeometry(system, 0, &geometry) != StatusOk || !segmentLayoutSound(geometry)) {
        return StatusInvalid;
    }
    const int32_t sequences = system == kSystem625 ? 12 : 10;
    const size_t frameBytes = static_cast<size_t>(sequences) * kRawSequenceBytes;
    // Has to run before the loop, which reads the macroblock states it leaves in damage. It is
    // given the real size, not the padded copy made below.
    checkRawFrame(bytes, size, sequences, damage);
    // A frame cut short is read as zeros past its end.
    std::vector<uint8_t> whole;
    const uint8_t* frame = bytes;
    // A null pointer gives an all-zero frame whatever the size says. Otherwise the copy fits,
    // because this branch is then taken only when size is below frameBytes.
    if (bytes == nullptr || size < frameBytes) {
        whole.assign(frameBytes, 0);
        if (bytes != nullptr) {
            std::memcpy(whole.data(), bytes, size);
        }
        frame = whole.data();
    }
    BlockBitState states[kBlocksPerSegment];
    MacroblockCoefficients headers[kMacroblocksPerSegment];
    std::vector<ColumnBlock> blocks(kBlocksPerSegment);
    SegmentWork work{states, headers};
    for (int32_t q = 0; q < sequences; ++q) {
        for (int32_t s = 0; s < kSegmentsPerSequence; ++s) {
            // Macroblocks are numbered in decoding order through the whole frame: with 27 segments
            // of 5 to a sequence, q = 1 and s = 2 give 135 + 10 = 145.
            const int32_t first = q * kMacroblocksPerSequence + s * kMacroblocksPerSegment;
            const uint8_t* difBlocks[kMacroblocksPerSegment];
            uint8_t damaged[kMacroblocksPerSegment];
            for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
                // The video block number counts within its sequence, so s = 2 and k = 3 ask for
                // block 13; difVideoPlace turns that into a DIF block index, which is scaled to
                // bytes.
                difBlocks[k] = frame + static_cast<size_t>(q) * kRawSequenceBytes +
                               static_cast<size_t>(difVideoPlace(5 * s + k)) * kDifBlockBytes;
                damaged[k] =
                    blockDamaged(static_cast<BlockState>(damage->macroblockState[first + k])) ? 1
                                                                                              : 0;
            }
            SegmentVerdict verdict;
            decodeVideoSegmentGuarded(difBlocks, geometry, work, blocks.data(), damaged,
                                      SharedBitsRule::BeforeFirstDamaged, &verdict);
            for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
                const int32_t m = first + k;
                const auto state = static_cast<BlockState>(damage->macroblockState[m]);
                damage->inconsistentBlocks += verdict.inconsistentBlocks[k];
                // Either source is enough: the state found before decoding or the verdict of the
                // decode. Inconsistent blocks alone do not count as concealment.
                const bool conceal = blockUnusable(state) || verdict.unusable[k] != 0;
                damage->concealedMacroblocks += conceal ? 1 : 0;
                // The two flags are independent, so a macroblock may carry both, one or neither.
                damage->macroblockDecode[m] = static_cast<uint8_t>(
                    (verdict.inconsistentBlocks[k] != 0 ? kMacroblockInconsistent : 0) |
                    (conceal ? kMacroblockConcealed : 0));
            }
        }
    }
    // Damage is not an error here: even a missing or cut frame returns StatusOk, with the findings
    // in the record.
    return StatusOk;
}

}  // namespace zeb
