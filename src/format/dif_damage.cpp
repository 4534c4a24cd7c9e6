#include "format/dif_damage.h"

namespace zeb {

DamagePattern classifyDamage(const uint8_t* damaged, int32_t sequences) {
    if (damaged == nullptr || sequences <= 0) {
        return DamagePattern::None;
    }
    const int32_t count = sequences > kMaxSequences ? kMaxSequences : sequences;
    const int32_t blocks = count * kMacroblocksPerSequence;
    int32_t total = 0;
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t i = 0; i < blocks; ++i) {
        if (damaged[i] != 0) {
            ++total;
            last = i;
            first = first < 0 ? i : first;
        }
    }
    if (total == 0) {
        return DamagePattern::None;
    }
    if (total == blocks) {
        return DamagePattern::WholeFrame;
    }
    // The heads write the sequences in turn, so a clogged head repeats one
    // set of positions in the sequences it writes. The set of each parity
    // is the positions damaged in more than half of that parity's sequences;
    // the frame follows the pattern when at most a tenth of its damaged
    // blocks depart from it.
    if (count >= 2) {
        uint8_t pattern[2][kMacroblocksPerSequence] = {};
        int32_t patternBlocks[2] = {0, 0};
        for (int32_t parity = 0; parity < 2; ++parity) {
            const int32_t ofParity = (count + 1 - parity) / 2;
            for (int32_t v = 0; v < kMacroblocksPerSequence; ++v) {
                int32_t seen = 0;
                for (int32_t q = parity; q < count; q += 2) {
                    seen += damaged[q * kMacroblocksPerSequence + v] != 0 ? 1 : 0;
                }
                pattern[parity][v] = 2 * seen > ofParity ? 1 : 0;
                patternBlocks[parity] += pattern[parity][v];
            }
        }
        int32_t departures = 0;
        for (int32_t q = 0; q < count; ++q) {
            for (int32_t v = 0; v < kMacroblocksPerSequence; ++v) {
                const uint8_t is = damaged[q * kMacroblocksPerSequence + v] != 0 ? 1 : 0;
                departures += is != pattern[q % 2][v] ? 1 : 0;
            }
        }
        if (patternBlocks[0] + patternBlocks[1] > 0 && 10 * departures <= total) {
            return patternBlocks[0] == 0 || patternBlocks[1] == 0
                       ? DamagePattern::HeadClogOneParity
                       : DamagePattern::HeadClogSamePositions;
        }
    }
    // A stretch: nine in ten of the blocks from the first damaged one to the
    // last are damaged.
    if (10 * total >= 9 * (last - first + 1)) {
        return DamagePattern::DropOut;
    }
    return DamagePattern::Scattered;
}

const char* damagePatternName(DamagePattern pattern) {
    switch (pattern) {
        case DamagePattern::None:
            return "";
        case DamagePattern::HeadClogOneParity:
            return "head clog (one parity)";
        case DamagePattern::HeadClogSamePositions:
            return "head clog (same positions in every sequence)";
        case DamagePattern::DropOut:
            return "drop-out";
        case DamagePattern::WholeFrame:
            return "whole frame";
        case DamagePattern::Scattered:
            return "scattered";
    }
    return "";
}

}  // namespace zeb
