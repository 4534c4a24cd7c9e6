// The heap service with its failure injection, and the rounding used for
// bitmap row lengths.
#include <gtest/gtest.h>

#include "base/memory.h"

#include <cstring>
#include <vector>

namespace zeb {
namespace {

// Requests are counted from one, so failRequest(2) lets the first and third through and refuses
// only the second.
TEST(Heap, FailsExactlyTheRequestItWasToldToAndCountsLiveBlocks) {
    Heap heap;
    heap.failRequest(2);
    ConvStatus status = StatusFailed;
    void* first = allocBlock(heap, 16, &status);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(status, StatusOk);
    void* second = allocBlock(heap, 16, &status);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(status, StatusNoMemory);
    void* third = allocBlock(heap, 16);  // no status place
    EXPECT_NE(third, nullptr);
    // The refused request adds nothing to the count, which leaves the first and third blocks.
    EXPECT_EQ(heap.liveBlocks(), 2);

    freeBlock(heap, first);
    // freeBlock clears the caller's pointer, so freeing through the same variable again does not
    // lower the count twice.
    EXPECT_EQ(first, nullptr);
    freeBlock(heap, first);  // an emptied place is left alone
    // Already null from the refused request, so the count drops by one in total, from 2 to 1.
    freeBlock(heap, second);
    EXPECT_EQ(heap.liveBlocks(), 1);
    freeBlock(heap, third);
    EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(Heap, RefusesEmptyAndNegativeSizes) {
    Heap heap;
    for (int32_t size : {0, -1}) {
        // Set afresh for each size, so the code from size 0 cannot satisfy the check for -1.
        ConvStatus status = StatusOk;
        EXPECT_EQ(allocBlock(heap, size, &status), nullptr) << size;
        EXPECT_EQ(status, StatusNoMemory) << size;
    }
    EXPECT_EQ(heap.liveBlocks(), 0);
}

TEST(Heap, HandsBackKeptBlocksToRequestsThatFitThemAndReleasesThem) {
    Heap heap;
    void* large = allocBlock(heap, 1 << 20);
    void* small = allocBlock(heap, 100);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 64, 0u);
    std::memset(large, 0x5a, 1 << 20);
    freeBlock(heap, large);
    freeBlock(heap, small);
    EXPECT_EQ(heap.liveBlocks(), 0);
    EXPECT_EQ(heap.keptBlocks(), 2);
    EXPECT_EQ(heap.systemRequests(), 2);

    // A request a little smaller than a kept block takes it; one far smaller
    // does not take the large block but the small one.
    void* again = allocBlock(heap, (1 << 20) - 100);
    void* tiny = allocBlock(heap, 90);
    void* third = allocBlock(heap, 1000);
    EXPECT_EQ(heap.systemRequests(), 3);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(heap.keptBlocks(), 0);
    EXPECT_EQ(heap.liveBlocks(), 3);
    // A kept block still counts as a request for the failure injection.
    heap.failRequest(1);
    EXPECT_EQ(allocBlock(heap, 100), nullptr);
    for (void* block : {again, tiny, third}) {
        freeBlock(heap, block);
    }
    EXPECT_EQ(heap.keptBlocks(), 3);
    heap.release();
    EXPECT_EQ(heap.keptBlocks(), 0);
    EXPECT_EQ(heap.keptBytes(), 0);
}

TEST(Heap, GivesBlocksBeyondItsLimitBackToTheSystem) {
    Heap heap;
    std::vector<void*> blocks;
    for (int32_t k = 0; k < Heap::kKeptLimit + 3; ++k) {
        blocks.push_back(allocBlock(heap, 64));
    }
    for (void*& block : blocks) {
        freeBlock(heap, block);
    }
    EXPECT_EQ(heap.keptBlocks(), Heap::kKeptLimit);
    EXPECT_EQ(heap.liveBlocks(), 0);
}

struct RoundCase {
    int32_t a, b, c, expected;
};

// The product a * b is rounded up to a multiple of c: 90 * 3 = 270 becomes 272, while 240 is
// already a multiple of 4 and stays. With c at 0 or -4 the product 15 comes back unrounded.
TEST(RoundUpProduct, RoundsToMultiplesOnlyForPositiveDivisors) {
    const RoundCase cases[] = {
        {80, 3, 4, 240}, {90, 3, 4, 272}, {106, 3, 4, 320}, {1, 3, 4, 4},    {0, 3, 4, 0},
        {5, 3, 0, 15},   {5, 3, -4, 15},  {7, 1, 7, 7},     {-5, 3, 4, -12},  // truncating division
                                                                              // rounds a negative
                                                                              // product up
    };
    for (const RoundCase& c : cases) {
        EXPECT_EQ(roundUpProduct(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
    }
}

}  // namespace
}  // namespace zeb
