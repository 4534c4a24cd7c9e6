#include "dv_mutator.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitstream/vlc_table.h"
#include "format/containers.h"
#include "format/dv_packs.h"
#include "mutation_random.h"

namespace zeb::fuzz {
namespace {

constexpr size_t kBlockBytes = 80;
constexpr size_t kSegmentBytes = 5 * kBlockBytes;
constexpr int32_t kMaxInputSegments = 27;
constexpr int32_t kBlocksPerSequence = 150;
// A video DIF block: 3 ID bytes, STA and QNO, then the six block areas.
constexpr size_t kStaQnoByte = 3;
constexpr size_t kAreasByte = 4;
constexpr int32_t kAreaUnits[6] = {7, 7, 7, 7, 5, 5};
constexpr int32_t kAreaFirstUnit[6] = {0, 7, 14, 21, 28, 33};

// The mutator's random numbers, the same for the same seed.
class Random : public MutationRandom {
  public:
    explicit Random(uint32_t seed) : MutationRandom(0x632BE59BD9B4E019ull, seed) {}
};

// Section type and number within the section of DIF block `index` (0..149)
// of a raw sequence.
struct Place {
    uint8_t section;
    uint8_t number;
};

Place placeOf(int32_t index) {
    if (index == 0) {
        return {0, 0};
    }
    if (index <= 2) {
        return {1, static_cast<uint8_t>(index - 1)};
    }
    if (index <= 5) {
        return {2, static_cast<uint8_t>(index - 3)};
    }
    const int32_t j = index - 6;
    if (j % 16 == 0) {
        return {3, static_cast<uint8_t>(j / 16)};
    }
    return {4, static_cast<uint8_t>(j / 16 * 15 + j % 16 - 1)};
}

// --- Bit strings and block areas ------------------------------------------

using BitString = std::vector<uint8_t>;  // one bit per entry, first bit first

void putBits(BitString& bits, uint32_t value, int32_t count) {
    for (int32_t i = count - 1; i >= 0; --i) {
        bits.push_back(static_cast<uint8_t>((value >> i) & 1u));
    }
}

struct Area {
    uint8_t* bytes;
    int32_t bits;
};

Area areaOf(uint8_t* dif, int32_t b) {
    return {dif + kAreasByte + 2 * kAreaFirstUnit[b], 16 * kAreaUnits[b]};
}

void setBit(const Area& area, int32_t i, uint8_t bit) {
    uint8_t& byte = area.bytes[i / 8];
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
    byte = bit != 0 ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// The code of one block: its 12-bit header, codewords and how it ends, and
// the pairs its codewords stand for.
struct BlockCode {
    BitString bits;
    std::vector<int16_t> runs;
    std::vector<int16_t> amps;
    bool endsAtFullList = false;  // a 64th pair instead of an end of block
    bool neverEnds = false;       // no end of block at all
};

// One random codeword other than the end of block: mostly a listed one
// (short ones most often), now and then one of the two long forms.
void appendCodeword(Random& rng, BlockCode& code) {
    const uint32_t pick = rng.below(100);
    if (pick < 6) {
        const uint32_t run = rng.bits(6);
        putBits(code.bits, kRunFormPrefix, 7);
        putBits(code.bits, run, 6);
        code.runs.push_back(static_cast<int16_t>(run));
        code.amps.push_back(0);
        return;
    }
    if (pick < 12) {
        const uint32_t amp = rng.bits(8);
        const uint32_t sign = rng.bits(1);
        putBits(code.bits, kAmpFormPrefix, 7);
        putBits(code.bits, amp, 8);
        putBits(code.bits, sign, 1);
        code.runs.push_back(0);
        code.amps.push_back(static_cast<int16_t>(sign != 0 ? -static_cast<int32_t>(amp) : amp));
        return;
    }
    // A listed codeword: the one that random bits begin with, by the
    // decoder's own window table (so short codewords come most often).
    for (;;) {
        const uint32_t window = rng.bits(kWindowIndexBits);
        const uint32_t entry = kVlcPackedTable[window];
        const int32_t length = static_cast<int32_t>(entry & 31);
        if (length > kMaxListedLength || ((entry >> 11) & 1) != 0) {
            continue;  // a long form (above) or the end of block
        }
        putBits(code.bits, window >> (kWindowIndexBits - length), length);
        code.runs.push_back(static_cast<int16_t>((entry >> 5) & 63));
        code.amps.push_back(static_cast<int16_t>(entry >> 16));
        return;
    }
}

constexpr uint32_t kEobCode = 0x6;  // 0110

// How a segment's blocks are coded: how many of them end at once, how many
// carry long codes.
struct SegmentProfile {
    uint32_t emptyPercent;  // the end of block right after the header
    uint32_t longPercent;   // 26..63 codewords
};

BlockCode codeBlock(Random& rng, const SegmentProfile& profile) {
    BlockCode code;
    if (rng.oneIn(40)) {
        // DC -256, 8-8, class 0, end of block: the stand-in for a macroblock
        // that was not coded normally.
        putBits(code.bits, 0x8006, 16);
        return code;
    }
    putBits(code.bits, rng.bits(9), 9);  // DC
    putBits(code.bits, rng.bits(1), 1);  // DCT mode
    putBits(code.bits, rng.bits(2), 2);  // class
    const uint32_t shape = rng.below(100);
    int32_t wanted = 0;
    if (shape < profile.emptyPercent) {
        wanted = 0;
    } else if (shape >= 100 - profile.longPercent) {
        wanted = rng.oneIn(6) ? 63 : 26 + static_cast<int32_t>(rng.below(38));
    } else {
        wanted = 1 + static_cast<int32_t>(rng.below(rng.oneIn(2) ? 6 : 25));
    }
    const uint32_t ending = rng.below(100);
    if (ending < 3) {
        code.endsAtFullList = true;
        wanted = 64;
    } else if (ending < 5) {
        code.neverEnds = true;
    }
    while (static_cast<int32_t>(code.runs.size()) < wanted) {
        appendCodeword(rng, code);
    }
    if (!code.endsAtFullList && !code.neverEnds) {
        putBits(code.bits, kEobCode, 4);
    }
    return code;
}

// The first 16 bits of a code.
uint32_t loadWord(const BitString& bits) {
    uint32_t word = 0;
    for (size_t j = 0; j < 16; ++j) {
        word = word << 1 | bits[j];
    }
    return word;
}

// Spare bits [from, to) of one block's area, handed out in order.
struct Span {
    int32_t block;  // 0..29, macroblock after macroblock
    int32_t from;
    int32_t to;
};

// Writes the rest of `code` from bit `next` on into the spans, from span
// `span` bit `at` on; returns true when the code was written to its end.
bool writeIntoSpans(const BitString& code, int32_t& next, std::vector<Span>& spans, size_t& span,
                    const Area* areas) {
    while (next < static_cast<int32_t>(code.size())) {
        while (span < spans.size() && spans[span].from >= spans[span].to) {
            ++span;
        }
        if (span >= spans.size()) {
            return false;
        }
        Span& s = spans[span];
        setBit(areas[s.block], s.from, code[static_cast<size_t>(next)]);
        ++s.from;
        ++next;
    }
    return true;
}

}  // namespace

bool byteMutationOnly() {
    static const bool only = [] {
        const char* value = std::getenv("ZEB_FUZZ_BYTES_ONLY");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return only;
}

// --- Layouts ----------------------------------------------------------------

DvLayout wholeFileLayout(const uint8_t* data, size_t size) {
    DvLayout layout;
    if (data == nullptr) {
        return layout;
    }
    if (size >= static_cast<size_t>(kHeaderBytes) && std::memcmp(data, "DC ", 3) == 0) {
        layout.kind = DvInputKind::DcFile;
        return layout;
    }
    // A frame's worth of bytes after a header is taken for a DvfFile even
    // when its header was damaged, so that the damage can be repaired.
    const bool raw = size == static_cast<size_t>(kRawFrameBytes525) ||
                     size == static_cast<size_t>(kRawFrameBytes625);
    if ((size >= static_cast<size_t>(kHeaderBytes) && std::memcmp(data, "DVF", 3) == 0) ||
        (!raw && size >= static_cast<size_t>(kDvfFileBytes525))) {
        layout.kind = DvInputKind::DvfFile;
        const size_t whole = (size - kHeaderBytes) / kSequenceBytes;
        layout.sequences = static_cast<int32_t>(whole > 12 ? 12 : whole);
        layout.base = kHeaderBytes;
        layout.sequenceBytes = kSequenceBytes;
        return layout;
    }
    if (raw) {
        layout.kind = DvInputKind::RawFrame;
        layout.sequences = static_cast<int32_t>(size / kRawSequenceBytes);
        layout.sequenceBytes = kRawSequenceBytes;
    }
    return layout;
}

size_t difBlockOffset(const DvLayout& layout, int32_t q, int32_t index) {
    const size_t sequence = layout.base + static_cast<size_t>(q) * layout.sequenceBytes;
    switch (layout.kind) {
        case DvInputKind::RawFrame:
            return sequence + static_cast<size_t>(index) * kBlockBytes;
        case DvInputKind::DvfFile:
            return index == 0 ? SIZE_MAX : sequence + static_cast<size_t>(index - 1) * kBlockBytes;
        default:
            return SIZE_MAX;
    }
}

size_t videoBlockOffset(const DvLayout& layout, int32_t q, int32_t s, int32_t k) {
    if (layout.kind == DvInputKind::Segment) {
        return static_cast<size_t>(s) * kSegmentBytes + static_cast<size_t>(k) * kBlockBytes;
    }
    return difBlockOffset(layout, q, 7 + 5 * s + k + s / 3);
}

void restoreDifIds(uint8_t* data, const DvLayout& layout, bool dsf625) {
    if (layout.kind != DvInputKind::RawFrame && layout.kind != DvInputKind::DvfFile) {
        return;
    }
    for (int32_t q = 0; q < layout.sequences; ++q) {
        for (int32_t index = 0; index < kBlocksPerSequence; ++index) {
            const size_t offset = difBlockOffset(layout, q, index);
            if (offset == SIZE_MAX) {
                continue;
            }
            uint8_t* id = data + offset;
            const Place place = placeOf(index);
            id[0] = static_cast<uint8_t>((place.section << 5) | (id[0] & 0x1F));
            id[1] = static_cast<uint8_t>((q << 4) | (id[1] & 0x0F));
            id[2] = place.number;
            if (index == 0) {
                id[3] = dsf625 ? static_cast<uint8_t>(id[3] | 0x80)
                               : static_cast<uint8_t>(id[3] & 0x7F);
            }
        }
    }
}

// --- Coding a segment -------------------------------------------------------

namespace {

// What coding one segment keeps track of, block by block (30 blocks, six
// to a macroblock), while its passes lay the codes into the areas.
struct SegmentCoding {
    Area areas[30];
    BlockCode codes[30];
    int32_t next[30];
    bool unfinished[30];
    bool placed[30] = {};
    uint8_t pass3Allowed[5] = {1, 1, 1, 1, 1};
    std::vector<Span> spare[5];  // per macroblock, in block order

    // Marks block i as ended; a list that ends full shuts pass 3 to its
    // macroblock and those after it.
    void endList(int32_t i) {
        placed[i] = true;
        unfinished[i] = false;
        if (codes[i].endsAtFullList) {
            for (int32_t m = i / 6; m < 5; ++m) {
                pass3Allowed[m] = 0;
            }
        }
    }
};

// Pass 1: each block's own area. A block that never ends reads its area
// to the end (ones after its code: codewords, never the end of block) and
// then takes spare bits wherever it is let. Draws each macroblock's QNO
// and each block's code from rng, in block order.
void codeOwnAreas(uint8_t* const* difBlocks, Random& rng, const SegmentProfile& profile,
                  SegmentCoding& c) {
    for (int32_t k = 0; k < 5; ++k) {
        if (!rng.oneIn(4)) {
            difBlocks[k][kStaQnoByte] =
                static_cast<uint8_t>((difBlocks[k][kStaQnoByte] & 0xF0) | rng.bits(4));
        }
        for (int32_t b = 0; b < 6; ++b) {
            const int32_t i = 6 * k + b;
            c.areas[i] = areaOf(difBlocks[k], b);
            c.codes[i] = codeBlock(rng, profile);
            const BitString& bits = c.codes[i].bits;
            const int32_t length = static_cast<int32_t>(bits.size());
            const int32_t own = length < c.areas[i].bits ? length : c.areas[i].bits;
            for (int32_t j = 0; j < own; ++j) {
                setBit(c.areas[i], j, bits[static_cast<size_t>(j)]);
            }
            c.next[i] = own;
            c.unfinished[i] = true;
            if (c.codes[i].neverEnds) {
                for (int32_t j = own; j < c.areas[i].bits; ++j) {
                    setBit(c.areas[i], j, 1);
                }
            } else if (length <= c.areas[i].bits) {
                if (length < c.areas[i].bits) {
                    c.spare[k].push_back({i, length, c.areas[i].bits});
                }
                c.endList(i);
            }
            if (length >= 16 && loadWord(bits) == 0x8006) {
                c.pass3Allowed[k] = 0;  // the stand-in takes no spare bits of the segment
            }
        }
    }
}

// Pass 2: the unfinished blocks of each macroblock take its spare bits.
// After a block that never ends the coder cannot tell where the decoder
// will be, so the rest of that macroblock and pass 3 are left to chance:
// returns whether that happened.
bool codeMacroblockSpare(SegmentCoding& c) {
    bool lost = false;
    for (int32_t k = 0; k < 5; ++k) {
        size_t span = 0;
        for (int32_t b = 0; b < 6; ++b) {
            const int32_t i = 6 * k + b;
            if (!c.unfinished[i]) {
                continue;
            }
            const bool whole =
                writeIntoSpans(c.codes[i].bits, c.next[i], c.spare[k], span, c.areas);
            if (c.codes[i].neverEnds) {
                lost = true;
                break;
            }
            if (!whole) {
                break;
            }
            c.endList(i);
        }
    }
    return lost;
}

// Pass 3: those still unfinished take the segment's spare bits, as one
// string in macroblock order (none when pass 2 was lost). Returns the
// segment's spare spans, what is left of them for the fill.
std::vector<Span> codeSegmentSpare(SegmentCoding& c, bool lost) {
    std::vector<Span> segmentSpare;
    for (int32_t k = 0; k < 5; ++k) {
        for (const Span& s : c.spare[k]) {
            if (s.from < s.to) {
                segmentSpare.push_back(s);
            }
        }
    }
    size_t span = 0;
    bool exhausted = lost;
    for (int32_t k = 0; k < 5 && !exhausted; ++k) {
        if (c.pass3Allowed[k] == 0) {
            continue;
        }
        for (int32_t b = 0; b < 6 && !exhausted; ++b) {
            const int32_t i = 6 * k + b;
            if (!c.unfinished[i]) {
                continue;
            }
            if (!writeIntoSpans(c.codes[i].bits, c.next[i], segmentSpare, span, c.areas) ||
                c.codes[i].neverEnds) {
                exhausted = true;
                break;
            }
            c.endList(i);
        }
    }
    return segmentSpare;
}

// What nobody took: cleared, set, random or left as it was, as rng picks.
void fillUntaken(Random& rng, const std::vector<Span>& segmentSpare, SegmentCoding& c) {
    const uint32_t fill = rng.below(4);
    if (fill < 3) {
        for (const Span& s : segmentSpare) {
            for (int32_t j = s.from; j < s.to; ++j) {
                setBit(c.areas[s.block], j,
                       static_cast<uint8_t>(fill == 0   ? 0
                                            : fill == 1 ? 1
                                                        : rng.bits(1)));
            }
        }
    }
}

// Tells the caller what each block was meant to decode to.
void reportCoded(const SegmentCoding& c, CodedSegment& coded) {
    for (int32_t i = 0; i < 30; ++i) {
        CodedBlock& block = coded.blocks[i];
        block.placed = c.placed[i];
        block.placedAlone = c.placed[i] && c.next[i] <= c.areas[i].bits;
        block.pairs = static_cast<int32_t>(c.codes[i].runs.size());
        block.endsAtFullList = c.codes[i].endsAtFullList;
        for (int32_t p = 0; p < block.pairs && p < 64; ++p) {
            block.runs[p] = c.codes[i].runs[static_cast<size_t>(p)];
            block.amps[p] = c.codes[i].amps[static_cast<size_t>(p)];
        }
    }
}

}  // namespace

void codeSegment(uint8_t* const* difBlocks, uint32_t seed, CodedSegment* coded) {
    Random rng(seed);
    static constexpr SegmentProfile kProfiles[] = {
        {70, 5},   // mostly flat, a few busy blocks: spills find room
        {30, 15},  // a typical picture
        {5, 50},   // busy: the segment's spare bits run out
        {0, 100},  // every block long
    };
    const SegmentProfile& profile = kProfiles[rng.below(4)];
    SegmentCoding c;
    codeOwnAreas(difBlocks, rng, profile, c);
    const bool lost = codeMacroblockSpare(c);
    const std::vector<Span> segmentSpare = codeSegmentSpare(c, lost);
    fillUntaken(rng, segmentSpare, c);
    if (coded != nullptr) {
        reportCoded(c, *coded);
    }
}

namespace {

// --- Mutations of one video DIF block ---------------------------------------

// The bytes a mutation of a video block may change: STA and QNO, the areas.
constexpr size_t kPayloadBytes = kBlockBytes - kStaQnoByte;

void mutateBlockHeader(Random& rng, uint8_t* dif) {
    const Area area = areaOf(dif, static_cast<int32_t>(rng.below(6)));
    switch (rng.below(4)) {
        case 0: {  // DC, with its extremes now and then
            static constexpr uint32_t kDcs[] = {0x100, 0x0FF, 0x000, 0x1FF, 0x001};
            const uint32_t dc = rng.oneIn(3) ? kDcs[rng.below(5)] : rng.bits(9);
            for (int32_t j = 0; j < 9; ++j) {
                setBit(area, j, static_cast<uint8_t>((dc >> (8 - j)) & 1u));
            }
            break;
        }
        case 1:  // DCT mode
            area.bytes[1] ^= 0x40;
            break;
        case 2:  // class
            area.bytes[1] = static_cast<uint8_t>((area.bytes[1] & 0xCF) | (rng.bits(2) << 4));
            break;
        default:  // the end of block at once, after the header as it is
            area.bytes[1] = static_cast<uint8_t>((area.bytes[1] & 0xF0) | kEobCode);
            break;
    }
}

void flipAreaBits(Random& rng, uint8_t* dif) {
    const Area area = areaOf(dif, static_cast<int32_t>(rng.below(6)));
    const int32_t flips = 1 + static_cast<int32_t>(rng.below(3));
    for (int32_t f = 0; f < flips; ++f) {
        // Mostly the AC bits; the header's now and then.
        const int32_t first = rng.oneIn(5) ? 0 : 12;
        const int32_t j =
            first + static_cast<int32_t>(rng.below(static_cast<uint32_t>(area.bits - first)));
        area.bytes[j / 8] ^= static_cast<uint8_t>(0x80u >> (j % 8));
    }
}

// Overwrites the tail of one area with zeros, ones or end-of-block codes.
void fillAreaTail(Random& rng, uint8_t* dif) {
    const Area area = areaOf(dif, static_cast<int32_t>(rng.below(6)));
    const int32_t from =
        12 + static_cast<int32_t>(rng.below(static_cast<uint32_t>(area.bits - 12)));
    const uint32_t pattern = rng.below(3);
    for (int32_t j = from; j < area.bits; ++j) {
        const uint8_t bit = pattern == 0 ? 0
                            : pattern == 1
                                ? 1
                                : static_cast<uint8_t>((kEobCode >> (3 - (j - from) % 4)) & 1u);
        setBit(area, j, bit);
    }
}

void mutatePayloadBytes(Random& rng, uint8_t* dif, ByteMutator bytes) {
    if (bytes == nullptr) {
        dif[kStaQnoByte + rng.below(kPayloadBytes)] ^= static_cast<uint8_t>(1u << rng.below(8));
        return;
    }
    uint8_t payload[kPayloadBytes];
    std::memcpy(payload, dif + kStaQnoByte, kPayloadBytes);
    const size_t kept = bytes(payload, kPayloadBytes, kPayloadBytes);
    std::memcpy(dif + kStaQnoByte, payload, kept < kPayloadBytes ? kept : kPayloadBytes);
}

// One mutation of the video blocks of `data` by its layout; `pickSegment`
// chooses where (sequence, segment).
template <class PickSegment>
void mutateVideo(Random& rng, uint8_t* data, const DvLayout& layout, ByteMutator bytes,
                 PickSegment pickSegment) {
    int32_t q = 0;
    int32_t s = 0;
    pickSegment(&q, &s);
    const int32_t k = static_cast<int32_t>(rng.below(5));
    uint8_t* dif = data + videoBlockOffset(layout, q, s, k);
    const uint32_t pick = rng.below(100);
    if (pick < 34) {
        uint8_t* blocks[5];
        for (int32_t j = 0; j < 5; ++j) {
            blocks[j] = data + videoBlockOffset(layout, q, s, j);
        }
        codeSegment(blocks, static_cast<uint32_t>(rng.next()));
    } else if (pick < 50) {
        mutateBlockHeader(rng, dif);
    } else if (pick < 56) {
        dif[kStaQnoByte] = static_cast<uint8_t>(rng.bits(8));
    } else if (pick < 70) {
        flipAreaBits(rng, dif);
    } else if (pick < 82) {
        mutatePayloadBytes(rng, dif, bytes);
    } else if (pick < 90) {
        int32_t q2 = 0;
        int32_t s2 = 0;
        pickSegment(&q2, &s2);
        const uint8_t* from =
            data + videoBlockOffset(layout, q2, s2, static_cast<int32_t>(rng.below(5)));
        std::memmove(dif + kStaQnoByte, from + kStaQnoByte, kPayloadBytes);
    } else if (pick < 96) {
        fillAreaTail(rng, dif);
    } else {
        // A whole macroblock of stand-ins or of zeros.
        const bool standIn = rng.oneIn(2);
        for (int32_t b = 0; b < 6; ++b) {
            const Area area = areaOf(dif, b);
            std::memset(area.bytes, 0, static_cast<size_t>(area.bits / 8));
            if (standIn) {
                area.bytes[0] = 0x80;
                area.bytes[1] = 0x06;
            }
        }
    }
}

// --- Whole-file inputs --------------------------------------------------------

void restoreDvfHeader(uint8_t* data, size_t size) {
    std::memcpy(data, "DVF", 3);
    std::memcpy(data + 4, "1.00", 4);
    if (std::memcmp(data + 8, "SD5", 3) != 0 && std::memcmp(data + 8, "SD6", 3) != 0) {
        std::memcpy(data + 8, size >= static_cast<size_t>(kDvfFileBytes625) ? "SD6" : "SD5", 3);
    }
}

// Damages one thing that recognition or the frame check reads.
void damageStructure(Random& rng, uint8_t* data, size_t size, const DvLayout& layout) {
    const int32_t q = static_cast<int32_t>(rng.below(static_cast<uint32_t>(layout.sequences)));
    const int32_t index = static_cast<int32_t>(rng.below(kBlocksPerSequence));
    const size_t offset = difBlockOffset(layout, q, index == 0 ? 1 : index);
    switch (rng.below(5)) {
        case 0:
            data[offset] ^= static_cast<uint8_t>(0x20u << rng.below(3));  // section type
            break;
        case 1:
            data[offset + 1] ^= static_cast<uint8_t>(0x10u << rng.below(4));  // sequence
            break;
        case 2:
            data[offset + 2] = static_cast<uint8_t>(rng.bits(8));  // block number
            break;
        case 3:
            if (layout.kind == DvInputKind::RawFrame) {
                data[3] ^= 0x80;  // DSF
            } else {
                std::memcpy(data + 8, rng.oneIn(2) ? "SD5" : "SD6", 3);
            }
            break;
        default:
            if (layout.kind == DvInputKind::DvfFile) {
                data[rng.below(12)] ^= static_cast<uint8_t>(1u << rng.below(8));
            } else {
                data[difBlockOffset(layout, q, 0) + rng.below(3)] ^=
                    static_cast<uint8_t>(1u << rng.below(8));
            }
            break;
    }
    (void)size;
}

// Sets or clears the 16:9 bit of the source-control pack in the first VAUX
// block of sequence 0, writing the pack there when it is missing.
void toggleAspect(Random& rng, uint8_t* data, const DvLayout& layout) {
    uint8_t* vaux = data + difBlockOffset(layout, 0, 3);
    uint8_t* pack = vaux + 3;
    for (int32_t p = 0; p < 15; ++p) {
        if (vaux[3 + 5 * p] == kSourceControlPack) {
            pack = vaux + 3 + 5 * p;
            break;
        }
    }
    pack[0] = kSourceControlPack;
    pack[2] = static_cast<uint8_t>(rng.oneIn(2) ? pack[2] ^ 0x02 : rng.bits(8));
}

// The whole-file target converts a frame in full when the low half of its
// last byte is 0, and otherwise decodes the third of one sequence that the
// byte picks. Inputs that convert in full reach more code and so fill the
// corpus; left alone they would soon take most runs, each as long as some
// 45 others (a high-quality one up to 200). Each mutated frame is made a
// full one with a chance of 1 in 256 and a partial one otherwise, now and
// then of another sequence or third.
void keepRunMix(Random& rng, uint8_t& selector) {
    if (rng.oneIn(256)) {
        selector &= 0xF0;
    } else if ((selector & 15) == 0) {
        selector = static_cast<uint8_t>(selector | (1 + rng.below(15)));
    }
    if ((selector & 15) != 0 && rng.oneIn(8)) {
        selector = static_cast<uint8_t>((1 + rng.below(15)) | (rng.bits(4) << 4));
    }
}

// Where a whole-file run decodes: the sequence (-1 for a full conversion)
// and the first of its nine segments.
struct DecodedPart {
    int32_t sequence;
    int32_t firstSegment;
};

DecodedPart decodedPart(const uint8_t* data, size_t size, const DvLayout& layout) {
    const uint8_t selector = data[size - 1];
    if ((selector & 15) == 0) {
        return {-1, 0};
    }
    const bool is625 = layout.kind == DvInputKind::RawFrame ? layout.sequences == 12
                                                            : std::memcmp(data + 8, "SD6", 3) == 0;
    return {(selector >> 4) % (is625 ? 12 : 10), 9 * (((selector & 15) - 1) % 3)};
}

// The decoder's differential target decodes a whole frame of an input's
// segments when bits 1-4 of its first byte are 0, and one segment
// otherwise; a frame run costs some 40 segment runs, and frame-run inputs
// reach more code, so without care they would soon take most runs. Each
// mutated input is made a frame run with a chance of 1 in 32.
void keepFrameRunMix(Random& rng, uint8_t& selector) {
    if (rng.oneIn(32)) {
        selector &= 0xE1;
    } else if ((selector & 0x1E) == 0) {
        selector = static_cast<uint8_t>(selector | ((1 + rng.below(15)) << 1));
    }
}

}  // namespace

size_t mutateWholeFile(uint8_t* data, size_t size, size_t maxSize, uint32_t seed,
                       ByteMutator bytes) {
    Random rng(seed);
    const DvLayout layout = wholeFileLayout(data, size);
    const bool framed = layout.kind == DvInputKind::DvfFile || layout.kind == DvInputKind::RawFrame;
    if (size > maxSize || (!framed && layout.kind != DvInputKind::DcFile)) {
        return bytes != nullptr ? bytes(data, size, maxSize) : size;
    }
    if (bytes != nullptr && rng.oneIn(20)) {
        const size_t mutated = bytes(data, size, maxSize);
        const DvLayout after = wholeFileLayout(data, mutated);
        if (mutated > 0 && after.kind != DvInputKind::Unknown &&
            after.kind != DvInputKind::DcFile) {
            keepRunMix(rng, data[mutated - 1]);
        }
        return mutated;
    }
    if (layout.kind == DvInputKind::DcFile) {
        // The header kept, the DC bytes mutated.
        if (bytes == nullptr || size <= static_cast<size_t>(kHeaderBytes)) {
            return size;
        }
        return kHeaderBytes +
               bytes(data + kHeaderBytes, size - kHeaderBytes, maxSize - kHeaderBytes);
    }
    if (layout.sequences == 0) {
        return bytes != nullptr ? bytes(data, size, maxSize) : size;
    }
    // Most mutations land in the sequence that the run decodes. The
    // selector, the last byte (of the last video block, for a frame of
    // exact size), changes only by the mix and the selector's own mutation.
    keepRunMix(rng, data[size - 1]);
    uint8_t selector = data[size - 1];
    const DecodedPart decoded = decodedPart(data, size, layout);
    const auto pickSegment = [&](int32_t* q, int32_t* s) {
        if (decoded.sequence >= 0 && decoded.sequence < layout.sequences && !rng.oneIn(8)) {
            *q = decoded.sequence;
            *s = decoded.firstSegment + static_cast<int32_t>(rng.below(9));
            return;
        }
        *q = static_cast<int32_t>(rng.below(static_cast<uint32_t>(layout.sequences)));
        *s = static_cast<int32_t>(rng.below(27));
    };
    const int32_t rounds = 1 + static_cast<int32_t>(rng.below(4));
    for (int32_t r = 0; r < rounds; ++r) {
        const uint32_t pick = rng.below(100);
        if (pick < 84) {
            mutateVideo(rng, data, layout, bytes, pickSegment);
        } else if (pick < 88) {
            // The target's selector, drawn afresh.
            selector = static_cast<uint8_t>(rng.bits(8));
            keepRunMix(rng, selector);
        } else if (pick < 90) {
            toggleAspect(rng, data, layout);
        } else if (pick < 93) {
            damageStructure(rng, data, size, layout);
        } else if (pick < 96) {
            restoreDifIds(data, layout,
                          layout.kind == DvInputKind::RawFrame
                              ? layout.sequences == 12
                              : std::memcmp(data + 8, "SD6", 3) == 0);
            if (layout.kind == DvInputKind::DvfFile) {
                restoreDvfHeader(data, size);
            }
        } else {
            // A whole sequence's video blocks from another sequence.
            const int32_t to =
                static_cast<int32_t>(rng.below(static_cast<uint32_t>(layout.sequences)));
            const int32_t from =
                static_cast<int32_t>(rng.below(static_cast<uint32_t>(layout.sequences)));
            for (int32_t s = 0; s < 27 && to != from; ++s) {
                for (int32_t k = 0; k < 5; ++k) {
                    std::memcpy(data + videoBlockOffset(layout, to, s, k) + kStaQnoByte,
                                data + videoBlockOffset(layout, from, s, k) + kStaQnoByte,
                                kPayloadBytes);
                }
            }
        }
    }
    data[size - 1] = selector;
    return size;
}

size_t crossOverWholeFile(const uint8_t* a, size_t sizeA, const uint8_t* b, size_t sizeB,
                          uint8_t* out, size_t maxOut, uint32_t seed) {
    Random rng(seed);
    const DvLayout layoutA = wholeFileLayout(a, sizeA);
    const DvLayout layoutB = wholeFileLayout(b, sizeB);
    if (sizeA > maxOut || layoutA.sequences == 0 || layoutB.sequences == 0) {
        return 0;
    }
    std::memcpy(out, a, sizeA);
    keepRunMix(rng, out[sizeA - 1]);
    const uint8_t selector = out[sizeA - 1];
    // Video blocks of B laid over the same places of A (whichever kinds the
    // two are): one segment, a run of up to nine, or whole sequences.
    const int32_t sequences =
        layoutA.sequences < layoutB.sequences ? layoutA.sequences : layoutB.sequences;
    const uint32_t pick = rng.below(3);
    const DecodedPart decoded = decodedPart(out, sizeA, layoutA);
    const bool focused =
        pick != 2 && decoded.sequence >= 0 && decoded.sequence < sequences && !rng.oneIn(4);
    const int32_t q0 = focused ? decoded.sequence
                               : static_cast<int32_t>(rng.below(static_cast<uint32_t>(sequences)));
    const int32_t q1 = pick == 2 ? sequences : q0 + 1;
    const int32_t s0 = pick == 2 ? 0
                       : focused ? decoded.firstSegment + static_cast<int32_t>(rng.below(9))
                                 : static_cast<int32_t>(rng.below(27));
    const int32_t s1 = pick == 0 ? s0 + 1 : pick == 1 ? (s0 + 9 < 27 ? s0 + 9 : 27) : 27;
    for (int32_t q = q0; q < q1; ++q) {
        for (int32_t s = q == q0 ? s0 : 0; s < s1; ++s) {
            for (int32_t k = 0; k < 5; ++k) {
                std::memcpy(out + videoBlockOffset(layoutA, q, s, k) + kStaQnoByte,
                            b + videoBlockOffset(layoutB, q, s, k) + kStaQnoByte, kPayloadBytes);
            }
        }
    }
    out[sizeA - 1] = selector;
    return sizeA;
}

// --- Segment inputs -----------------------------------------------------------

size_t mutateSegments(uint8_t* data, size_t size, size_t maxSize, uint32_t seed, ByteMutator bytes,
                      bool keepSize) {
    Random rng(seed);
    if (size < kSegmentBytes) {
        if (maxSize < kSegmentBytes) {
            return bytes != nullptr ? bytes(data, size, maxSize) : size;
        }
        std::memset(data + size, 0, kSegmentBytes - size);
        size = kSegmentBytes;
    }
    if (bytes != nullptr && rng.oneIn(20)) {
        const size_t mutated = bytes(data, size, keepSize ? size : maxSize);
        if (keepSize) {
            return size;  // when shorter, the bytes past it are still there
        }
        if (mutated > 0) {
            keepFrameRunMix(rng, data[0]);
        }
        return mutated;
    }
    DvLayout layout;
    layout.kind = DvInputKind::Segment;
    layout.segments = static_cast<int32_t>(size / kSegmentBytes);
    if (layout.segments > kMaxInputSegments) {
        layout.segments = kMaxInputSegments;
    }
    // The decoder's differential target decodes, in most runs, the one
    // segment the third byte picks: most mutations land there.
    const auto pickSegment = [&](int32_t* q, int32_t* s) {
        *q = 0;
        *s = !keepSize && !rng.oneIn(8)
                 ? data[2] % layout.segments
                 : static_cast<int32_t>(rng.below(static_cast<uint32_t>(layout.segments)));
    };
    const int32_t rounds = 1 + static_cast<int32_t>(rng.below(3));
    for (int32_t r = 0; r < rounds; ++r) {
        const uint32_t pick = rng.below(100);
        if (pick < 88) {
            mutateVideo(rng, data, layout, bytes, pickSegment);
        } else if (pick < 94) {
            // The selector: the ID bytes of the first two blocks, which the
            // decoder does not read.
            const size_t at = rng.below(3) + (rng.oneIn(3) ? kBlockBytes : 0);
            data[at] = static_cast<uint8_t>(rng.bits(8));
        } else if (!keepSize && pick < 97 && layout.segments < kMaxInputSegments &&
                   size + kSegmentBytes <= maxSize) {
            const size_t from = kSegmentBytes * rng.below(static_cast<uint32_t>(layout.segments));
            std::memmove(data + size, data + from, kSegmentBytes);
            size += kSegmentBytes;
            ++layout.segments;
        } else if (!keepSize && layout.segments > 1) {
            const size_t drop =
                kSegmentBytes * (1 + rng.below(static_cast<uint32_t>(layout.segments - 1)));
            std::memmove(data + drop, data + drop + kSegmentBytes, size - drop - kSegmentBytes);
            size -= kSegmentBytes;
            --layout.segments;
        }
    }
    if (!keepSize) {
        keepFrameRunMix(rng, data[0]);
    }
    return size;
}

size_t crossOverSegments(const uint8_t* a, size_t sizeA, const uint8_t* b, size_t sizeB,
                         uint8_t* out, size_t maxOut, uint32_t seed, bool keepSize) {
    Random rng(seed);
    if (sizeA < kSegmentBytes || sizeB < kSegmentBytes || sizeA > maxOut) {
        return 0;
    }
    std::memcpy(out, a, sizeA);
    if (!keepSize) {
        keepFrameRunMix(rng, out[0]);
    }
    // Some of B's video blocks over A's, A's selector kept.
    const size_t blocksA = sizeA / kBlockBytes;
    const size_t blocksB = sizeB / kBlockBytes;
    const size_t count = 1 + rng.below(5);
    for (size_t c = 0; c < count; ++c) {
        const size_t to = rng.below(static_cast<uint32_t>(blocksA));
        const size_t from =
            rng.oneIn(2) && to < blocksB ? to : rng.below(static_cast<uint32_t>(blocksB));
        std::memcpy(out + to * kBlockBytes + kStaQnoByte, b + from * kBlockBytes + kStaQnoByte,
                    kPayloadBytes);
    }
    return sizeA;
}

}  // namespace zeb::fuzz
