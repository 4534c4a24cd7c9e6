// libFuzzer entry for the map-file target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::mapFile(data, size);
}
