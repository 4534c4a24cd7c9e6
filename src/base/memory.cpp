#include "base/memory.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZEB_POISON(block, bytes) ASAN_POISON_MEMORY_REGION(block, bytes)
#define ZEB_UNPOISON(block, bytes) ASAN_UNPOISON_MEMORY_REGION(block, bytes)
#else
#define ZEB_POISON(block, bytes) ((void)(block), (void)(bytes))
#define ZEB_UNPOISON(block, bytes) ((void)(block), (void)(bytes))
#endif

namespace zeb {
namespace {

// Every block starts kPrefix bytes into its allocation, which begins on a
// cache line; the prefix records the block's capacity, so that a block
// given back is kept with it.
constexpr size_t kAlignment = 64;
constexpr size_t kPrefix = 64;

// Capacities are rounded up (to a page from 64 KiB on) so that requests
// differing by a few bytes, as those of the two line systems and aspects
// do, share kept blocks.
size_t capacityFor(int32_t size) {
    const size_t bytes = static_cast<size_t>(size);
    const size_t unit = bytes >= (size_t{64} << 10) ? 4096 : kAlignment;
    return (bytes + unit - 1) / unit * unit;
}

size_t& capacityOf(void* block) {
    return *reinterpret_cast<size_t*>(static_cast<unsigned char*>(block) - kPrefix);
}

void* baseOf(void* block) {
    return static_cast<unsigned char*>(block) - kPrefix;
}

}  // namespace

void* Heap::take(int32_t size) {
    ++requests_;
    if (size <= 0 || requests_ == failAt_) {
        return nullptr;
    }
    const size_t capacity = capacityFor(size);
    // The smallest kept block that holds the request, unless it is more than
    // twice the request: a large block stays for the large requests.
    for (auto it = kept_.lower_bound(capacity); it != kept_.end() && it->first <= 2 * capacity;
         ++it) {
        if (!it->second.empty()) {
            void* block = it->second.back();
            it->second.pop_back();
            --keptCount_;
            keptBytes_ -= static_cast<int64_t>(it->first);
            ZEB_UNPOISON(block, it->first);
            ++live_;
            return block;
        }
    }
    void* base = std::aligned_alloc(kAlignment, kPrefix + capacity);
    if (base == nullptr) {
        return nullptr;
    }
    ++systemRequests_;
    void* block = static_cast<unsigned char*>(base) + kPrefix;
    capacityOf(block) = capacity;
    ++live_;
    return block;
}

void Heap::give(void* block) {
    if (block == nullptr) {
        return;
    }
    --live_;
    const size_t capacity = capacityOf(block);
    if (keptCount_ < kKeptLimit && keptBytes_ + static_cast<int64_t>(capacity) <= kKeptByteLimit) {
        try {
            kept_[capacity].push_back(block);
            ++keptCount_;
            keptBytes_ += static_cast<int64_t>(capacity);
            ZEB_POISON(block, capacity);
            return;
        } catch (const std::bad_alloc&) {
            // No room to note it: the block goes back to the system.
        }
    }
    std::free(baseOf(block));
}

void Heap::release() {
    for (auto& [capacity, blocks] : kept_) {
        for (void* block : blocks) {
            ZEB_UNPOISON(block, capacity);
            std::free(baseOf(block));
        }
    }
    kept_.clear();
    keptCount_ = 0;
    keptBytes_ = 0;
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
