// The vector instruction sets the optimised stages may use. A stage runs its
// widest kernel up to the level it is given and the processor has; a
// converter may give a lower level than the processor's, so that the scalar
// and SSE2 twins of every vector path run (and are compared) on any machine.
#pragma once

#include <cstdint>

// The attributes of a function compiled for AVX2 whatever the build's own
// target; callers reach it only after usableVectorLevel said Avx2. Defined on
// x86 only, so `#if defined(ZEB_AVX2)` guards the AVX2 kernels too.
#if defined(__x86_64__) || defined(__i386__)
#define ZEB_AVX2 __attribute__((target("avx2")))
// For helpers that must be inlined into their kernel: called, their vectors
// go through memory.
#define ZEB_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#endif

namespace zeb {

enum class VectorLevel : int32_t { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The widest level this processor runs.
inline VectorLevel processorVectorLevel() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) {
        return VectorLevel::Avx2;
    }
#endif
#if defined(__SSE2__)
    return VectorLevel::Sse2;
#else
    return VectorLevel::Scalar;
#endif
}

// `wanted`, lowered to what the processor runs.
inline VectorLevel usableVectorLevel(VectorLevel wanted) {
    const VectorLevel have = processorVectorLevel();
    return static_cast<int32_t>(wanted) < static_cast<int32_t>(have) ? wanted : have;
}

}  // namespace zeb
