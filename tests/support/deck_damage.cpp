/*
 * Damages a raw DV frame block by block in a repeatable way. damageAsDeck walks the video blocks
 * of each sequence, asks deckReplaces whether a block is hit, and then deckLeavesUnconcealed which
 * kind of damage it gets. Both answer from the pattern and the block's place alone, so a test can
 * ask them again which blocks were hit.
 */
#include "support/deck_damage.h"

#include <cstddef>
#include <random>

namespace zeb::test {
namespace {

constexpr size_t kSequenceBytes = 12000;
// Block 30 of sequence 4, number 570; the stretch ends before 890, so its last block is number 79
// of sequence 6.
constexpr int32_t kStretchStart = 4 * 135 + 30;  // in decoding order
constexpr int32_t kStretchBlocks = 320;
constexpr int32_t kStretchUnconcealed = 20;

// Byte offset of video block `number` within its sequence: after the header,
// two subcode and three VAUX blocks, one audio block before every 15.
size_t videoOffset(int32_t number) {
    // Block 0 lies at 560, block 15 at 1840, behind the next audio block, and block 134 at 11,920,
    // the last 80 bytes of the sequence.
    return 80 * static_cast<size_t>(6 + 16 * (number / 15) + number % 15 + 1);
}

}  // namespace

bool deckReplaces(DeckDamage damage, int32_t sequence, int32_t number) {
    switch (damage) {
        case DeckDamage::OddSequences:
            return sequence % 2 == 1 && number % 3 != 2;
        case DeckDamage::SamePositions: {
            // Of every five blocks, even sequences lose 0, 1 and 3, odd ones 0, 2 and 4.
            const int32_t beat = (number + sequence % 2) % 5;
            return beat == 0 || beat == 1 || beat == 3;
        }
        case DeckDamage::Stretch: {
            const int32_t at = sequence * 135 + number - kStretchStart;
            return at >= 0 && at < kStretchBlocks;
        }
    }
    return false;
}

bool deckLeavesUnconcealed(DeckDamage damage, int32_t sequence, int32_t number) {
    const int32_t at = sequence * 135 + number - kStretchStart;
    return damage == DeckDamage::Stretch && at >= kStretchBlocks - kStretchUnconcealed &&
           at < kStretchBlocks;
}

std::vector<uint8_t> damageAsDeck(const std::vector<uint8_t>& frame,
                                  const std::vector<uint8_t>& previous, DeckDamage damage,
                                  uint32_t seed) {
    std::vector<uint8_t> out = frame;
    std::mt19937 random(seed);
    const auto sequences = static_cast<int32_t>(frame.size() / kSequenceBytes);
    for (int32_t q = 0; q < sequences; ++q) {
        for (int32_t v = 0; v < 135; ++v) {
            if (!deckReplaces(damage, q, v)) {
                continue;
            }
            const size_t at = q * kSequenceBytes + videoOffset(v);
            if (at + 80 > out.size() || at + 80 > previous.size()) {
                continue;
            }
            if (deckLeavesUnconcealed(damage, q, v)) {
                for (size_t i = 3; i < 80; ++i) {
                    out[at + i] = static_cast<uint8_t>(random());
                }
                // Set after the loop, which fills this byte too.
                out[at + 3] = static_cast<uint8_t>(0xF0 | (out[at + 3] & 0x0F));
            } else {
                for (size_t i = 3; i < 80; ++i) {
                    out[at + i] = previous[at + i];
                }
                // The low four bits, the quantiser number, stay with the data they belong to: 0x07
                // becomes 0xA7.
                out[at + 3] = static_cast<uint8_t>(0xA0 | (previous[at + 3] & 0x0F));
            }
        }
    }
    return out;
}

}  // namespace zeb::test
