// The body of the container fuzz target, shared by its libFuzzer program and
// by the test that replays the committed corpus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dv_mutator.h"

namespace zeb::fuzz {

// Arbitrary bytes as a container in memory (no file is written), opened and
// read to the end by the container reader. Every frame it hands out must be
// one whole DV frame of the size of its system, readable to its last byte,
// with ascending indices; the counts of the result must agree with what was
// handed out. A broken rule aborts.
int container(const uint8_t* data, size_t size);

// The container target's mutator: byte mutation that keeps the first 12
// bytes (what tells one container from another, and from raw DV) in 7
// mutations of 8. An input whose start is damaged sends libavformat through
// every format's probe over the whole input, some 10 times the work of one
// it recognises at once; kept, most runs reach the demuxers instead.
size_t mutateContainer(uint8_t* data, size_t size, size_t maxSize, uint32_t seed,
                       ByteMutator bytes);

}  // namespace zeb::fuzz
