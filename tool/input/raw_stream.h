// Raw DV streams: the back-to-back DIF frames that DV capture tools write as
// ".dv" files. A frame is 10 (525 lines) or 12 (625 lines) DIF sequences of
// 150 DIF blocks of 80 bytes. Block 0 of every sequence is its header DIF
// block; bit 7 of its byte 3 (DSF) tells the line system. The rest of a
// sequence is fixed: blocks 1-2 subcode, 3-5 VAUX, then nine groups of one
// audio block followed by 15 video blocks.
//
// This module finds the frames of a stream, checks their structure and turns
// one frame into the bytes of a DvfFile, which the drivers convert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "format/containers.h"
#include "format/dif_damage.h"
#include "format/dif_layout.h"
#include "format/geometry.h"

namespace zeb {

constexpr int32_t kRawSequenceBlocks = kDifBlocksPerSequence;

enum class RawFrameCondition {
    Complete,  // every DIF sequence present with the fixed block layout
    Short,     // the stream ends inside the frame
    Damaged,   // a header block is missing or a block sits where another kind belongs
};

// One frame found in a raw stream.
struct RawFrame {
    int64_t offset = 0;   // of the frame's first DIF block, from the start of the stream
    int64_t bytes = 0;    // bytes of the stream up to the next frame (or the end)
    DvSystem system = 0;  // 525 or 625; 0 when no header block tells it
    RawFrameCondition condition = RawFrameCondition::Damaged;
    std::string reason;  // what is wrong, in words; empty for a complete frame
};

// The bytes a complete frame of `system` occupies (0 for an unknown system).
int32_t rawFrameBytes(DvSystem system);

// True when `block` (at least 80 bytes) is the header DIF block that starts a
// frame: section type 0 and DIF sequence number 0.
bool isFrameStart(const uint8_t* block);

// Describes the frame that starts at `data`, of which `available` bytes are
// at hand (at most one complete frame's worth is looked at). Sets
// `frame->bytes` to how far the next frame starts: a full frame for a frame
// whose first header block tells its system, the next frame start found in
// 80-byte steps when a frame is cut short or has no header block, else
// everything available. `frame->offset` is left alone.
void classifyRawFrame(const uint8_t* data, size_t available, RawFrame* frame);

// Turns one complete raw frame into the bytes of a DvfFile: the 32-byte
// header ("DVF", 0, "1.00", "SD5" or "SD6", 0, 20 zero bytes), then every DIF
// sequence without its header block. StatusShortRead for a short frame,
// StatusInvalid for a damaged one; bytes after the frame are ignored.
[[nodiscard]] ConvStatus wrapFrame(const uint8_t* frame, size_t bytes, std::vector<uint8_t>* dvf);

// What a DvfFile's frame says about itself.
struct DvFrameInfo {
    DvSystem system = 0;
    bool sourceControlFound = false;  // a VAUX source-control pack (0x61) in sequence 0
    AspectFlag aspect = 0;            // as the converter will read it
    int32_t sequences = 0;            // DIF sequences present in the file
    int32_t videoBlocks = 0;          // video DIF blocks looked at (135 per sequence)
    int32_t errorBlocks = 0;          // of those, the ones whose STA is not 0
};

// Inspects the bytes of a DvfFile. StatusInvalid when the header is not a
// DvfFile header, StatusShortRead when not even sequence 0 is present.
[[nodiscard]] ConvStatus inspectDvfFrame(const uint8_t* dvf, size_t bytes, DvFrameInfo* info);

// --- Reading a stream as a tape gives it -----------------------------------
//
// A tape's drop-outs and a capture's lost or repeated bytes shift, garble or
// remove DIF blocks. The assembler below never trusts the position of a
// block in the stream: it places every DIF block into the frame being
// assembled by its ID (section, sequence and block number), starts a frame
// at each header block of sequence 0 (or when a block's place is filled
// already: the next frame whose header was lost), and after anything that
// is no DIF block it searches byte by byte for three blocks whose IDs follow
// each other, so bytes dropped or inserted lose only the blocks they touch.

// Where a DIF block belongs: DIF sequence 0-11 and place 0-149 within it.
struct DifPlace {
    int32_t sequence = 0;
    int32_t block = 0;
    bool operator==(const DifPlace&) const = default;
};

// The place that the ID of `block` (80 bytes) names; false when it names none
// of a 25 Mbit/s frame (a section type above 4, a sequence above 11, a block
// number past its section's count).
bool difPlaceOf(const uint8_t* block, DifPlace* place);

// True when `next` is the place that follows `place` in a stream: the next
// block of its sequence, or after a sequence's last block the header block
// of the next sequence or of a new frame's sequence 0.
bool difPlaceFollows(const DifPlace& place, const DifPlace& next);

// The bytes of a stream's start that looksLikeRawDv looks at, at most.
constexpr size_t kRawDvHeadBytes = size_t{1} << 20;

// True when the first `n` bytes of a stream (at most kRawDvHeadBytes are
// looked at) hold a header block of sequence 0 followed by the whole of
// that sequence, 150 DIF blocks each in its place, and the frame so begun
// agrees with the header block's DSF bit: no header block of an eleventh
// sequence where a 525-line frame ends, and no new frame after ten
// sequences of a 625-line one. Zeros, text and pictures do not.
// `system` (optional) receives the line system of that frame.
bool looksLikeRawDv(const uint8_t* head, size_t n, DvSystem* system = nullptr);

// True when `n` bytes, the whole of a stream cut off inside its first DIF
// sequence (what looksLikeRawDv does not take), hold a header block of sequence 0
// followed up to their end by DIF blocks each in its place, at least the
// subcode and VAUX blocks of that sequence (a last block cut short aside):
// what is left holds the frame's packs. `system` (optional) receives the
// line system its header block tells.
bool looksLikeTruncatedDv(const uint8_t* bytes, size_t n, DvSystem* system = nullptr);

// Hands the assembler the stream's next bytes: returns how many were put
// into `into` (at most `wanted`), 0 at the end of the stream, -1 when
// reading failed (the reason in errno).
using StreamRead = std::function<int64_t(uint8_t* into, size_t wanted)>;

// One frame as the assembler put it together.
struct AssembledFrame {
    int64_t offset = 0;   // in the stream, of the frame's first DIF block
    int64_t bytes = 0;    // from there to the next frame or the end of the stream
    DvSystem system = 0;  // by the DSF bits of its header blocks; 0 when unknown
    // rawFrameBytes(system) bytes (kRawFrameBytes625 while the system is
    // unknown): every DIF block found at its place, zeros where none was.
    std::vector<uint8_t> data;
    int32_t blocksExpected = 0;      // DIF blocks of a frame of its system (1500 or 1800)
    int32_t blocksLost = 0;          // of those, the ones not found
    int32_t videoBlocksLost = 0;     // = macroblocks lost
    int32_t blocksOutside = 0;       // blocks naming a sequence past its system's last
    int64_t bytesSkipped = 0;        // bytes between its blocks that were no block of it
    int64_t bytesSkippedBefore = 0;  // bytes before its first block that were no block
    bool headerFound = false;        // its header block of sequence 0 was found
    // Video blocks in place that the deck flagged in their STA, by class
    // (FrameDamage::staCounts, indexed by BlockState), damaged video blocks
    // (lost or flagged) by parity of DIF sequence, and how they lie.
    int32_t flaggedBlocks = 0;
    int32_t staCounts[kBlockStateCount] = {};
    int32_t damagedEven = 0;
    int32_t damagedOdd = 0;
    DamagePattern pattern = DamagePattern::None;
    // Complete only when every block was found in its place and none is
    // flagged: a frame a deck concealed blocks of is damaged.
    RawFrameCondition condition = RawFrameCondition::Damaged;
    std::string reason;  // empty for a complete frame
};

// What the STA counts of a frame say, as a reason: "810 of 1350 video DIF
// blocks flagged by the deck (810 from the previous frame), 0 in even and
// 810 in odd DIF sequences: head clog (one parity)"; empty without flags.
std::string flaggedBlocksText(const AssembledFrame& frame);

// Pulls a raw stream through `read` and hands out its frames one at a time,
// putting each together in the frame next() is given (whose buffer it keeps
// using) and holding at most 64 KiB of the stream ahead, whatever the
// stream's length.
class RawFrameAssembler {
  public:
    explicit RawFrameAssembler(StreamRead read);

