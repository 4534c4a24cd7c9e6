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
#include "format/geometry.h"

namespace zeb {

constexpr int32_t kRawSequenceBlocks = kDifBlocksPerSequence;

// Section types, the top three bits of byte 0 of a DIF block ID.
enum DifSection : uint8_t {
    SectionHeader = 0,
    SectionSubcode = 1,
    SectionVaux = 2,
    SectionAudio = 3,
    SectionVideo = 4,
};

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

// Called for each frame as the scan finds it, with the frame's bytes.
using RawFrameVisitor = std::function<void(const RawFrame& frame, const uint8_t* bytes)>;

// Lists the frames of a raw stream, reading it from the start once; stops
// after `limit` frames when limit > 0. Fails with StatusOpenFailed when the
// file cannot be opened, StatusShortRead on a read error; a stream that ends
// inside a frame lists that frame as Short.
[[nodiscard]] ConvStatus scanRawStream(const char* path, std::vector<RawFrame>* frames,
                                       int64_t limit = 0, const RawFrameVisitor& visit = {});

// Reads the bytes of `frame` (as listed by scanRawStream) from the stream.
[[nodiscard]] ConvStatus readRawFrame(const char* path, const RawFrame& frame,
                                      std::vector<uint8_t>* bytes);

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

}  // namespace zeb
