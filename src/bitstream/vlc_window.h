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

// The packed table entry of the codeword at the head of a 16-bit window
// (see kVlcFastTable): bits 0-4 the length, 5-10 the run, 11 the end of
// block, 16-31 the amplitude (0 for the 16-bit form). One load but for the
// 13-bit run form and the listed codewords of 12 and 13 bits.
inline uint32_t vlcEntryAt(uint32_t window) {
    window &= 0xFFFF;
    uint32_t entry = kVlcFastTable[window >> (kMaxCodeLength - kFastIndexBits)];
    if ((entry & 31) == 0) {
        entry = kVlcPackedTable[window >> (kMaxCodeLength - kWindowIndexBits)];
    }
    return entry;
}

// The run of an entry's codeword.
inline int32_t vlcEntryRun(uint32_t entry) {
    return static_cast<int32_t>((entry >> 5) & 63);
}

// The amplitude of an entry's codeword: the entry's, or for the 16-bit form
// the window's low 9 bits, the sign being the codeword's last bit.
inline int32_t vlcEntryAmp(uint32_t entry, uint32_t window) {
    const auto amp = static_cast<int32_t>((window >> 1) & 0xFF);
    const int32_t negative = -static_cast<int32_t>(window & 1);  // all ones if negative
    const int32_t inWindow = (amp ^ negative) - negative;
    const int32_t inEntry = static_cast<int16_t>(entry >> 16);
    return (entry & 31) == kAmpFormLength ? inWindow : inEntry;
}

// The codeword at the head of a 16-bit window, by table: its length and, for
// the 16-bit form, its amplitude from the window's low 9 bits; the sign is
// the codeword's last bit.
inline VlcSymbol symbolAt(uint32_t window) {
    const uint32_t entry = vlcEntryAt(window);
    VlcSymbol symbol;
    symbol.length = static_cast<int16_t>(entry & 31);
    symbol.run = static_cast<int16_t>(vlcEntryRun(entry));
    symbol.eob = static_cast<int16_t>((entry >> 11) & 1);
    symbol.amp = static_cast<int16_t>(vlcEntryAmp(entry, window));
    return symbol;
}

}  // namespace zeb
