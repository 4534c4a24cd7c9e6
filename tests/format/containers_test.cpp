// Recognition of DvfFile and DcFile headers, the frame store's reading and
// release, and the 16:9 test over the VAUX blocks of sequence 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format/containers.h"
#include "format/dv_packs.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;

// ---------------------------------------------------------------------------
// Header recognition

struct HeaderCase {
    const char* name;
    // Offered to both parsers, so a valid DVF header is also shown to be refused as a DC header,
    // and the other way round.
    Bytes header;
    DvSystem dvfSystem;  // 0: parseDvfHeader refuses it
    DvSystem dcSystem;   // 0: parseDcHeader refuses it
};

// Takes the header by value and returns the changed copy, so the shared `dvf5` and `dc6` stay
// intact and calls can be nested to set two bytes.
Bytes withByte(Bytes header, size_t offset, uint8_t value) {
    header[offset] = value;
    return header;
}

TEST(HeaderRecognition, AcceptsOnlyExactMagicVersionAndTag) {
    const Bytes dvf5 = test::makeHeader("DVF", "1.00", "SD5");
    // The space after DC is the third byte of the magic; the row that replaces it with 0 must be
    // refused.
    const Bytes dc6 = test::makeHeader("DC ", "1.00", "SD6");
    const std::vector<HeaderCase> cases = {
        {"DVF SD5", dvf5, 525, 0},
        {"DVF SD6", test::makeHeader("DVF", "1.00", "SD6"), 625, 0},
        {"DC SD5", test::makeHeader("DC ", "1.00", "SD5"), 0, 525},
        {"DC SD6", dc6, 0, 625},
        {"DVF bytes 3 and 11 set", withByte(withByte(dvf5, 3, 0xFF), 11, 'X'), 525, 0},
        {"DC bytes 3 and 11 set", withByte(withByte(dc6, 3, 0x00), 11, 0xA5), 0, 625},
        {"DVF not-examined tail set", withByte(withByte(dvf5, 24, 1), 31, 0xFF), 525, 0},
        {"lower-case dvf", test::makeHeader("dvf", "1.00", "SD5"), 0, 0},
        {"lower-case dc", test::makeHeader("dc ", "1.00", "SD5"), 0, 0},
        {"DC without its space", withByte(dc6, 2, 0), 0, 0},
        {"version byte 0", test::makeHeader("DVF", "2.00", "SD5"), 0, 0},
        {"version byte 1", test::makeHeader("DVF", "1,00", "SD5"), 0, 0},
        {"version byte 2", test::makeHeader("DVF", "1.10", "SD5"), 0, 0},
        {"version byte 3", test::makeHeader("DVF", "1.01", "SD5"), 0, 0},
        {"DC other version", test::makeHeader("DC ", "1.01", "SD6"), 0, 0},
        {"DVF unknown tag", test::makeHeader("DVF", "1.00", "SD7"), 0, 0},
        {"DC unknown tag", test::makeHeader("DC ", "1.00", "SD4"), 0, 0},
        {"lower-case tag", test::makeHeader("DVF", "1.00", "sd5"), 0, 0},
        {"all zero", Bytes(32, 0), 0, 0},
    };
    for (const HeaderCase& c : cases) {
        Bytes forDvf = c.header;
        // Neither 0 nor a line count, so a parser that refuses a header must write 0 itself to
        // pass; leaving the outputs alone is not enough.
        DvSystem system = -9;
        AspectFlag aspect = -9;
        // With no frame store and a size that covers just the header there is no VAUX data to look
        // at, so the aspect is 0 even for an accepted header.
        const ConvStatus status =
            parseDvfHeader(forDvf.data(), kHeaderBytes, nullptr, &system, &aspect);
        EXPECT_EQ(status, c.dvfSystem != 0 ? StatusOk : StatusInvalid) << c.name;
        EXPECT_EQ(system, c.dvfSystem) << c.name;
        EXPECT_EQ(aspect, 0) << c.name;

        // A fresh copy, so the result of the second parser cannot depend on anything the first one
        // did to its bytes.
        Bytes forDc = c.header;
        system = -9;
        aspect = -9;
        EXPECT_EQ(parseDcHeader(forDc.data(), &system, &aspect), c.dcSystem != 0) << c.name;
        EXPECT_EQ(system, c.dcSystem) << c.name;
        EXPECT_EQ(aspect, 0) << c.name;
    }
}

