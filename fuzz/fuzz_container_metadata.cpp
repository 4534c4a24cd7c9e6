// libFuzzer entry for the container-record target, with the container
// target's mutator (the first 12 bytes kept in most mutations).
#include "container_targets.h"
#include "metadata_targets.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::containerMetadata(data, size);
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    if (zeb::fuzz::byteMutationOnly()) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    return zeb::fuzz::mutateContainer(data, size, maxSize, seed, LLVMFuzzerMutate);
}
