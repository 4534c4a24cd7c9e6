// libFuzzer entry for the whole-file target, with its structure-aware
// mutator and cross-over (dv_mutator.h).
#include "dv_mutator.h"
#include "fuzz_targets.h"

// Runs inputs through wholeFile and derives new ones from one or two old ones, unless
// byteMutationOnly() leaves just libFuzzer's byte mutations.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte picks the work: 0x20 has low half 0 and converts in full with mode 2 % 5 - 1 =
    // 1, while 0x25 decodes third (5 - 1) % 3 = 1 of sequence 2.
    return zeb::fuzz::wholeFile(data, size);
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    if (zeb::fuzz::byteMutationOnly()) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    return zeb::fuzz::mutateWholeFile(data, size, maxSize, seed, LLVMFuzzerMutate);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1,
                                            const uint8_t* data2, size_t size2, uint8_t* out,
                                            size_t maxOutSize, unsigned int seed) {
    if (zeb::fuzz::byteMutationOnly()) {
        // A size of 0 tells libFuzzer that no cross-over was made.
        return 0;
    }
    return zeb::fuzz::crossOverWholeFile(data1, size1, data2, size2, out, maxOutSize, seed);
}