TEST(HeaderRecognition, DvfHeaderShorterThan32BytesIsInvalidAndUntouched) {
    Bytes header = test::makeHeader("DVF", "1.00", "SD6");
    // A nonzero byte in the first big-endian field, so that swapping that field in place would
    // change the header and fail the comparison with `before`.
    header[12] = 1;
    const Bytes before = header;
    // 31 is one byte short of a header; 0 and -1 check that the signed size is not taken for a
    // huge unsigned one.
    for (int32_t size : {31, 0, -1}) {
        DvSystem system = -9;
        AspectFlag aspect = -9;
        EXPECT_EQ(parseDvfHeader(header.data(), size, nullptr, &system, &aspect), StatusInvalid)
            << size;
        // The header itself is a valid SD6 one, so 0 here shows that the size is refused before
        // the tag can count, and that the outputs are still cleared.
        EXPECT_EQ(system, 0) << size;
        EXPECT_EQ(aspect, 0) << size;
        EXPECT_EQ(header, before) << size;
    }
}

// The header of a file in memory is the caller's: recognising it changes
// none of its bytes, the big-endian fields at 12 to 23 included.
TEST(HeaderRecognition, ParsingLeavesTheHeaderAsItIs) {
    // Each parser sees both magics, which covers its accepting and its refusing path.
    for (const char* magic : {"DVF", "DC "}) {
        Bytes header = test::makeHeader(magic, "1.00", "SD5");
        for (size_t i = 12; i < 32; ++i) {
            // Distinct values in neighbouring bytes make any reordering visible; equal bytes would
            // look the same after a swap.
            header[i] = static_cast<uint8_t>(i);
        }
        const Bytes original = header;
        (void)parseDvfHeader(header.data(), kHeaderBytes, nullptr, nullptr, nullptr);
        EXPECT_EQ(header, original) << magic;
        (void)parseDcHeader(header.data(), nullptr, nullptr);
        EXPECT_EQ(header, original) << magic;
    }
}

// The arrays differ only in their third byte, so a count of 2 must miss the difference and a count
// of 3 must find it. A zero or negative count compares nothing and answers true.
TEST(HeaderRecognition, BytesEqualComparesOnlyTheCount) {
    const uint8_t a[3] = {'D', 'V', 'F'};
    const uint8_t b[3] = {'D', 'V', 'X'};
    EXPECT_TRUE(bytesEqual(a, b, 2));
    EXPECT_FALSE(bytesEqual(a, b, 3));
    EXPECT_TRUE(bytesEqual(a, b, 0));
    EXPECT_TRUE(bytesEqual(a, b, -3));
}

// ---------------------------------------------------------------------------
// Frame store allocation

TEST(FrameStoreAlloc, EveryFailingRequestFreesWhatWasObtained) {
    // One request for the record, then one per sequence buffer.
    const int requests = 1 + kMaxSequences;
    // k = 1 fails the record itself; k = 5 fails the fourth sequence buffer, when the record and
    // three buffers already exist and must be given back.
    for (int k = 1; k <= requests; ++k) {
        Heap heap;
        heap.failRequest(k);
        // Starts as success, so the out-of-memory status has to be written by the call.
        ConvStatus status = StatusOk;
        FrameStore* store = allocFrameStore(heap, &status);
        EXPECT_EQ(store, nullptr) << "request " << k;
        EXPECT_EQ(status, StatusNoMemory) << "request " << k;
        EXPECT_EQ(heap.liveBlocks(), 0) << "request " << k;
        EXPECT_EQ(heap.requests(), k) << "request " << k;  // stopped at the failure
    }
}

