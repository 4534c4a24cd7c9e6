// libFuzzer entry for the diff_idct target.
#include "diff_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::diffIdct(data, size);
}
