// libFuzzer entry for the targets whose inputs are runs of video segments,
// with the structure-aware mutator and cross-over of segment inputs
// (dv_mutator.h). The build names the target body (ZEB_SEGMENT_TARGET) and
// whether its inputs keep their size (ZEB_SEGMENT_KEEP_SIZE): the segment
// target's do; the decode comparison's may gain or lose segments.
#include "diff_targets.h"
#include "dv_mutator.h"
#include "fuzz_targets.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::ZEB_SEGMENT_TARGET(data, size);
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    if (zeb::fuzz::byteMutationOnly()) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    return zeb::fuzz::mutateSegments(data, size, maxSize, seed, LLVMFuzzerMutate,
                                     ZEB_SEGMENT_KEEP_SIZE);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1,
                                            const uint8_t* data2, size_t size2, uint8_t* out,
                                            size_t maxOutSize, unsigned int seed) {
    if (zeb::fuzz::byteMutationOnly()) {
        return 0;
    }
    return zeb::fuzz::crossOverSegments(data1, size1, data2, size2, out, maxOutSize, seed,
                                        ZEB_SEGMENT_KEEP_SIZE);
}