TEST(FrameStoreAlloc, AllocatesTwelveBuffersAndFreesThemAll) {
    Heap heap;
    // Starts as a failure for the opposite reason: success must be reported too, not just left
    // standing.
    ConvStatus status = StatusFailed;
    FrameStore* store = allocFrameStore(heap, &status);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(status, StatusOk);
    EXPECT_EQ(heap.liveBlocks(), 1 + kMaxSequences);
    for (uint8_t* sequence : store->sequences) {
        EXPECT_NE(sequence, nullptr);
    }
    freeFrameStore(heap, store);
    // The pointer is passed by reference and emptied, which is what makes the second release below
    // harmless.
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0);
    freeFrameStore(heap, store);  // an emptied place is accepted

    // Without a status place the answer is the same.
    FrameStore* second = allocFrameStore(heap, nullptr);
    ASSERT_NE(second, nullptr);
    freeFrameStore(heap, second);
    EXPECT_EQ(heap.liveBlocks(), 0);
}

// ---------------------------------------------------------------------------
// Reading a DvfFile into the store

// The file byte at `offset`: 1..96, never 0 nor the 0xAA that the store is
// filled with before a read, so stale and cleared bytes both show; never
// 0x61 either, so the body holds no source-control pack (a 4:3 frame).
uint8_t fileByte(size_t offset) {
    // 7 and 96 share no factor, so 96 neighbouring bytes all differ (offsets 0, 1 and 14 give 1, 8
    // and 3), and data stored a few bytes off its place does not match.
    return static_cast<uint8_t>(1 + (offset * 7) % 96);
}

Bytes dvfFile(const char* tag, size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = fileByte(i);
    }
    const Bytes header = test::makeHeader("DVF", "1.00", tag);
    // The header is cut to the file's length: a 20-byte file gets just its first 20 bytes, and an
    // empty one gets none.
    std::copy_n(header.begin(), std::min(length, header.size()), bytes.begin());
    return bytes;
}

struct ReadCase {
    const char* name;
    const char* tag;
    size_t length;
    ConvStatus status;
    // The byte count readFrameStore must report: the header and body bytes read, at most
    // kDvfFileBytes625, and 0 if the file ends inside the header.
    int32_t total;
    DvSystem system;  // after parsing the header with the total; 0: not parsed
};

// A frame store whose every byte holds 0xAA, as stale heap contents would.
FrameStore* staleStore(Heap& heap) {
    FrameStore* store = allocFrameStore(heap, nullptr);
    // A failed allocation is passed on as null; the callers assert on it before using the store.
    if (store != nullptr) {
        std::memset(store->header, 0xAA, kHeaderBytes);
        for (uint8_t* sequence : store->sequences) {
            std::memset(sequence, 0xAA, kSequenceBytes);
        }
    }
    return store;
}

// The byte of the store that holds file offset `offset` (below 143072).
uint8_t storeByte(const FrameStore& store, size_t offset) {
    if (offset < kHeaderBytes) {
        return store.header[offset];
    }
    // The body runs on through the sequence buffers without gaps. With 11920 bytes per sequence,
    // file offset 11952 is body offset 11920, the first byte of sequence 1.
    const size_t body = offset - kHeaderBytes;
    return store.sequences[body / kSequenceBytes][body % kSequenceBytes];
}

