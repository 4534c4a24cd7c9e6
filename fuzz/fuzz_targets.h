// The bodies of the fuzz targets, shared by the libFuzzer programs and by
// the test that replays the committed corpora and past crash inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb::fuzz {

// Arbitrary bytes as a source, converted in memory (convertBytes into a
// MemoryPictureSink) with the build's map files, with exact and with high
// quality. The last byte picks the mode (-1..3), so every de-interlace path
// is reached; the one before it whether high quality runs too, and its
// siting and luma-guided chroma.
int wholeFile(const uint8_t* data, size_t size);

// Arbitrary bytes as the five video DIF blocks (400 bytes) of one segment,
// decoded and placed (by both transforms). The first byte picks the line
// system and the segment's map record.
int segment(const uint8_t* data, size_t size);

// Arbitrary bytes as a map file (the first byte picks "DV_NTSC.map" or
// "DV_PAL.map"), checked by parseBlockMap; a map that passes is put in a
// private folder and must convert a valid frame and its DC preview of its
// system in memory.
int mapFile(const uint8_t* data, size_t size);

}  // namespace zeb::fuzz
