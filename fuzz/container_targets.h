// The body of the container fuzz target, shared by its libFuzzer program and
// by the test that replays the committed corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb::fuzz {

// Arbitrary bytes as a container in memory (no file is written), opened and
// read to the end by the container reader. Every frame it hands out must be
// one whole DV frame of the size of its system, readable to its last byte,
// with ascending indices; the counts of the result must agree with what was
// handed out. A broken rule aborts.
int container(const uint8_t* data, size_t size);

}  // namespace zeb::fuzz
