// Variable-length decoding of the AC coefficients of one video segment.
//
// DV gives every DCT block a fixed area in its macroblock's DIF block: 112
// bits for a luminance block, 80 for a colour-difference block, the first 12
// of them the block header. A block whose codewords, up to its end of block,
// are shorter than its area leaves the rest unused: those are its spare bits.
// A block whose codewords are longer stops at the end of its area, even in the
// middle of a codeword, and the encoder writes the rest into spare bits of
// other blocks: first those of the same macroblock, then, when the macroblock
// has none left, those of any macroblock of the video segment. The decoder
// reads the code back in the same three passes:
//   1. every block decodes its own area;
//   2. the unfinished blocks of each macroblock take its spare bits, block by
//      block, each donor in bit order until it runs dry;
//   3. the unfinished blocks of the segment take the spare bits left in all
//      five macroblocks, which they consume as one stream in macroblock order.
// Pass 3 shares one stream among the whole segment, so a macroblock whose
// data cannot be trusted would lead every later receiver astray; such
// macroblocks take nothing in pass 3 (pass3Allowed), although their
// own spare bits still serve the others.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

// The three passes over a segment's 5 x 6 records, set up by prepareSegment:
// each record receives its pairs, bit position and held bits. Records past
// `blocksPerMacroblock` in a macroblock take no part.
void decodeAcCoefficients(BlockBitState* states, const int32_t* blockAreaWords,
                          int32_t blocksPerMacroblock);

}  // namespace zeb
