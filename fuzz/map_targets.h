// The map-validator fuzz target and the mutator that keeps its inputs maps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dv_mutator.h"

namespace zeb::fuzz {

// Arbitrary bytes as a map file (the first byte picks the line system)
// checked by parseBlockMap alone, and judged again by a check of the
// target's own that paints every block, chroma block and DC value of the
// map where the decoders write them: the map must pass exactly when that
// painting stays inside the picture and the preview, covers each of them
// once, and keeps every macroblock in the shape and grid of its system.
// A refusal must come with a reason.
int mapValidator(const uint8_t* data, size_t size);

// Mutates a map input as maps go wrong or stay right: macroblock records
// swapped (which keeps a map sound), one value moved by a block, a row, a
// component or a few bytes, records copied over others, values swapped
// within a record, now and then the system byte or bytes at random.
size_t mutateMap(uint8_t* data, size_t size, size_t maxSize, uint32_t seed, ByteMutator bytes);

}  // namespace zeb::fuzz
