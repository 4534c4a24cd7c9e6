// Structure-aware mutation for the fuzz targets that take DV frames: the
// whole-file target (DvfFiles, raw frames, DC previews), the segment target
// (five video DIF blocks) and the decoder's differential target. Byte-level
// mutation of a 120-144 KB frame mostly breaks what recognition checks (the
// DvfFile header, the size, the DIF block IDs and DSF bit of a raw frame) or
// scatters bits where the decoder reads little; these mutators keep the
// structure and mutate what the decoder reads: block areas, DC, class and
// DCT mode bits, QNO and STA, and whole segments coded afresh with valid
// codewords laid out over the three passes, spare bits and all. Now and then
// they hand the input to the byte mutator whole, damage an ID or the header
// on purpose, or put every ID back in its place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb::fuzz {

// A byte-level mutator: mutates `size` bytes in place within `maxSize` and
// returns the new size (libFuzzer's LLVMFuzzerMutate in the fuzzers).
using ByteMutator = size_t (*)(uint8_t* data, size_t size, size_t maxSize);

// The kinds of input the mutators tell apart.
enum class DvInputKind { Unknown, DvfFile, RawFrame, DcFile, Segment };

// Where the DIF blocks of an input are: `sequences` whole DIF sequences
// starting at `base`, `sequenceBytes` apart (a DvfFile's sequences lack the
// header DIF block), or for segment inputs `segments` runs of five video DIF
// blocks from the start.
struct DvLayout {
    DvInputKind kind = DvInputKind::Unknown;
    int32_t sequences = 0;
    int32_t segments = 0;  // segment inputs
    size_t base = 0;
    size_t sequenceBytes = 0;
};

// The layout of an input of the whole-file target (a DvfFile, a raw frame,
// a DcFile, or Unknown).
DvLayout wholeFileLayout(const uint8_t* data, size_t size);

// The offset of DIF block `index` (0..149 in a raw sequence: 0 the header
// block, 1-2 subcode, 3-5 VAUX, then audio and video) of sequence `q`; the
// header block of a DvfFile sequence, which it does not hold, gives
// SIZE_MAX. Segment layouts hold video blocks only (see videoBlockOffset).
size_t difBlockOffset(const DvLayout& layout, int32_t q, int32_t index);

// The offset of video DIF block k (0..4) of segment s (0..26) of sequence q
// (of segment s of a segment input, whose q is 0).
size_t videoBlockOffset(const DvLayout& layout, int32_t q, int32_t s, int32_t k);

// Writes the ID every DIF block of the layout has in its place (section
// type, sequence number, block number; the header block's DSF bit of
// `dsf625`), keeping the ID's other bits. Segment layouts are left alone.
void restoreDifIds(uint8_t* data, const DvLayout& layout, bool dsf625);

// What codeSegment meant one block to decode to.
struct CodedBlock {
    // The whole code was placed where the decoder reads it back: the
    // decoder must finish the block with exactly these pairs (the 64th of a
    // block that ends at a full list stored as (0, 0)). placedAlone: within
    // the block's own area.
    bool placed;
    bool placedAlone;
    bool endsAtFullList;
    int32_t pairs;  // codewords before the end of block, at most 64
    int16_t runs[64];
    int16_t amps[64];
};

struct CodedSegment {
    CodedBlock blocks[30];  // macroblock after macroblock
};

// Codes one video segment afresh (five DIF blocks at `difBlocks`, bytes 4..79
// of each: six block areas of 7, 7, 7, 7, 5 and 5 units) with random block
// headers and random runs of valid codewords, each block's code ended by an
// end of block (now and then by a 64th pair, or not at all), placed as a DV
// coder places it: each block's own area first, then the spare bits of its
// macroblock, then those of the segment, in the order the decoder reads them
// back. The spare bits left over are cleared, set, randomised or kept; QNO
// is set in most DIF blocks. `coded` (optional) receives what each block
// was meant to hold.
void codeSegment(uint8_t* const* difBlocks, uint32_t seed, CodedSegment* coded = nullptr);

// True when the environment holds ZEB_FUZZ_BYTES_ONLY=1: the fuzzers' hooks
// then hand every mutation to libFuzzer's byte mutator and cross nothing
// over themselves, as if they had no hooks (for comparing the two).
bool byteMutationOnly();

// The libFuzzer hooks of the whole-file target, and of the targets that take
// segments: the segment target's inputs keep their size (one segment), the
// decoder's differential target's may gain or lose a segment (up to the 27
// of a sequence) and have the mix of its runs kept (keepSize false). Sizes
// never exceed maxSize / maxOut.
size_t mutateWholeFile(uint8_t* data, size_t size, size_t maxSize, uint32_t seed,
                       ByteMutator bytes);
size_t crossOverWholeFile(const uint8_t* a, size_t sizeA, const uint8_t* b, size_t sizeB,
                          uint8_t* out, size_t maxOut, uint32_t seed);
size_t mutateSegments(uint8_t* data, size_t size, size_t maxSize, uint32_t seed, ByteMutator bytes,
                      bool keepSize);
size_t crossOverSegments(const uint8_t* a, size_t sizeA, const uint8_t* b, size_t sizeB,
                         uint8_t* out, size_t maxOut, uint32_t seed, bool keepSize);

}  // namespace zeb::fuzz