TEST(FrameStoreRead, AcceptsCompleteFramesAndFillsOrClearsEveryBuffer) {
    const size_t seq = kSequenceBytes;
    // The length alone decides whether a frame is complete, while the tag alone decides the
    // system, so a mismatched pair is still accepted and keeps the system of its tag. Extra bytes
    // are tolerated only after 12 sequences, where reading stops; one byte more than 10 sequences
    // counts as an unfinished longer frame.
    const std::vector<ReadCase> cases = {
        {"525 frame", "SD5", 32 + 10 * seq, StatusOk, kDvfFileBytes525, 525},
        {"625 frame", "SD6", 32 + 12 * seq, StatusOk, kDvfFileBytes625, 625},
        {"625 frame with trailing bytes", "SD6", 32 + 12 * seq + 5000, StatusOk, kDvfFileBytes625,
         625},
        {"625 header, 10-sequence body", "SD6", 32 + 10 * seq, StatusOk, kDvfFileBytes525, 625},
        {"525 header, 12-sequence body", "SD5", 32 + 12 * seq, StatusOk, kDvfFileBytes625, 525},
        {"one byte over a 525 frame", "SD5", 32 + 10 * seq + 1, StatusShortRead,
         kDvfFileBytes525 + 1, 0},
        {"one byte under a 525 frame", "SD5", 32 + 10 * seq - 1, StatusShortRead,
         kDvfFileBytes525 - 1, 0},
        {"one byte under a 625 frame", "SD6", 32 + 12 * seq - 1, StatusShortRead,
         kDvfFileBytes625 - 1, 0},
        {"11 sequences", "SD6", 32 + 11 * seq, StatusShortRead, 32 + 11 * kSequenceBytes, 0},
        {"header only", "SD6", 32, StatusShortRead, 32, 0},
        {"ends inside the header", "SD6", 20, StatusShortRead, 0, 0},
        {"empty", "SD6", 0, StatusShortRead, 0, 0},
    };
    test::TempDir dir;
    const std::string path = dir.file("source.dvf");
    for (const ReadCase& c : cases) {
        Heap heap;
        // Filled with 0xAA, so a buffer that a short file does not reach must be cleared by the
        // read; otherwise data of an earlier frame would pass for part of this one.
        FrameStore* store = staleStore(heap);
        ASSERT_NE(store, nullptr);
        const Bytes file = dvfFile(c.tag, c.length);
        test::writeBytes(path, file);
        int32_t total = -9;
        EXPECT_EQ(readFrameStore(path.c_str(), store, &total), c.status) << c.name;
        EXPECT_EQ(total, c.total) << c.name;

        // Every store byte holds the file byte at its place, or 0 where the
        // file ended; nothing after byte 143072 is read.
        const size_t read = std::min(file.size(), static_cast<size_t>(kDvfFileBytes625));
        size_t wrong = 0;
        for (size_t i = 0; i < static_cast<size_t>(kDvfFileBytes625); ++i) {
            // Adds 1 for each mismatch, so a bad read gives one failure with a count instead of
            // one for every byte.
            wrong += storeByte(*store, i) != (i < read ? file[i] : 0);
        }
        EXPECT_EQ(wrong, 0u) << c.name;

        // Uses the total just read, as parseDvfHeader needs a complete frame size before it looks
        // into the store for the aspect.
        if (c.system != 0) {
            DvSystem system = 0;
            AspectFlag aspect = -9;
            EXPECT_EQ(parseDvfHeader(store->header, total, store, &system, &aspect), StatusOk)
                << c.name;
            EXPECT_EQ(system, c.system) << c.name;
            EXPECT_EQ(aspect, 0) << c.name;
        }
        freeFrameStore(heap, store);
        EXPECT_EQ(heap.liveBlocks(), 0) << c.name;
    }
}

TEST(FrameStoreRead, MissingSourceLeavesTheTotalAlone) {
    test::TempDir dir;
    Heap heap;
    FrameStore* store = staleStore(heap);
    ASSERT_NE(store, nullptr);
    // Unlike a short read, which reports how much was there, a file that cannot be opened must
    // leave this value untouched.
    int32_t total = -9;
    EXPECT_EQ(readFrameStore(dir.file("absent").c_str(), store, &total), StatusOpenFailed);
    EXPECT_EQ(total, -9);
    freeFrameStore(heap, store);
}