    // The next frame; false at the end of the stream or when reading failed
    // (see status()). A frame is complete when every block of its system
    // was found and none outside it; Short when the stream ends inside it
    // with nothing missing before its last block; Damaged otherwise.
    bool next(AssembledFrame* frame);

    // StatusOk, or StatusShortRead once a read failed (readError(): errno).
    ConvStatus status() const { return status_; }
    int readError() const { return readError_; }
    // Bytes taken from the stream so far.
    int64_t bytesRead() const { return streamEnd_; }
    // Bytes after the last frame that were no DIF block, known at the end.
    int64_t bytesSkippedAtEnd() const { return skippedAtEnd_; }

  private:
    // At least `wanted` bytes from pos_ held, unless the stream ends.
    bool fill(size_t wanted) {
        return held_ - static_cast<size_t>(pos_ - bufferStart_) >= wanted || refill(wanted);
    }
    bool refill(size_t wanted);
    const uint8_t* at(int64_t offset) const { return buffer_.data() + (offset - bufferStart_); }
    bool placeAt(int64_t offset, DifPlace* place) const { return difPlaceOf(at(offset), place); }
    bool runAt(int64_t offset, int32_t length);
    // pos_ past the bytes the search for a run would only step over; false
    // when it stays.
    bool passNoRun();
    void place(const DifPlace& where, int64_t offset, AssembledFrame* out, bool* emitted);
    void finish(AssembledFrame* out, int64_t end, bool streamEnded);
    void startFrame(int64_t offset, AssembledFrame* into);

