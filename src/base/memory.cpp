/*
 * Counts each allocation request and each live block, so a test can refuse a chosen request and
 * then check that the live count returns to zero.
 */
#include "base/memory.h"

#include <cstdlib>

namespace zeb {

void* Heap::take(int32_t size) {
    ++requests_;
    // The request is counted before this test, so a refused size also uses up a number. A failAt_
    // of 0 never matches, since requests_ is at least 1 here.
    if (size <= 0 || requests_ == failAt_) {
        return nullptr;
    }
    void* block = std::malloc(static_cast<size_t>(size));
    if (block != nullptr) {
        ++live_;
    }
    return block;
}

void Heap::give(void* block) {
    if (block != nullptr) {
        std::free(block);
        --live_;
    }
}

void* allocBlock(Heap& heap, int32_t size, ConvStatus* status) {
    if (status != nullptr) {
        *status = StatusNoMemory;
    }
    void* block = heap.take(size);
    if (block != nullptr && status != nullptr) {
        *status = StatusOk;
    }
    return block;
}

void freeBlock(Heap& heap, void*& block) {
    if (block != nullptr) {
        heap.give(block);
        block = nullptr;
    }
}

int32_t roundUpProduct(int32_t a, int32_t b, int32_t c) {
    // Signed 32-bit arithmetic; evaluated in 64 bits so that no product the
    // callers can form overflows, then narrowed.
    int64_t product = static_cast<int64_t>(a) * b;
    if (c > 0) {
        // For example, 10 x 3 with c = 4 gives (30 + 3) / 4 * 4 = 32.
        product = ((product + c - 1) / c) * c;
    }
    return static_cast<int32_t>(product);
}

}  // namespace zeb
