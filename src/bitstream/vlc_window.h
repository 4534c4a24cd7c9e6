// What every pass of the AC decoder shares, the fast ones (vlc.cpp) and the
// codeword-by-codeword ones (vlc_fallback.cpp): the unit of a block area,
// a segment's records, and the codeword at the head of a 16-bit window.
#pragma once

#include <cstdint>

#include "bitstream/block_state.h"
#include "bitstream/vlc_table.h"

namespace zeb {

// Block areas are read as 16-bit big-endian units.
constexpr int32_t kUnitBits = 16;

// Record b of macroblock k among a segment's 5 x 6.
inline BlockBitState& stateOf(BlockBitState* states, int32_t k, int32_t b) {
    return states[k * kBlocksPerMacroblock + b];
}

// The codeword at the head of a 16-bit window, by table: its length and, for
// the 16-bit form, its amplitude from the window's low 9 bits; the sign is
// the codeword's last bit.
inline VlcSymbol symbolAt(uint32_t window) {
    window &= 0xFFFF;
    uint32_t entry = kVlcShortTable[window >> (kMaxCodeLength - kShortIndexBits)];
    if ((entry & 31) == 0) {
        entry = kVlcPackedTable[window >> (kMaxCodeLength - kWindowIndexBits)];
    }
    VlcSymbol symbol;
    symbol.length = static_cast<int16_t>(entry & 31);
    symbol.run = static_cast<int16_t>((entry >> 5) & 63);
    symbol.eob = static_cast<int16_t>((entry >> 11) & 1);
    symbol.amp = static_cast<int16_t>(entry >> 16);
    if (symbol.length == kAmpFormLength) {
        const int32_t amp = static_cast<int32_t>((window >> 1) & 0xFF);
        const int32_t negative = -static_cast<int32_t>(window & 1);  // all ones if negative
        symbol.amp = static_cast<int16_t>((amp ^ negative) - negative);
    }
    return symbol;
}

}  // namespace zeb
