// The container target's mutator (container_targets.h). Left out of
// coverage instrumentation like the other mutators.
#include <cstring>

#include "container_targets.h"

namespace zeb::fuzz {

size_t mutateContainer(uint8_t* data, size_t size, size_t maxSize, uint32_t seed,
                       ByteMutator bytes) {
    constexpr size_t kHead = 12;
    uint8_t head[kHead];
    const bool keepHead = size >= kHead && seed % 8 != 0;
    if (keepHead) {
        std::memcpy(head, data, kHead);
    }
    const size_t mutated = bytes(data, size, maxSize);
    if (keepHead && mutated >= kHead) {
        std::memcpy(data, head, kHead);
    }
    return mutated;
}

}  // namespace zeb::fuzz