TEST(FrameStoreRead, WideFrameFromAFileIsFound) {
    // A 525-line frame whose third VAUX block of sequence 0 carries the
    // source-control pack with display select 0x02.
    Bytes file = dvfFile("SD5", kDvfFileBytes525);
    // Clears sequence 0 to 0xFF, so the pack written next is the only source-control pack there.
    std::memset(file.data() + kHeaderBytes, 0xFF, kSequenceBytes);
    const uint8_t pack[5] = {0x61, 0x00, 0x02, 0x00, 0x00};
    // Block 4 is the third VAUX block, as these begin at block 2 of a stored sequence, and 3 is
    // the offset of the first pack after the block's ID bytes.
    std::memcpy(file.data() + kHeaderBytes + 4 * kDifBlockBytes + 3, pack, 5);
    test::TempDir dir;
    test::writeBytes(dir.file("wide.dvf"), file);

    Heap heap;
    FrameStore* store = staleStore(heap);
    ASSERT_NE(store, nullptr);
    int32_t total = 0;
    ASSERT_EQ(readFrameStore(dir.file("wide.dvf").c_str(), store, &total), StatusOk);
    DvSystem system = 0;
    AspectFlag aspect = 0;
    EXPECT_EQ(parseDvfHeader(store->header, total, store, &system, &aspect), StatusOk);
    EXPECT_EQ(system, 525);
    EXPECT_EQ(aspect, 1);
    freeFrameStore(heap, store);
}

// ---------------------------------------------------------------------------
// VAUX source-control pack and the 16:9 flag

constexpr int32_t kVauxBase = 2;  // DIF block index of the first VAUX block

struct PackPlacement {
    int32_t block;   // DIF block index within sequence 0
    int32_t offset;  // byte offset within the block of the pack header
    uint8_t byte2;
};

struct AspectCase {
    const char* name;
    std::vector<PackPlacement> packs;
    AspectFlag expected;
};

// Pack header offsets within a VAUX block: 3 + 5k.
constexpr int32_t packAt(int32_t k) {
    // k runs from 0 to 14: the last pack starts at 73 and ends at byte 77 of the 80-byte block.
    return 3 + 5 * k;
}

// Holds one frame store per test. A test writes packs into sequence 0 with placePacks and then
// lets parseAspect run the parser over it.
class VauxAspect : public ::testing::Test {
  protected:
    void SetUp() override {
        store = allocFrameStore(heap, nullptr);
        ASSERT_NE(store, nullptr);
    }
    // Also runs when the assertion in SetUp fails; the store is null then, which freeFrameStore
    // accepts.
    void TearDown() override { freeFrameStore(heap, store); }

    // Sequence 0 with no 0x61 byte anywhere except the packs given.
    void placePacks(const std::vector<PackPlacement>& packs) {
        // Wipes the packs of the previous case, so one store can serve a whole table of cases.
        std::memset(store->sequences[0], 0xFF, kSequenceBytes);
        for (const PackPlacement& p : packs) {
            uint8_t* pack = store->sequences[0] + p.block * kDifBlockBytes + p.offset;
            pack[0] = kSourceControlPack;
            pack[1] = 0x00;
            pack[2] = p.byte2;
            pack[3] = 0x00;
            pack[4] = 0x00;
        }
    }

    AspectFlag parseAspect(const char* tag, int32_t size) {
        // The header is a separate buffer and the frame data comes from the store; `size` is just
        // the length claimed for the file, which lets a test pair any size with the same packs.
        Bytes header = test::makeHeader("DVF", "1.00", tag);
        AspectFlag aspect = -9;
        DvSystem system = 0;
        EXPECT_EQ(parseDvfHeader(header.data(), size, store, &system, &aspect), StatusOk);
        return aspect;
    }

    Heap heap;
    FrameStore* store = nullptr;
};

