// libFuzzer entry for the container target.
#include "container_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::container(data, size);
}
