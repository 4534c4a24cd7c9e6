// The float planes of the high path for its tests: made with the heap they
// are given and freed with it, and a picture to fill them with.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "base/memory.h"
#include "reconstruct/high_planes.h"

namespace zeb::test {

struct HeapPlanes {
    Heap& heap;
    HighPlanes planes;
    HeapPlanes(Heap& h, DvSystem system) : heap(h) {
        EXPECT_EQ(createHighPlanes(heap, system, &planes), StatusOk);
    }
    ~HeapPlanes() { destroyHighPlanes(heap, planes); }
    HeapPlanes(const HeapPlanes&) = delete;
    HeapPlanes& operator=(const HeapPlanes&) = delete;
};

// A picture with detail at every scale, continuous so that it can be moved
// by fractions of a sample.
inline float detailedScene(double x, double y) {
    return static_cast<float>(120 + 40 * std::sin(x * 0.043 + y * 0.011) +
                              25 * std::sin(x * 0.17 - y * 0.29) +
                              12 * std::cos(x * 0.61 + y * 0.37));
}

}  // namespace zeb::test
