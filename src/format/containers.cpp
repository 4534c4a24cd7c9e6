/*
 * Recognises the headers of DvfFile and DcFile data and loads DV frames into a FrameStore, a
 * header plus twelve separately allocated sequence buffers. A store is allocated and filled first;
 * its header and sequence 0 can then be examined for line system, aspect and field order. Raw
 * frames get a header built here and lose the header block of each sequence, so they end up in the
 * same form as a DvfFile. Input that runs out is padded with zeros.
 */
#include "format/containers.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/file_io.h"
#include "format/dv_packs.h"

namespace zeb {

namespace {

constexpr uint8_t kDvfMagic[3] = {'D', 'V', 'F'};
constexpr uint8_t kDcMagic[3] = {'D', 'C', ' '};
constexpr uint8_t kVersion[4] = {'1', '.', '0', '0'};
constexpr uint8_t kTag525[3] = {'S', 'D', '5'};
constexpr uint8_t kTag625[3] = {'S', 'D', '6'};

constexpr int32_t kPackBytes = 5;

// The VAUX blocks of a sequence are DIF blocks 2, 3 and 4.
constexpr int32_t kFirstVauxBlock = 2;
constexpr int32_t kVauxBlocks = 3;

// The system that a magic, "1.00" and a system tag name, or 0.
DvSystem headerSystem(const uint8_t* header, const uint8_t* magic) {
    // Byte 3 and the bytes after the tag are not compared, so their content cannot make a header
    // fail.
    if (!bytesEqual(header, magic, 3) || !bytesEqual(header + 4, kVersion, 4)) {
        return 0;
    }
    if (bytesEqual(header + 8, kTag525, 3)) {
        return kSystem525;
    }
    if (bytesEqual(header + 8, kTag625, 3)) {
        return kSystem625;
    }
    return 0;
}

// True when any VAUX block of the sequence holds a source-control pack whose
// first occurrence marks a 16:9 display.
bool sequenceIsWide(const uint8_t* sequence) {
    for (int32_t v = 0; v < kVauxBlocks; ++v) {
        // Block numbers count within a stored sequence, which lacks its header block; in a raw
        // frame the same blocks are numbers 3, 4 and 5.
        const uint8_t* block = sequence + (kFirstVauxBlock + v) * kDifBlockBytes;
        uint8_t pack[kPackBytes];
        if (findVauxPack(block, kSourceControlPack, pack) && sourceControlIsWide(pack)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The first VAUX block that holds a source-control pack decides, even when its answer is false,
// whereas sequenceIsWide goes on to the later blocks. Without a store, a sequence 0 or a pack the
// answer is false.
bool evenFieldFirst(const FrameStore* store) {
    if (store == nullptr || store->sequences[0] == nullptr) {
        return false;
    }
    for (int32_t v = 0; v < kVauxBlocks; ++v) {
        const uint8_t* block = store->sequences[0] + (kFirstVauxBlock + v) * kDifBlockBytes;
        uint8_t pack[kPackBytes];
        if (findVauxPack(block, kSourceControlPack, pack)) {
            return sourceControlEvenFieldFirst(pack);
        }
    }
    return false;
}

bool bytesEqual(const uint8_t* a, const uint8_t* b, int32_t count) {
    // An empty range is equal even when a pointer is null, so this test has to precede the null
    // check.
    if (count <= 0) {
        return true;
    }
    if (a == nullptr || b == nullptr) {
        return false;
    }
    return std::memcmp(a, b, static_cast<size_t>(count)) == 0;
}

DvSystem dvfHeaderSystem(const uint8_t* header) {
    return header != nullptr ? headerSystem(header, kDvfMagic) : 0;
}

// Both outputs are optional and are cleared before any check, so a refused header leaves 0 in
// them. The size also decides whether the aspect is looked up: a header with a partial frame still
// returns StatusOk, with aspect 0.
ConvStatus parseDvfHeader(const uint8_t* header, int32_t size, const FrameStore* store,
                          DvSystem* system, AspectFlag* aspect) {
    if (system != nullptr) {
        *system = 0;
    }
    if (aspect != nullptr) {
        *aspect = 0;
    }
    if (header == nullptr || size < kHeaderBytes) {
        return StatusInvalid;
    }
    const DvSystem found = headerSystem(header, kDvfMagic);
    if (found == 0) {
        return StatusInvalid;
    }
    if (system != nullptr) {
        *system = found;
    }
    // Only a size that says a whole frame is present lets the VAUX data of
    // sequence 0 be read; either complete size serves for either system.
    const bool completeFrame = size == kDvfFileBytes525 || size == kDvfFileBytes625;
    if (completeFrame && aspect != nullptr && store != nullptr && store->sequences[0] != nullptr &&
        sequenceIsWide(store->sequences[0])) {
        *aspect = 1;
    }
    return StatusOk;
}

bool parseDcHeader(const uint8_t* header, DvSystem* system, AspectFlag* aspect) {
    if (system != nullptr) {
        *system = 0;
    }
    if (aspect != nullptr) {
        *aspect = 0;  // a DcFile carries no aspect
    }
    if (header == nullptr) {
        return false;
    }
    const DvSystem found = headerSystem(header, kDcMagic);
    if (found == 0) {
        return false;
    }
    if (system != nullptr) {
        *system = found;
    }
    return true;
}

FrameStore* allocFrameStore(Heap& heap, ConvStatus* status) {
    ConvStatus local = StatusNoMemory;
    // Lets the code below write a status without testing for null each time; `local` takes it when
    // the caller wants none.
    ConvStatus& result = status != nullptr ? *status : local;
    FrameStore* store = allocArray<FrameStore>(heap, 1, &result);
    if (store == nullptr) {
        return nullptr;
    }
    // Empty slots first, so that a failure part-way frees exactly the
    // buffers obtained so far.
    for (uint8_t*& sequence : store->sequences) {
        sequence = nullptr;
    }
    for (uint8_t*& sequence : store->sequences) {
        sequence = static_cast<uint8_t*>(allocBlock(heap, kSequenceBytes, &result));
        if (sequence == nullptr) {
            freeFrameStore(heap, store);
            // Set after the cleanup, so the caller sees StatusNoMemory whatever the calls before
            // it stored.
            result = StatusNoMemory;
            return nullptr;
        }
    }
    result = StatusOk;
    return store;
}

// Spreads the bytes of a DvfFile over the header and the sequence buffers in order. Null bytes
// count as an empty input, which clears the buffers and gives StatusShortRead with a total of 0.
ConvStatus fillFrameStore(const uint8_t* bytes, size_t size, FrameStore* store, int32_t* total) {
    if (store == nullptr) {
        return StatusInvalid;
    }
    if (bytes == nullptr) {
        size = 0;
    }
    size_t at = 0;
    // Copies up to `want` bytes of what is left; returns how many came.
    const auto take = [&](uint8_t* into, size_t want) {
        const size_t got = size - at < want ? size - at : want;
        if (got > 0) {
            std::memcpy(into, bytes + at, got);
        }
        // Clears the rest of the buffer, so a reused store keeps nothing of its previous frame
        // there.
        if (got < want) {
            std::memset(into + got, 0, want - got);
        }
        at += got;
        return got;
    };
    ConvStatus status = StatusOk;
    if (take(store->header, kHeaderBytes) < static_cast<size_t>(kHeaderBytes)) {
        status = StatusShortRead;
        for (uint8_t* sequence : store->sequences) {
            if (sequence != nullptr) {
                std::memset(sequence, 0, kSequenceBytes);
            }
        }
    } else {
        for (uint8_t* sequence : store->sequences) {
            if (sequence == nullptr) {
                // The first problem found is the one reported: a missing buffer does not replace
                // an earlier short read, nor the reverse.
                status = status == StatusOk ? StatusNoBuffer : status;
                continue;
            }
            if (take(sequence, kSequenceBytes) < static_cast<size_t>(kSequenceBytes) &&
                status == StatusOk) {
                status = StatusShortRead;
            }
        }
    }
    // Bytes that end inside the header are no part of a DvfFile.
    const int32_t bytesRead = at < static_cast<size_t>(kHeaderBytes) ? 0 : static_cast<int32_t>(at);
    // A 525-line file fills ten of the twelve sequences, so the loop reports a short read for the
    // last two although the frame is complete. A total equal to either complete size turns that
    // back into StatusOk.
    if (status == StatusShortRead &&
        (bytesRead == kDvfFileBytes625 || bytesRead == kDvfFileBytes525)) {
        status = StatusOk;
    }
    if (total != nullptr) {
        *total = bytesRead;
    }
    return status;
}

// Reads the file in one piece and leaves the splitting to fillFrameStore. `total` is not written
// when the store is null, the file does not open or the memory runs out.
ConvStatus readFrameStore(const char* path, FrameStore* store, int32_t* total) {
    if (store == nullptr) {
        return StatusInvalid;
    }
    ConvStatus status = StatusOk;
    FileHandle file = openFile(path, 0, &status);
    if (file == nullptr) {
        return StatusOpenFailed;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[kDvfFileBytes625]);
    // Holds the buffer's capacity before the read and the number of bytes to split after it;
    // anything in the file beyond the larger frame size is not used.
    uint32_t count = kDvfFileBytes625;
    if (bytes != nullptr) {
        (void)std::setvbuf(file, nullptr, _IONBF, 0);
        (void)readFile(file, bytes.get(), &count);  // a short file is judged below
    }
    (void)closeFile(file);  // a reader's close decides nothing
    // Tested after the close, so that the file is also closed when the allocation failed.
    if (bytes == nullptr) {
        return StatusNoMemory;
    }
    return fillFrameStore(bytes.get(), count, store, total);
}

// Identifies a raw frame by three things that must agree: its exact size, the DSF bit and the ID
// of the block that opens each sequence. With the 625-line size, for example, DSF must be 1 and
// the sequence numbers must run from 0 to 11.
DvSystem rawFrameSystem(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || (size != kRawFrameBytes525 && size != kRawFrameBytes625)) {
        return 0;
    }
    const int32_t sequences = size == kRawFrameBytes625 ? 12 : 10;
    // DSF, bit 7 of byte 3 of the header block: 0 for 525 lines, 1 for 625.
    const bool dsf625 = (bytes[3] & 0x80) != 0;
    if (dsf625 != (sequences == 12)) {
        return 0;
    }
    for (int32_t q = 0; q < sequences; ++q) {
        const uint8_t* block = bytes + static_cast<size_t>(q) * kRawSequenceBytes;
        // ID: section type in the top 3 bits of byte 0, the sequence number
        // in the top 4 bits of byte 1, the block number in byte 2.
        if ((block[0] >> 5) != 0 || (block[1] >> 4) != q || block[2] != 0) {
            return 0;
        }
    }
    return sequences == 12 ? kSystem625 : kSystem525;
}

// Trusts the caller's system and accepts any size, so a damaged or truncated frame can still be
// loaded; fillFrameStoreFromRaw is the strict variant that identifies the frame first.
ConvStatus fillFrameStoreFromRawAs(DvSystem system, const uint8_t* bytes, size_t size,
                                   FrameStore* store, int32_t* total) {
    if (total != nullptr) {
        *total = 0;
    }
    if (store == nullptr || (system != kSystem525 && system != kSystem625)) {
        return StatusInvalid;
    }
    if (bytes == nullptr) {
        size = 0;
    }
    // The bytes between and after the three fields stay zero, and the result is a header that
    // headerSystem accepts.
    std::memset(store->header, 0, kHeaderBytes);
    std::memcpy(store->header, kDvfMagic, 3);
    std::memcpy(store->header + 4, kVersion, 4);
    std::memcpy(store->header + 8, system == kSystem625 ? kTag625 : kTag525, 3);
    const int32_t sequences = system == kSystem625 ? 12 : 10;
    for (int32_t q = 0; q < kMaxSequences; ++q) {
        uint8_t* sequence = store->sequences[q];
        // All twelve buffers are required, even for 525 lines, which uses ten. On this return the
        // earlier sequences are already overwritten while the total is still 0.
        if (sequence == nullptr) {
            return StatusNoBuffer;
        }
        // Everything of the sequence but its header block, as far as the
        // bytes go.
        const size_t start = static_cast<size_t>(q) * kRawSequenceBytes + kDifBlockBytes;
        size_t copied = 0;
        // For 525 lines, sequences 10 and 11 copy nothing and are cleared whole below. The test of
        // `start` also keeps the subtraction of unsigned sizes from wrapping when the input ends
        // early.
        if (q < sequences && start < size) {
            copied =
                size - start < static_cast<size_t>(kSequenceBytes) ? size - start : kSequenceBytes;
            std::memcpy(sequence, bytes + start, copied);
        }
        std::memset(sequence + copied, 0, kSequenceBytes - copied);
    }
    // Reports the size of the complete DvfFile the store now stands for, not the bytes copied, so
    // parseDvfHeader takes the frame as complete even after a short input.
    if (total != nullptr) {
        *total = system == kSystem625 ? kDvfFileBytes625 : kDvfFileBytes525;
    }
    return StatusOk;
}

ConvStatus fillFrameStoreFromRaw(const uint8_t* bytes, size_t size, FrameStore* store,
                                 int32_t* total) {
    if (total != nullptr) {
        *total = 0;
    }
    const DvSystem system = rawFrameSystem(bytes, size);
    if (store == nullptr || system == 0) {
        return StatusInvalid;
    }
    return fillFrameStoreFromRawAs(system, bytes, size, store, total);
}

void freeFrameStore(Heap& heap, FrameStore*& store) {
    if (store == nullptr) {
        return;
    }
    // The sequence pointers live inside the store, so their buffers must go before it. After a
    // failed allocation some slots are still null here.
    for (uint8_t*& sequence : store->sequences) {
        freeBlock(heap, sequence);
    }
    freeBlock(heap, store);
}

}  // namespace zeb
