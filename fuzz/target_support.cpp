/*
 * Gives the fuzz targets their common ground: file reading, a fatal exit, the block maps of both
 * line systems, and sets of three planes to create, compare and clear. The maps are loaded
 * together on first use and then shared read-only, so a target can ask for them on every input at
 * little cost. Comparing and clearing cut an area to the plane in the same way, so callers may
 * pass areas that reach over its edges.
 */
#include "target_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zeb::fuzz {

namespace fs = std::filesystem;

// Returns an empty vector for a file that cannot be opened or read as well as for an empty one;
// the caller cannot tell these apart.
std::vector<uint8_t> readAll(const fs::path& path) {
    // In one read of the file's size: through istreambuf_iterator each byte
    // is an instrumented call, and a 1.3 MB picture took longer to read back
    // than to convert.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    // Opening with ate puts the position at the end, so tellg gives the size, or -1 on failure,
    // which becomes an empty vector. The seek back to 0 is needed before the read, which would
    // otherwise start at the end.
    const std::streamoff size = in.tellg();
    std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    in.seekg(0);
    if (!bytes.empty() &&
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        // A short read fails the stream, and the partly filled buffer is dropped rather than
        // returned.
        return {};
    }
    return bytes;
}

// Does not return, so callers go on without handling the failure themselves.
void broken(const char* target, const char* rule) {
    std::fprintf(stderr, "%s: %s\n", target, rule);
    std::abort();
}

namespace {

// Index 0 is the 525-line system and 1 the 625-line one, as systemIndex gives them. In
// shifted[i][q] the entries of sequence 0 are replaced by those of sequence q.
struct Maps {
    BlockMap sound[2];
    BlockMap shifted[2][kMaxSequences];

    Maps() {
        const DvSystem systems[2] = {kSystem525, kSystem625};
        for (int32_t i = 0; i < 2; ++i) {
            const std::vector<uint8_t> bytes =
                readAll(fs::path(ZEB_MAP_DIR) / mapFileName(systems[i]));
            if (parseBlockMap(systems[i], bytes.data(), static_cast<int64_t>(bytes.size()),
                              &sound[i]) != StatusOk) {
                broken("fuzz", "the build's map files are refused");
            }
            constexpr int32_t kValues = kMacroblocksPerSequence * kMapValuesPerMacroblock;
            const int32_t sequences = systems[i] == kSystem625 ? 12 : 10;
            // Each copy is the whole sound map with one sequence's values written over its start.
            // For q = 3 they come from 3 * kValues onward, so code that reads the map from its
            // beginning finds the positions of sequence 3. For 525 lines only the first 10 maps
            // are filled.
            for (int32_t q = 0; q < sequences; ++q) {
                shifted[i][q] = sound[i];
                std::memcpy(shifted[i][q].blockPositions, sound[i].blockPositions + q * kValues,
                            sizeof(int32_t) * kValues);
            }
        }
    }
};

const Maps& maps() {
    static const Maps* const instance = new Maps;  // kept to the end: targets use it at exit
    return *instance;
}

// Anything but 625 lines, an unknown system included, gets the 525-line maps.
int32_t systemIndex(DvSystem system) {
    return system == kSystem625 ? 1 : 0;
}

}  // namespace

const BlockMap& soundMap(DvSystem system) {
    return maps().sound[systemIndex(system)];
}

// Accepts any q, so a target can pass a number taken from its input: negative ones give sequence
// 0, and 13 gives 3 for 525 lines and 1 for 625.
const BlockMap& mapOfSequence(DvSystem system, int32_t q) {
    const int32_t sequences = system == kSystem625 ? 12 : 10;
    return maps().shifted[systemIndex(system)][q < 0 ? 0 : q % sequences];
}

// All three planes get the same size, chroma included. The caller owns them and gives them back
// through destroyPlanes with the same heap.
PlaneSet createPlanes(Heap& heap) {
    PlaneSet planes{};
    for (RowPlane** plane : {&planes.luma, &planes.cb, &planes.cr}) {
        *plane = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
        if (*plane == nullptr) {
            broken("fuzz", "no memory for planes");
        }
    }
    return planes;
}

void destroyPlanes(Heap& heap, PlaneSet& planes) {
    destroyRowPlane(heap, planes.luma);
    destroyRowPlane(heap, planes.cb);
    destroyRowPlane(heap, planes.cr);
}

namespace {

// The area kept within a plane: rows [*row, *rowEnd), bytes [*column, *columnEnd).
bool clip(const RowPlane* plane, const PlaneArea& area, int32_t* row, int32_t* rowEnd,
          int32_t* column, int32_t* columnEnd) {
    *row = area.row < 0 ? 0 : area.row;
    *rowEnd = area.row + area.rows > plane->rowCount ? plane->rowCount : area.row + area.rows;
    *column = area.column < 0 ? 0 : area.column;
    *columnEnd =
        area.column + area.columns > plane->rowBytes ? plane->rowBytes : area.column + area.columns;
    // Rows -8 to 8 of an area become 0 to 8. An area wholly outside the plane leaves an empty
    // range, and the result is false.
    return *row < *rowEnd && *column < *columnEnd;
}

}  // namespace

// The sizes are compared first because the area is clipped to the planes of `a` alone and the same
// ranges then index `b`. An area outside the planes counts as equal, and differences outside the
// area are ignored.
bool planeAreaEqual(const PlaneSet& a, const PlaneSet& b, const PlaneArea& area) {
    const RowPlane* as[3] = {a.luma, a.cb, a.cr};
    const RowPlane* bs[3] = {b.luma, b.cb, b.cr};
    for (int32_t p = 0; p < 3; ++p) {
        if (as[p]->rowBytes != bs[p]->rowBytes || as[p]->rowCount != bs[p]->rowCount) {
            return false;
        }
        int32_t row = 0;
        int32_t rowEnd = 0;
        int32_t column = 0;
        int32_t columnEnd = 0;
        if (!clip(as[p], area, &row, &rowEnd, &column, &columnEnd)) {
            continue;
        }
        for (int32_t r = row; r < rowEnd; ++r) {
            if (std::memcmp(as[p]->rowTable[r] + column, bs[p]->rowTable[r] + column,
                            static_cast<size_t>(columnEnd - column)) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Clears the same bytes that planeAreaEqual would compare, so two sets of equal size match in an
// area once it has been cleared in both. Bytes around the area stay as they were.
void clearPlaneArea(PlaneSet& planes, const PlaneArea& area) {
    for (RowPlane* plane : {planes.luma, planes.cb, planes.cr}) {
        int32_t row = 0;
        int32_t rowEnd = 0;
        int32_t column = 0;
        int32_t columnEnd = 0;
        if (!clip(plane, area, &row, &rowEnd, &column, &columnEnd)) {
            continue;
        }
        for (int32_t r = row; r < rowEnd; ++r) {
            std::memset(plane->rowTable[r] + column, 0, static_cast<size_t>(columnEnd - column));
        }
    }
}

}  // namespace zeb::fuzz
