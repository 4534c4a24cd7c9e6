// libFuzzer entry for the pack-reader target.
#include "pack_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::packs(data, size);
}
