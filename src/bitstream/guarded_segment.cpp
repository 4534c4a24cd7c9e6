/*
 * Decodes the AC coefficients of one video segment of five macroblocks and keeps damage in one
 * macroblock from spreading through the bits they share. A segment with no marked macroblock is
 * tried on the folded decoder first, then decoded pass by pass with full sharing if that does not
 * settle it. Marked or inconsistent macroblocks lead to another decode, in which the caller's rule
 * picks who takes part in pass 3. Each decode starts from prepareSegment, because the passes use
 * up the bit states held in the caller's work records. The last pass-by-pass decode is the one
 * dequantised.
 */
#include "bitstream/guarded_segment.h"

#include <cstring>

#include "bitstream/block_headers.h"
#include "bitstream/dequantise.h"
#include "bitstream/vlc_columns.h"
#include "bitstream/vlc_fallback.h"
#include "bitstream/vlc_passes.h"
#include "bitstream/vlc_window.h"

namespace zeb {
namespace {

// The AC passes of decodeAcCoefficients, with pass 3 kept to the
// macroblocks `sharing` marks (as donors and as receivers).
void decodeSharing(BlockBitState* states, const int32_t* blockAreaWords,
                   int32_t blocksPerMacroblock, const uint8_t* sharing) {
    const int32_t blocks = visitedBlocks(blocksPerMacroblock);
    uint8_t pass3Allowed[kMacroblocksPerSegment] = {1, 1, 1, 1, 1};
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < blocks; ++b) {
            const BlockBitState& block = stateOf(states, k, b);
            // A missing DIF block leaves a null area, so the pointer is tested before its first
            // unit is read.
            if (block.area != nullptr && loadUnit(block.area, 0) == kMinDcEobWord) {
                pass3Allowed[k] = 0;  // as decodeAcCoefficients: no continuation
            }
        }
    }
    const bool sound = readOwnAreas(states, blockAreaWords, blocksPerMacroblock, pass3Allowed);
    // streamable is asked only when readOwnAreas returned false. The answer also picks the variant
    // of pass 3 below, so both passes treat the states the same way.
    const bool fast = sound || streamable(states);
    if (fast) {
        streamWithinMacroblock(states, pass3Allowed);
    } else {
        spillWithinMacroblockByDonor(states, pass3Allowed);
    }
    // This must come after pass 2, where blocks still pass spare bits on within their own
    // macroblock; clearing hasBits earlier would take those away too.
    bool anyShares = false;
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        if (sharing[k] != 0) {
            anyShares = true;
            continue;
        }
        pass3Allowed[k] = 0;
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            stateOf(states, k, b).hasBits = 0;  // its spare bits join no string
        }
    }
    if (!anyShares) {
        return;
    }
    if (fast) {
        streamWithinSegment(states, pass3Allowed);
    } else {
        spillWithinSegmentByDonor(states, pass3Allowed);
    }
}

// Coefficients a block's pairs reach, the DC included.
int32_t coefficientsReached(const BlockBitState& state) {
    // Starts at 1 for the DC. Pairs with runs 5 and 0 then reach 1 + 6 + 1 = 8 coefficients.
    int32_t reached = 1;
    for (int32_t i = 0; i < storedPairs(state); ++i) {
        reached += state.runs[i] + 1;
    }
    return reached;
}

// True when the pairs cannot fit a block: 63 pairs of run 0 reach exactly 64 coefficients and
// pass, while a 64th would need 65.
bool overruns(const BlockBitState& state) {
    return state.pairCount >= kMaxPairs || coefficientsReached(state) > 64;
}

bool allFinished(const BlockBitState* states, int32_t count) {
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        for (int32_t b = 0; b < count; ++b) {
            if (states[k * kBlocksPerMacroblock + b].unfinished != 0) {
                return false;
            }
        }
    }
    return true;
}

