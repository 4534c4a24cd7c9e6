// What several fuzz target bodies share: the build's checked maps, maps
// whose first sequence is another one, and row comparisons of planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/memory.h"
#include "format/block_map.h"
#include "reconstruct/planes.h"

namespace zeb::fuzz {

std::vector<uint8_t> readAll(const std::filesystem::path& path);

// Prints the broken rule and aborts: how a target reports a finding.
[[noreturn]] void broken(const char* target, const char* rule);

// The build's map file of `system`, checked (aborts when it is refused).
const BlockMap& soundMap(DvSystem system);

// The map of `system` whose first sequence's block positions are those of
// sequence q, so that sequence q decoded as a frame's only sequence lands
// where it belongs.
const BlockMap& mapOfSequence(DvSystem system, int32_t q);

// Three planes of kPlaneRows rows of kPlaneRowBytes bytes, cleared; aborts
// when there is no memory.
PlaneSet createPlanes(Heap& heap);
void destroyPlanes(Heap& heap, PlaneSet& planes);

// An area of all three planes: `rows` rows from `row`, `columns` bytes from
// `column` (kept within the planes).
struct PlaneArea {
    int32_t row;
    int32_t rows;
    int32_t column;
    int32_t columns;
};

// The area equal in both sets; cleared.
bool planeAreaEqual(const PlaneSet& a, const PlaneSet& b, const PlaneArea& area);
void clearPlaneArea(PlaneSet& planes, const PlaneArea& area);

// All of the planes' rows.
constexpr PlaneArea kWholePlanes{0, kPlaneRows, 0, kPlaneRowBytes};

}  // namespace zeb::fuzz
