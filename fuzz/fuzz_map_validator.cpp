// libFuzzer entry for the map-validator target, with its map mutator.
#include "dv_mutator.h"
#include "map_targets.h"

// Runs inputs through mapValidator, which aborts when parseBlockMap and its own painting check
// disagree.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::mapValidator(data, size);
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    if (zeb::fuzz::byteMutationOnly()) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    // Inputs under 49 bytes (the system byte and two 24-byte records) go straight to the
    // LLVMFuzzerMutate passed here.
    return zeb::fuzz::mutateMap(data, size, maxSize, seed, LLVMFuzzerMutate);
}
