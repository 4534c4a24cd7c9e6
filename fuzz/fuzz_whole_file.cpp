// libFuzzer entry for the whole-file target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::wholeFile(data, size);
}
