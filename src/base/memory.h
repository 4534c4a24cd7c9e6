// The memory service: every heap block of the pipeline is obtained and
// returned here, through a Heap that the caller owns. The Heap counts requests
// and live blocks, and can be told to refuse one request, so that tests can
// prove that every failure path returns what it obtained.
//
// A Heap keeps the blocks given back to it and hands them out again to
// requests that fit, so that a converter's second and later conversions
// take their planes, buffers and scratch from the memory of the first one
// instead of the system's allocator (whose large blocks go back to the
// kernel when freed and fault in page by page when asked for again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "base/status.h"

namespace zeb {

class Heap {
  public:
    Heap() = default;
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;
    ~Heap() { release(); }

    // Makes request number `n` (1-based, counted from now) fail; 0 disables.
    void failRequest(int64_t n) { failAt_ = n == 0 ? 0 : requests_ + n; }
    int64_t requests() const { return requests_; }
    int64_t liveBlocks() const { return live_; }
    // Requests that the system's allocator served (the others reused a
    // kept block); the blocks and bytes kept for reuse now.
    int64_t systemRequests() const { return systemRequests_; }
    int64_t keptBlocks() const { return keptCount_; }
    int64_t keptBytes() const { return keptBytes_; }

    // The raw service; use allocBlock/freeBlock below.
    void* take(int32_t size);
    void give(void* block);

    // Returns every kept block to the system; blocks in use stay valid.
    void release();

    // At most this many blocks, of at most kKeptByteLimit bytes in all, are
    // kept; a block given back beyond that goes to the system.
    // (A full-size picture's row planes alone are 1,728 blocks.)
    static constexpr int64_t kKeptLimit = 8192;
    static constexpr int64_t kKeptByteLimit = int64_t{256} << 20;

  private:
    int64_t failAt_ = 0;
    int64_t requests_ = 0;
    int64_t live_ = 0;
    int64_t systemRequests_ = 0;
    int64_t keptCount_ = 0;
    int64_t keptBytes_ = 0;
    // Kept blocks by capacity. Once the first conversion has made the
    // capacities and stacks it needs, taking and giving allocate nothing.
    std::map<size_t, std::vector<void*>> kept_;
};

// Asks the heap for `size` bytes (contents undefined). If `status` is given it
// holds StatusNoMemory until a block came back, then StatusOk. A size of 0 or
// less is refused.
[[nodiscard]] void* allocBlock(Heap& heap, int32_t size, ConvStatus* status = nullptr);

// Returns the block held by `block` to the heap and empties the place; an
// empty place is left alone, so releasing twice is harmless.
void freeBlock(Heap& heap, void*& block);

template <class T>
void freeBlock(Heap& heap, T*& block) {
    void* raw = block;
    freeBlock(heap, raw);
    block = nullptr;
}

// Typed allocation of `count` records of T (T must be trivially copyable).
template <class T>
[[nodiscard]] T* allocArray(Heap& heap, int32_t count, ConvStatus* status = nullptr) {
    int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T));
    if (count <= 0 || bytes > INT32_MAX) {
        if (status != nullptr) {
            *status = StatusNoMemory;
        }
        return nullptr;
    }
    return static_cast<T*>(allocBlock(heap, static_cast<int32_t>(bytes), status));
}

// a x b rounded up to a multiple of c when c > 0, else a x b (all int32).
int32_t roundUpProduct(int32_t a, int32_t b, int32_t c);

}  // namespace zeb
