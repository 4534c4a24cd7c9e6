// The body of the pack-reader fuzz target, shared by its libFuzzer program
// and by the test that replays the committed corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb::fuzz {

// Arbitrary bytes as one raw DV frame and as a DvfFile (in memory and
// through a frame store): the packs found are formatted, parsed back and
// checked against what any reading must satisfy. Aborts on a violation.
int packs(const uint8_t* data, size_t size);

}  // namespace zeb::fuzz
