// libFuzzer entry for the segment target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::segment(data, size);
}
