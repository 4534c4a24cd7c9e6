// DV still containers: the 32-byte header shared by DvfFile and DcFile, and
// the FrameStore that holds a whole DvfFile in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"
#include "base/status.h"
#include "format/dif_layout.h"
#include "format/geometry.h"

namespace zeb {

constexpr int32_t kHeaderBytes = 32;
constexpr int32_t kSequenceBytes = 11920;  // 149 DIF blocks, header block absent
constexpr int32_t kDvfFileBytes525 = kHeaderBytes + 10 * kSequenceBytes;  // 119232
constexpr int32_t kDvfFileBytes625 = kHeaderBytes + 12 * kSequenceBytes;  // 143072
constexpr int32_t kDcReadBytes = 9968;  // the most of a DcFile that is read

struct FrameStore {
    uint8_t header[kHeaderBytes];
    uint8_t* sequences[kMaxSequences];  // each kSequenceBytes, in file order
};

// True when the first source-control pack of sequence 0's VAUX blocks says
// the even lines hold the frame's first field (sourceControlEvenFieldFirst);
// false without one, as DV records the odd lines' field first.
bool evenFieldFirst(const FrameStore* store);

// True when the first `count` bytes are equal (count <= 0 gives true).
bool bytesEqual(const uint8_t* a, const uint8_t* b, int32_t count);

// The line system that the 32 bytes of a DvfFile header name (magic,
// version and system tag as stored), or 0. The header is only read.
DvSystem dvfHeaderSystem(const uint8_t* header);

// Recognises a DvfFile header. `header` must hold at least 32 bytes when
// size >= 32. When size is exactly a complete file's size, `store` (which
// must then be given) supplies sequence 0 for the 16:9 test. The header is
// only read.
ConvStatus parseDvfHeader(const uint8_t* header, int32_t size, const FrameStore* store,
                          DvSystem* system, AspectFlag* aspect);

// Recognises a DcFile header (32 bytes, only read).
bool parseDcHeader(const uint8_t* header, DvSystem* system, AspectFlag* aspect);

// Allocates the record and all twelve sequence buffers.
[[nodiscard]] FrameStore* allocFrameStore(Heap& heap, ConvStatus* status);

// Fills the store from the bytes of a DvfFile: the header and up to twelve
// sequences, what the bytes do not fill zeroed. `total` (optional) receives
// the bytes used. StatusShortRead when the bytes end before the twelfth
// sequence, unless they are exactly a whole 525-line file.
[[nodiscard]] ConvStatus fillFrameStore(const uint8_t* bytes, size_t size, FrameStore* store,
                                        int32_t* total);

// fillFrameStore from the first bytes of the file `path` (StatusOpenFailed
// when it cannot be opened, StatusNoMemory without room to read it).
[[nodiscard]] ConvStatus readFrameStore(const char* path, FrameStore* store, int32_t* total);

// A raw DV frame: 10 (525 lines) or 12 (625 lines) DIF sequences of 150 DIF
// blocks, each sequence starting with its header DIF block.
constexpr int32_t kRawSequenceBytes = kDifBlocksPerSequence * kDifBlockBytes;  // 12000
constexpr int32_t kRawFrameBytes525 = 10 * kRawSequenceBytes;                  // 120000
constexpr int32_t kRawFrameBytes625 = 12 * kRawSequenceBytes;                  // 144000

// The line system of `size` bytes that are exactly one raw DV frame: every
// sequence's block 0 a header block (section type 0) of that sequence's
// number, the first one's DSF bit agreeing with the size. 0 otherwise.
DvSystem rawFrameSystem(const uint8_t* bytes, size_t size);

// Fills the store with the DvfFile of one raw DV frame (rawFrameSystem): a
// DvfFile header and every sequence without its header block. *total
// receives the size of that DvfFile. StatusInvalid when the bytes are not
// one raw frame.
[[nodiscard]] ConvStatus fillFrameStoreFromRaw(const uint8_t* bytes, size_t size, FrameStore* store,
                                               int32_t* total);

// Fills the store with the DvfFile of a raw frame of `system` whatever its
// blocks hold: a damaged frame is decoded as far as it goes. `size` may be
// short of a whole frame; what is missing is zeroed (and shows as lost
// blocks). StatusInvalid for a system other than 525 or 625.
[[nodiscard]] ConvStatus fillFrameStoreFromRawAs(DvSystem system, const uint8_t* bytes, size_t size,
                                                 FrameStore* store, int32_t* total);

// Frees the buffers and the record; empties the place. Null is accepted.
void freeFrameStore(Heap& heap, FrameStore*& store);

}  // namespace zeb
