// The body of the shot-scan fuzz target, shared by its libFuzzer program and
// by the test that replays the committed corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb::fuzz {

// Arbitrary bytes as a raw DV stream, cut into frames as the index reads
// them and scanned for shots: every look, picture change, shot summary and
// still candidate is checked against what any input must give, and the
// candidates' DC thumbnails are made. Aborts on a violation.
int shots(const uint8_t* data, size_t size);

}  // namespace zeb::fuzz
