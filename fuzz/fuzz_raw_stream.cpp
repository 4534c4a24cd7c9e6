// libFuzzer entry for the raw-stream target.
#include "raw_stream_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zeb::fuzz::rawStream(data, size);
}
