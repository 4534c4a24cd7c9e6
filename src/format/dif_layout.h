// The DIF layout of a 25 Mbit/s DV frame: 80-byte DIF blocks in sequences of
// 150, the fixed place of every block in its sequence, and the video segments
// of five macroblocks of six DCT blocks that the video DIF blocks of a
// sequence carry.
#pragma once

#include <cstdint>

namespace zeb {

constexpr int32_t kDifBlockBytes = 80;
constexpr int32_t kDifBlocksPerSequence = 150;
constexpr int32_t kMaxSequences = 12;  // 10 in 525 lines, 12 in 625
constexpr int32_t kSegmentsPerSequence = 27;
constexpr int32_t kMacroblocksPerSegment = 5;
constexpr int32_t kBlocksPerMacroblock = 6;  // Y0, Y1, Y2, Y3, Cr, Cb
constexpr int32_t kBlocksPerSegment = kMacroblocksPerSegment * kBlocksPerMacroblock;
constexpr int32_t kMacroblocksPerSequence = kSegmentsPerSequence * kMacroblocksPerSegment;  // 135

// Section types, the top three bits of byte 0 of a DIF block ID.
enum DifSection : uint8_t {
    SectionHeader = 0,
    SectionSubcode = 1,
    SectionVaux = 2,
    SectionAudio = 3,
    SectionVideo = 4,
};

// Every DIF block of a sequence has a fixed place 0..149: the header block,
// subcode blocks 0-1, VAUX blocks 0-2, then nine groups of one audio block
// (0..8) followed by 15 video blocks (0..134). A block's 3-byte ID names its
// place: the section type in the top 3 bits of byte 0, the sequence number
// in the top 4 bits of byte 1, the block's number within its section in
// byte 2.
struct DifBlockKind {
    DifSection section;
    int32_t number;  // within the section, in its sequence
};

// The block that belongs at place `index` (0..149) of a sequence.
constexpr DifBlockKind difBlockAt(int32_t index) {
    if (index == 0) {
        return {SectionHeader, 0};
    }
    if (index <= 2) {
        return {SectionSubcode, index - 1};
    }
    if (index <= 5) {
        return {SectionVaux, index - 3};
    }
    const int32_t j = index - 6;
    if (j % 16 == 0) {
        return {SectionAudio, j / 16};
    }
    return {SectionVideo, j / 16 * 15 + j % 16 - 1};
}

// The place (0..149) of block `number` of `section` in a sequence; -1 when
// a sequence has no such block.
constexpr int32_t difPlaceOfBlock(int32_t section, int32_t number) {
    switch (section) {
        case SectionHeader:
            return number == 0 ? 0 : -1;
        case SectionSubcode:
            return number >= 0 && number < 2 ? 1 + number : -1;
        case SectionVaux:
            return number >= 0 && number < 3 ? 3 + number : -1;
        case SectionAudio:
            return number >= 0 && number < 9 ? 6 + 16 * number : -1;
        case SectionVideo:
            return number >= 0 && number < 135 ? 6 + 16 * (number / 15) + number % 15 + 1 : -1;
        default:
            return -1;
    }
}

// The place of video block `number` (0..134, one macroblock each).
constexpr int32_t difVideoPlace(int32_t number) {
    return difPlaceOfBlock(SectionVideo, number);
}

// True when the ID at `id` (3 bytes) names block `kind` of sequence `sequence`.
constexpr bool difIdNames(const uint8_t* id, DifBlockKind kind, int32_t sequence) {
    return (id[0] >> 5) == kind.section && (id[1] >> 4) == sequence && id[2] == kind.number;
}

}  // namespace zeb