// Sets the records up afresh and runs the passes, so nothing from an earlier decode of the same
// segment carries over into this one.
void decodeOnce(const uint8_t* const* difBlocks, const PictureGeometry& geometry, SegmentWork& work,
                const uint8_t* sharing) {
    prepareSegment(difBlocks, geometry.blockAreaWords, geometry.blocksPerMacroblock, work.states,
                   work.headers);
    decodeSharing(work.states, geometry.blockAreaWords, geometry.blocksPerMacroblock, sharing);
}

}  // namespace

// A null `damaged` marks no macroblock, and a null `verdict` is simply not filled. Inconsistent
// blocks are counted only when no macroblock came marked, since the check needs a decode with full
// sharing.
void decodeVideoSegmentGuarded(const uint8_t* const* difBlocks, const PictureGeometry& geometry,
                               SegmentWork& work, ColumnBlock* blocks, const uint8_t* damaged,
                               SharedBitsRule rule, SegmentVerdict* verdict) {
    SegmentVerdict found{};
    const int32_t count = visitedBlocks(geometry.blocksPerMacroblock);
    uint8_t bad[kMacroblocksPerSegment] = {};
    bool anyBad = false;
    for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
        bad[k] = damaged != nullptr && damaged[k] != 0 ? 1 : 0;
        anyBad = anyBad || bad[k] != 0;
    }
    if (!anyBad) {
        // A sound segment, the common case: the folded decode gives its
        // blocks when it takes the segment and every block reached its end
        // of block (none can overrun there), which is all the check below
        // would find.
        prepareSegment(difBlocks, geometry.blockAreaWords, geometry.blocksPerMacroblock,
                       work.states, work.headers);
        if (decodeAcIntoColumns(work.states, work.headers, geometry.blockAreaWords,
                                geometry.blocksPerMacroblock, blocks) &&
            allFinished(work.states, count)) {
            if (verdict != nullptr) {
                *verdict = found;
            }
            return;
        }
        // The folded attempt has already changed the states, so this decode begins again from the
        // headers, with all five macroblocks sharing.
        const uint8_t all[kMacroblocksPerSegment] = {1, 1, 1, 1, 1};
        decodeOnce(difBlocks, geometry, work, all);
        for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
            for (int32_t b = 0; b < count; ++b) {
                const BlockBitState& state = stateOf(work.states, k, b);
                if (overruns(state) || state.unfinished != 0) {
                    ++found.inconsistentBlocks[k];
                    bad[k] = 1;
                    anyBad = true;
                }
            }
        }
    }
    if (anyBad) {
        uint8_t sharing[kMacroblocksPerSegment] = {};
        bool before = true;
        for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
            // Once false, this stays false. With only macroblock 2 bad, BeforeFirstDamaged shares
            // 1 1 0 0 0 and WithoutDamaged shares 1 1 0 1 1.
            before = before && bad[k] == 0;
            switch (rule) {
                case SharedBitsRule::All:
                    sharing[k] = 1;
                    break;
                case SharedBitsRule::BeforeFirstDamaged:
                    sharing[k] = before ? 1 : 0;
                    break;
                case SharedBitsRule::WithoutDamaged:
                    sharing[k] = bad[k] == 0 ? 1 : 0;
                    break;
                case SharedBitsRule::Nothing:
                    break;
            }
        }
        decodeOnce(difBlocks, geometry, work, sharing);
        // Passes 1 and 2 of a macroblock read its own DIF block only: a
        // block they leave past its 64 coefficients is garbled there.
        for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
            for (int32_t b = 0; b < count; ++b) {
                // Unfinished blocks are not flagged here: with sharing cut, the rest of their
                // codewords may lie in a macroblock that was left out.
                if (overruns(stateOf(work.states, k, b))) {
                    found.unusable[k] = 1;
                }
            }
        }
    }
    // Overrunning blocks are converted too; dequantisation stops at the pair that would pass
    // coefficient 63 and keeps those before it.
    dequantiseIntoColumns(work.states, geometry.blocksPerMacroblock, work.headers, blocks);
    if (verdict != nullptr) {
        *verdict = found;
    }
}

}  // namespace zeb