// Within one VAUX block the first source-control pack counts and later ones are ignored, but a 4:3
// pack does not end the search: the next block is still examined, and one wide block is enough.
// Packs in subcode or audio blocks, or off the five-byte grid, do not count.
TEST_F(VauxAspect, FirstSourceControlPackOfAnyVauxBlockDecides) {
    const std::vector<AspectCase> cases = {
        {"no pack", {}, 0},
        {"0x02", {{kVauxBase, packAt(0), 0x02}}, 1},
        {"0x07", {{kVauxBase, packAt(0), 0x07}}, 1},
        {"0x05", {{kVauxBase, packAt(0), 0x05}}, 0},
        {"0x00", {{kVauxBase, packAt(0), 0x00}}, 0},
        {"only in the third VAUX block, last pack", {{kVauxBase + 2, packAt(14), 0x02}}, 1},
        {"only in the second VAUX block", {{kVauxBase + 1, packAt(6), 0x02}}, 1},
        {"4:3 pack first, 16:9 pack second in one block",
         {{kVauxBase, packAt(3), 0x00}, {kVauxBase, packAt(7), 0x02}},
         0},
        {"16:9 pack first, 4:3 pack second in one block",
         {{kVauxBase, packAt(3), 0x02}, {kVauxBase, packAt(7), 0x00}},
         1},
        {"4:3 in the first block, 16:9 in the second",
         {{kVauxBase, packAt(0), 0x00}, {kVauxBase + 1, packAt(0), 0x02}},
         1},
        {"16:9 pack in a subcode block", {{1, packAt(0), 0x02}}, 0},
        {"16:9 pack in the first audio block", {{5, packAt(0), 0x02}}, 0},
        {"16:9 pack off the pack grid", {{kVauxBase, packAt(0) + 1, 0x02}}, 0},
    };
    for (const AspectCase& c : cases) {
        placePacks(c.packs);
        EXPECT_EQ(parseAspect("SD6", kDvfFileBytes625), c.expected) << c.name;
    }
}

// The store holds a wide pack throughout, so an aspect of 0 can only come from the size. The
// header is still accepted with these sizes, since parseAspect expects StatusOk; only the 16:9
// test is skipped.
TEST_F(VauxAspect, OnlyACompleteFrameSizeLeadsToTheTest) {
    placePacks({{kVauxBase, packAt(0), 0x02}});
    struct SizeCase {
        const char* tag;
        int32_t size;
        AspectFlag expected;
    };
    const SizeCase cases[] = {
        {"SD6", kDvfFileBytes625, 1},     {"SD5", kDvfFileBytes525, 1},
        {"SD5", kDvfFileBytes625, 1},     {"SD6", kDvfFileBytes525, 1},
        {"SD6", kDvfFileBytes625 + 1, 0}, {"SD6", kDvfFileBytes625 - 1, 0},
        {"SD5", kHeaderBytes, 0},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(parseAspect(c.tag, c.size), c.expected) << c.tag << " " << c.size;
    }
}

}  // namespace
TEST_F(VauxAspect, TheFirstSourceControlPackGivesTheFieldOrder) {
    // Byte 3 as ffmpeg's encoder writes it: 0xFC for pictures marked bottom
    // field first (DV's own order, the odd lines first), 0xBC for top
    // field first.
    const struct {
        const char* name;
        std::vector<std::pair<int32_t, uint8_t>> packs;  // VAUX block, byte 3
        // The two values differ in bit 0x40 alone: set in 0xFC, clear in 0xBC. Without a pack the
        // answer is false. Unlike the aspect, the first pack found settles the order for the whole
        // frame, so a later block cannot overrule it.
        bool evenFirst;
    } cases[] = {
        {"no pack", {}, false},
        {"odd lines first", {{0, 0xFC}}, false},
        {"even lines first", {{0, 0xBC}}, true},
        {"even lines first, in the third VAUX block", {{2, 0xBC}}, true},
        {"the first pack decides", {{0, 0xFC}, {1, 0xBC}}, false},
    };
    for (const auto& c : cases) {
        std::memset(store->sequences[0], 0xFF, kSequenceBytes);
        for (const auto& [block, byte3] : c.packs) {
            // `block` counts from the first VAUX block here, unlike PackPlacement, whose index
            // counts from the start of the sequence.
            uint8_t* pack = store->sequences[0] + (kVauxBase + block) * kDifBlockBytes + packAt(0);
            const uint8_t bytes[5] = {kSourceControlPack, 0x3F, 0xC8, byte3, 0xFF};
            std::memcpy(pack, bytes, sizeof bytes);
        }
        EXPECT_EQ(evenFieldFirst(store), c.evenFirst) << c.name;
    }
    // Without a store the answer is the same as without a pack.
    EXPECT_FALSE(evenFieldFirst(nullptr));
}

}  // namespace zeb
