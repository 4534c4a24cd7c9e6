// The body of the merge fuzz target, shared by its libFuzzer program and by
// the test that replays the committed corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb::fuzz {

// Arbitrary bytes as two passes of one tape: the first two bytes choose
// where the rest splits into the two raw streams, the third the window of
// frames. The passes are merged; every merged frame must be one frame of
// the line system of the merge, every DIF block at the place its ID names,
// every video block not reported damaged read as recorded (STA 0), every
// block reported damaged marked as a deck marks it, the per-pass counts
// within the frame's blocks and the frames within what the passes hold.
// Aborts on a violation.
int merge(const uint8_t* data, size_t size);

}  // namespace zeb::fuzz
