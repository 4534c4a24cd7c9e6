// DV still containers: the 32-byte header shared by DvfFile and DcFile, and
// the FrameStore that holds a whole DvfFile in memory.
#pragma once

#include <cstdint>

#include "front/geometry.h"
#include "front/memory.h"
#include "front/status.h"

namespace zeb {

constexpr int32_t kHeaderBytes = 32;
constexpr int32_t kDifBlockBytes = 80;
constexpr int32_t kSequenceBytes = 11920;  // 149 DIF blocks, header block absent
constexpr int32_t kMaxSequences = 12;
constexpr int32_t kDvfFileBytes525 = kHeaderBytes + 10 * kSequenceBytes;  // 119232
constexpr int32_t kDvfFileBytes625 = kHeaderBytes + 12 * kSequenceBytes;  // 143072
constexpr int32_t kDcReadBytes = 9968;  // the most of a DcFile that is read
constexpr uint8_t kSourceControlPack = 0x61;

struct FrameStore {
    uint8_t header[kHeaderBytes];
    uint8_t* sequences[kMaxSequences];  // each kSequenceBytes, in file order
};

// Reverses the byte order of the 4-byte field at `field`; returns its new value.
uint32_t swapWord32(uint8_t* field);

// True when the first `count` bytes are equal (count <= 0 gives true).
bool bytesEqual(const uint8_t* a, const uint8_t* b, int32_t count);

// Searches the 15 packs of a VAUX DIF block for the first whose header byte
// equals `packHeader`; copies its 5 bytes to `pack` when given.
bool findVauxPack(const uint8_t* vauxBlock, uint8_t packHeader, uint8_t* pack);

// Recognises a DvfFile header. `header` must hold at least 32 bytes when
// size >= 32. When size is exactly a complete file's size, `store` (which
// must then be given) supplies sequence 0 for the 16:9 test. The three
// big-endian fields at 12, 16 and 20 are byte-reversed in place.
ConvStatus parseDvfHeader(uint8_t* header, int32_t size, const FrameStore* store, DvSystem* system,
                          AspectFlag* aspect);

// Recognises a DcFile header (32 bytes, fields byte-reversed in place).
bool parseDcHeader(uint8_t* header, DvSystem* system, AspectFlag* aspect);

// Allocates the record and all twelve sequence buffers.
[[nodiscard]] FrameStore* allocFrameStore(Heap& heap, ConvStatus* status);

// Reads a DvfFile into the store; `total` (optional) receives the bytes read.
// Sequence buffers that an accepted short file leaves unfilled are zeroed.
[[nodiscard]] ConvStatus readFrameStore(const char* path, FrameStore* store, int32_t* total);

// Frees the buffers and the record; empties the place. Null is accepted.
void freeFrameStore(Heap& heap, FrameStore*& store);

}  // namespace zeb
