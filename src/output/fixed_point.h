// Fixed-point helpers of the output stage.
#pragma once

#include <cstdint>

namespace zeb {

// value >> bits as an arithmetic shift, that is floor(value / 2^bits), written
// with shifts of non-negative values only (-1 gives -1, not 0).
constexpr int64_t floorShift(int64_t value, int bits) {
    return value >= 0 ? value >> bits : ~((~value) >> bits);
}

}  // namespace zeb
