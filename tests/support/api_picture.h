// The pictures the C API hands back, as bytes for tests to compare.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/test_support.h"
#include "zeb_dv16.h"

namespace zeb::test {

// The bytes of `picture` (its rows at their stride), or empty when the
// conversion that gave `result` failed; the picture is freed either way.
inline Bytes pictureBytes(int16_t result, zebdv_picture& picture) {
    Bytes bytes;
    if (result == CNVDV_OK && picture.pixels != nullptr) {
        bytes.assign(picture.pixels,
                     picture.pixels + static_cast<size_t>(picture.stride) * picture.height);
    }
    zebdv_picture_free(&picture);
    return bytes;
}

}  // namespace zeb::test
