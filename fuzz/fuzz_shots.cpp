// libFuzzer entry for the shot-scan target.
#include "shot_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::shots(data, size);
}