    StreamRead read_;
    std::vector<uint8_t> buffer_;
    int64_t bufferStart_ = 0;  // stream offset of buffer_[0]
    size_t held_ = 0;          // bytes of buffer_ in use
    int64_t streamEnd_ = 0;    // stream offset after the last byte read
    bool ended_ = false;
    ConvStatus status_ = StatusOk;
    int readError_ = 0;
    int64_t pos_ = 0;  // the next byte to look at
    bool synced_ = false;
    DifPlace expected_{};
    int64_t lastPlacedEnd_ = 0;  // after the last block placed into any frame
    DvSystem lastSystem_ = 0;
    int64_t skippedAtEnd_ = 0;
    // The frame being assembled, whose bytes are in the caller's frame; its
    // first block waits here when it was found as the frame before it was
    // handed out.
    uint8_t pendingBlock_[kDifBlockBytes] = {};
    int32_t pendingIndex_ = -1;  // that block's place, -1 when none waits
    std::vector<uint8_t> placed_;
    int32_t placedCount_ = 0;
    int32_t placedLate_ = 0;       // of them, in sequences 10 and 11
    int32_t videoPlaced_[2] = {};  // video blocks placed before sequence 10, and in 10-11
    int64_t frameOffset_ = 0;
    int64_t frameSkipped_ = 0;
    int64_t frameSkippedBefore_ = 0;
    int32_t votes525_ = 0;
    int32_t votes625_ = 0;
    int32_t firstHeaderSystem_ = 0;  // DSF of its header block of sequence 0
    bool frameAligned_ = true;       // its blocks so far are one unbroken run from its start
};

// Reads `size` bytes in memory through a RawFrameAssembler.
StreamRead memoryStreamRead(const uint8_t* bytes, size_t size);

}  // namespace zeb
