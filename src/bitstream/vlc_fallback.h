// The AC decoder's passes codeword by codeword and donor by donor, for the
// records that the fast passes (vlc_passes.h) cannot read from registers and
// strings: block areas of other than 4 to 7 units, positions outside an
// area, 16 or more bits held, held bits that already begin a codeword. DV's
// geometries and prepareSegment never make such records, so decoding a file
// never comes here; it stays in the decoder so that whatever the records
// hold, the decoder reads only inside the areas and leaves the same result
// as the string passes would.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"

namespace zeb {

enum class SymbolRead {
    Complete,  // a codeword inside the block's area
    Cut,       // the codeword runs past the area's end; its first bits are kept
};

// 1 when the `length` bits of `code` (right-aligned) form a codeword, which
// *symbol receives; 0, with a zero symbol, when they do not.
int32_t decodeCodeword(uint16_t code, int32_t length, VlcSymbol* symbol);

// Reads the next codeword of a block's own area of `areaWords` units. A cut
// codeword leaves the area's last bits in partialBits/partialCount.
SymbolRead readOwnSymbol(BlockBitState& block, int32_t areaWords, VlcSymbol& symbol);

// Pass 1 for one block of macroblock `macroblock`, by readOwnSymbol.
void readOwnAreaBySymbol(BlockBitState& block, int32_t macroblock, int32_t areaWords,
                         uint8_t* pass3Allowed);

// Completes the codeword begun in partialBits/partialCount with the donor's
// spare bits, taking as many as the codeword needs: the result of taking
// them one at a time with a match attempt after each, done by one window
// lookup. 1 when a codeword was completed; 0 when the donor ran dry first,
// the bits taken staying in partialBits.
int32_t readSpillSymbol(BlockBitState& donor, int32_t donorAreaWords, uint16_t& partialBits,
                        uint16_t& partialCount, VlcSymbol& symbol);

// readSpillSymbol one donor bit at a time, with an exact match attempt
// (decodeCodeword) after each bit: what readSpillSymbol does for the bit
// states a window cannot serve (16 or more held bits, held bits that already
// form a codeword, a donor position outside its area).
int32_t readSpillSymbolBitwise(BlockBitState& donor, int32_t donorAreaWords, uint16_t& partialBits,
                               uint16_t& partialCount, VlcSymbol& symbol);

// Passes 2 and 3 donor by donor through readSpillSymbol: each receiver takes
// codewords from one donor until it is finished or the donor is dry, then
// from the next.
void spillWithinMacroblockByDonor(BlockBitState* states, uint8_t* pass3Allowed);
void spillWithinSegmentByDonor(BlockBitState* states, uint8_t* pass3Allowed);

}  // namespace zeb
