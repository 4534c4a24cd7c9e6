// Passes of one tape for the merge tests: the tape's frames as a deck and a
// capture give them back, each pass damaged its own way (a clogged head's
// flagged sequences, drop-outs, inserted bytes, a later start or an early
// end, frames a capture drops or repeats, a timecode read wrongly), with a
// record of which video blocks each pass holds as recorded.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "format/dif_layout.h"
#include "format/geometry.h"
#include "support/test_support.h"

namespace zeb::test {

// A video DIF block of a frame: sequence * 135 + place (0..134).
inline int32_t videoNumber(int32_t sequence, int32_t place) {
    return sequence * kMacroblocksPerSequence + place;
}

struct PassPlan {
    int32_t first = 0;  // the tape frames the pass covers: [first, end)
    int32_t end = 0;
    std::set<int32_t> dropped;   // tape frames the capture drops
    std::set<int32_t> repeated;  // tape frames the capture writes twice
    // Video blocks a deck replaced, per tape frame: with the block of the
    // frame before (STA 0xA), or left as garbage (STA 0xF) in the first.
    std::map<int32_t, std::set<int32_t>> flagged;
    // DIF places of a frame (sequence * 150 + place) overwritten with
    // garbage: a drop-out.
    std::map<int32_t, std::pair<int32_t, int32_t>> dropOut;  // frame: first place, count
    // Bytes inserted into a DIF block of a frame: the place, the offset in
    // the block, the count.
    struct Insert {
        int32_t place = 0;
        int32_t offset = 0;
        int32_t count = 0;
    };
    std::map<int32_t, Insert> inserts;
    std::set<int32_t> misreadTimecode;  // frames whose timecode packs read frame 9
};

struct MadePass {
    Bytes stream;
    // Per tape frame the pass holds: the video blocks it does not hold as
    // recorded.
    std::map<int32_t, std::set<int32_t>> damaged;
};

inline MadePass makePass(const std::vector<Bytes>& tape, const PassPlan& plan, uint32_t seed) {
    std::mt19937 random(seed);
    const int32_t sequences = tape.front().size() == 144000 ? 12 : 10;
    MadePass made;
    for (int32_t f = plan.first; f < plan.end; ++f) {
        if (plan.dropped.count(f) != 0) {
            continue;
        }
        Bytes frame = tape[static_cast<size_t>(f)];
        std::set<int32_t>& damaged = made.damaged[f];
        auto at = [&](int32_t sequence, int32_t place) {
            return frame.data() + (static_cast<size_t>(sequence) * kDifBlocksPerSequence +
                                   static_cast<size_t>(place)) *
                                      kDifBlockBytes;
        };
        if (auto it = plan.flagged.find(f); it != plan.flagged.end()) {
            for (int32_t v : it->second) {
                const int32_t q = v / kMacroblocksPerSequence;
                const int32_t n = v % kMacroblocksPerSequence;
                uint8_t* block = at(q, difVideoPlace(n));
                if (f > 0) {
                    const size_t offset = static_cast<size_t>(block - frame.data());
                    std::copy_n(tape[static_cast<size_t>(f - 1)].data() + offset, kDifBlockBytes,
                                block);
                    block[3] = static_cast<uint8_t>((block[3] & 0x0F) | 0xA0);
                } else {
                    for (int32_t k = 3; k < kDifBlockBytes; ++k) {
                        block[k] = static_cast<uint8_t>(random());
                    }
                    block[3] = static_cast<uint8_t>(block[3] | 0xF0);
                }
                damaged.insert(v);
            }
        }
        if (plan.misreadTimecode.count(f) != 0) {
            for (int32_t q = 0; q < sequences; ++q) {
                for (int32_t s = 1; s <= 2; ++s) {
                    for (int32_t k = 0; k < 6; ++k) {
                        uint8_t* pack = at(q, s) + 3 + 8 * k + 3;
                        if (pack[0] == 0x13) {
                            pack[1] = static_cast<uint8_t>((pack[1] & 0xF0) | 0x09);
                        }
                    }
                }
            }
        }
        if (auto it = plan.dropOut.find(f); it != plan.dropOut.end()) {
            for (int32_t p = it->second.first; p < it->second.first + it->second.second; ++p) {
                const int32_t q = p / kDifBlocksPerSequence;
                const int32_t place = p % kDifBlocksPerSequence;
                uint8_t* block = at(q, place);
                for (int32_t k = 0; k < kDifBlockBytes; ++k) {
                    block[k] = static_cast<uint8_t>(random());
                }
                const DifBlockKind kind = difBlockAt(place);
                if (kind.section == SectionVideo) {
                    damaged.insert(videoNumber(q, kind.number));
                }
            }
        }
        if (auto it = plan.inserts.find(f); it != plan.inserts.end()) {
            const PassPlan::Insert& insert = it->second;
            const size_t offset = static_cast<size_t>(insert.place) * kDifBlockBytes +
                                  static_cast<size_t>(insert.offset);
            Bytes garbage(static_cast<size_t>(insert.count));
            for (uint8_t& b : garbage) {
                b = static_cast<uint8_t>(random());
            }
            const DifBlockKind kind = difBlockAt(insert.place % kDifBlocksPerSequence);
            if (kind.section == SectionVideo && insert.offset > 0) {
                damaged.insert(videoNumber(insert.place / kDifBlocksPerSequence, kind.number));
            }
            frame.insert(frame.begin() + static_cast<ptrdiff_t>(offset), garbage.begin(),
                         garbage.end());
        }
        made.stream.insert(made.stream.end(), frame.begin(), frame.end());
        if (plan.repeated.count(f) != 0) {
            made.stream.insert(made.stream.end(), frame.begin(), frame.end());
        }
    }
    return made;
}

// Every video block of the sequences of one parity of a frame: a clogged
// head of a two-head deck.
inline std::set<int32_t> sequencesOfParity(int32_t sequences, int32_t parity) {
    std::set<int32_t> blocks;
    for (int32_t q = parity; q < sequences; q += 2) {
        for (int32_t n = 0; n < kMacroblocksPerSequence; ++n) {
            blocks.insert(videoNumber(q, n));
        }
    }
    return blocks;
}

// Three passes of a tape of seven frames (two recordings, the timecode
// starting again at frame 4):
//   A  frames 0-5 (it ends early); a head clog over the odd sequences of
//      frames 1 and 2; 17 bytes inserted into video block 1.40 of frame 4.
//   B  frames 2-6 (it starts later); the capture drops frame 5 and repeats
//      frame 3; a drop-out over places 20-59 of sequence 2 of frame 3.
//   C  every frame; an unconcealed block 0.5 in frame 0; video blocks
//      3.10-3.19 of frame 1 replaced by the deck (so neither A nor C holds
//      them); its timecode misread in frame 3; 33 bytes inserted between
//      two blocks of frame 2; a drop-out over places 100-120 of sequence 4
//      of frame 5.
inline std::vector<PassPlan> threePassPlans(int32_t sequences) {
    std::vector<PassPlan> plans(3);
    PassPlan& a = plans[0];
    a.first = 0;
    a.end = 6;
    a.flagged[1] = sequencesOfParity(sequences, 1);
    a.flagged[2] = sequencesOfParity(sequences, 1);
    a.inserts[4] = {1 * kDifBlocksPerSequence + difVideoPlace(40), 30, 17};
    PassPlan& b = plans[1];
    b.first = 2;
    b.end = 7;
    b.dropped = {5};
    b.repeated = {3};
    b.dropOut[3] = {2 * kDifBlocksPerSequence + 20, 40};
    PassPlan& c = plans[2];
    c.first = 0;
    c.end = 7;
    c.flagged[0] = {videoNumber(0, 5)};
    for (int32_t n = 10; n < 20; ++n) {
        c.flagged[1].insert(videoNumber(3, n));
    }
    c.misreadTimecode = {3};
    c.inserts[2] = {5 * kDifBlocksPerSequence + 51, 0, 33};
    c.dropOut[5] = {4 * kDifBlocksPerSequence + 100, 21};
    return plans;
}

// The video blocks of each tape frame that no pass holds as recorded.
inline std::map<int32_t, std::set<int32_t>> heldByNone(const std::vector<MadePass>& passes,
                                                       int32_t frames) {
    std::map<int32_t, std::set<int32_t>> none;
    for (int32_t f = 0; f < frames; ++f) {
        bool first = true;
        std::set<int32_t> common;
        for (const MadePass& pass : passes) {
            auto it = pass.damaged.find(f);
            if (it == pass.damaged.end()) {
                continue;
            }
            if (first) {
                common = it->second;
                first = false;
            } else {
                std::set<int32_t> both;
                for (int32_t v : common) {
                    if (it->second.count(v) != 0) {
                        both.insert(v);
                    }
                }
                common = both;
            }
        }
        none[f] = common;
    }
    return none;
}

}  // namespace zeb::test
