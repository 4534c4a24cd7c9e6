/*
 * Forwards each call to one pass of the AC decoder; the two spill passes first ask streamable
 * about the records and take the stream form when it accepts them, else the donor-by-donor form,
 * with the same arguments either way.
 */
#include "reference/ac_passes.h"

#include "bitstream/vlc_fallback.h"
#include "bitstream/vlc_passes.h"

namespace zeb {

void decodeOwnArea(BlockBitState* states, int32_t k, int32_t b, int32_t areaWords,
                   uint8_t* pass3Allowed) {
    (void)readOwnArea(states[k * kBlocksPerMacroblock + b], k, areaWords, pass3Allowed);
}

void spillWithinMacroblock(BlockBitState* states, uint8_t* pass3Allowed) {
    if (streamable(states)) {
        streamWithinMacroblock(states, pass3Allowed);
    } else {
        spillWithinMacroblockByDonor(states, pass3Allowed);
    }
}

void spillWithinSegment(BlockBitState* states, uint8_t* pass3Allowed) {
    if (streamable(states)) {
        streamWithinSegment(states, pass3Allowed);
    } else {
        spillWithinSegmentByDonor(states, pass3Allowed);
    }
}

}  // namespace zeb
