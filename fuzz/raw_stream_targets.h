// The body of the raw-stream fuzz target, shared by its libFuzzer program
// and by the test that replays the committed corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb::fuzz {

// Arbitrary bytes as a raw DV stream put together frame by frame by the
// RawFrameAssembler, once as one read and once in small reads of sizes the
// first byte chooses: both must give the same frames, each within the
// stream, its counts consistent with its bytes and every block it holds at
// the place its ID names; what looksLikeRawDv accepts must give a frame.
// Aborts on a violation.
int rawStream(const uint8_t* data, size_t size);

}  // namespace zeb::fuzz
