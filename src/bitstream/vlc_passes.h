// The fast passes of the AC decoder, which decodeAcCoefficients (vlc.h) runs
// in order; declared here so that the tests can stop between them.
//
// States are the segment's 5 x 6 BlockBitState records, macroblock after
// macroblock; `pass3Allowed` holds one flag per macroblock of the segment.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

// Pass 1 for one block of macroblock k: its codewords within its own area of
// `areaWords` units, read from one register. An area of other than 4 to 7
// units, or a position outside it, goes codeword by codeword
// (readOwnAreaBySymbol) instead. True when the block is left as the string
// passes rely on (streamable): read here through its register with the size
// its record gives, or taking no part in the passes at all.
bool readOwnArea(BlockBitState& block, int32_t k, int32_t areaWords, uint8_t* pass3Allowed);

// Pass 1 for every block of the segment (blocksPerMacroblock of each
// macroblock, areas of blockAreaWords): the records readOwnArea leaves,
// block by block, with the codewords of two blocks decoded side by side.
// True when every record is left as the string passes rely on, including
// the records past blocksPerMacroblock, which must take no part.
bool readOwnAreas(BlockBitState* states, const int32_t* blockAreaWords, int32_t blocksPerMacroblock,
                  uint8_t* pass3Allowed);

// True when the segment's records are as pass 1 leaves them, which the
// string passes rely on: donors with a sound position in an area of 4 to 7
// units, receivers without bits of their own, holding fewer than 16 bits
// that begin no codeword. Anything else goes donor by donor
// (spillWithinMacroblockByDonor, spillWithinSegmentByDonor).
bool streamable(const BlockBitState* states);

// Pass 2 on records that streamable() accepts: the unfinished blocks of each
// macroblock take its spare bits, read as one string. It leaves the records
// acceptable for pass 3.
void streamWithinMacroblock(BlockBitState* states, uint8_t* pass3Allowed);

// Pass 3 on records that streamable() accepts: the unfinished blocks of the
// macroblocks still allowed take the spare bits left anywhere in the
// segment, read as one string in macroblock order.
void streamWithinSegment(BlockBitState* states, uint8_t* pass3Allowed);

}  // namespace zeb
