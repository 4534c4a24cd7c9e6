// The decoding of a video segment whose blocks cannot all be trusted: for a
// picture that shows a damaged frame as well as it can, not for the exact
// picture (decodeVideoSegment).
//
// Passes 1 and 2 of the AC decoder stay within one macroblock, that is one
// DIF block; pass 3 reads the spare bits of all five macroblocks of the
// segment as one string. When a deck has put a block of another frame in
// the segment, or a block's bits are garbled, that string is made of bits of
// two pictures (or of none): the spare bits at the damaged macroblock's
// place are not those the encoder wrote, and the bits its own receivers
// took are unknown, so every reading after that point is out of step. The
// guarded decode keeps pass 3 to the bits that still belong together.
#pragma once

#include <cstdint>

#include "bitstream/segment_decoder.h"

namespace zeb {

// What pass 3 may use in a segment with damaged macroblocks.
enum class SharedBitsRule : uint8_t {
    // Every macroblock, as decodeVideoSegment: for a sound segment.
    All,
    // The macroblocks before the first damaged one, which read the string
    // only up to that macroblock's spare bits: everything they read is what
    // the encoder wrote for them.
    BeforeFirstDamaged,
    // Every undamaged macroblock, their spare bits joined without those of
    // the damaged ones.
    WithoutDamaged,
    // None: the segment's blocks keep what passes 1 and 2 give them.
    Nothing,
};

// What the decode found in a segment, by macroblock.
struct SegmentVerdict {
    // DCT blocks whose bits are inconsistent: more than 64 coefficients, or
    // no end of block once the bits the passes hand out are spent.
    uint8_t inconsistentBlocks[kMacroblocksPerSegment];
    // 1 where the macroblock's own bits (passes 1 and 2) are inconsistent:
    // its picture cannot be had from this frame.
    uint8_t unusable[kMacroblocksPerSegment];
};

// Decodes the segment as decodeVideoSegment does when no macroblock is
// marked in `damaged` (5 bytes, non-zero where the macroblock's DIF block
// does not hold this frame's data) and its bits are consistent. Otherwise
// the macroblocks with inconsistent bits count as damaged too, and the
// segment is decoded again with pass 3 kept by `rule`. `verdict` receives
// the findings of the first decode (inconsistentBlocks, counted only in a
// segment without damaged macroblocks, where all its bits were the
// encoder's) and of the last (unusable).
void decodeVideoSegmentGuarded(const uint8_t* const* difBlocks, const PictureGeometry& geometry,
                               SegmentWork& work, ColumnBlock* blocks, const uint8_t* damaged,
                               SharedBitsRule rule, SegmentVerdict* verdict);

}  // namespace zeb
