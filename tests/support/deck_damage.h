// Damage of a raw DV frame as a deck records it: the video DIF blocks it
// could not read replaced by the blocks of the same place in the previous
// frame with STA 0xA, or, where it could not conceal, left with the bytes
// it had (random here) and STA 0xF. The block IDs stay, so the blocks are
// in their places.
#pragma once

#include <cstdint>
#include <vector>

namespace zeb::test {

enum class DeckDamage {
    // A clogged head of a two-head deck: two of every three video blocks of
    // every odd DIF sequence.
    OddSequences,
    // A clogged head as a real Digital8 frame shows it: three of every five
    // video blocks of every sequence, at the same positions in every pair
    // of sequences (the odd ones a block later).
    SamePositions,
    // A drop-out: a stretch of 320 video blocks from sequence 4 on, the last
    // 20 of them left unconcealed (STA 0xF).
    Stretch,
};

// True when the deck replaces video block `number` (0..134) of sequence
// `sequence` of a frame of `sequences`.
bool deckReplaces(DeckDamage damage, int32_t sequence, int32_t number);
// True when it leaves that block unconcealed (STA 0xF, random bytes).
bool deckLeavesUnconcealed(DeckDamage damage, int32_t sequence, int32_t number);

// `frame` (a raw frame, 120,000 or 144,000 bytes) damaged as `damage`
// says, the replaced blocks from `previous` (a raw frame of the same size).
std::vector<uint8_t> damageAsDeck(const std::vector<uint8_t>& frame,
                                  const std::vector<uint8_t>& previous, DeckDamage damage,
                                  uint32_t seed = 1);

}  // namespace zeb::test
