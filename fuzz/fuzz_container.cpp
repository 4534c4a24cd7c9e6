// libFuzzer entry for the container target, with its mutator.
#include "container_targets.h"

// Runs inputs through the container target and makes new ones with mutateContainer, which gets
// libFuzzer's byte mutator as a callback; when byteMutationOnly() holds, that byte mutator does
// the work alone.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::container(data, size);
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    if (zeb::fuzz::byteMutationOnly()) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    return zeb::fuzz::mutateContainer(data, size, maxSize, seed, LLVMFuzzerMutate);
}
