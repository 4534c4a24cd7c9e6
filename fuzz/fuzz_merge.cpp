// libFuzzer entry for the merge target.
#include "merge_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::merge(data, size);
}
