// The bodies of the fuzz targets, shared by the libFuzzer programs and by
// the test that replays the committed corpora and past crash inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb::fuzz {

// Arbitrary bytes as a source with the build's map files. The last byte
// picks what a run does: with its low half 0 the input is converted in
// memory (convertBytes into a MemoryPictureSink) with a de-interlace mode
// (-1..3) and one of the vector levels, and with high quality too when bit 2
// of the byte before it is set (its bits 0 and 1 pick luma-guided chroma and
// the siting); otherwise only a third of one DIF sequence (both picked by the
// last byte) is decoded into the planes (a DC preview is converted whole).
// Either way the status must be a conversion or a refusal.
int wholeFile(const uint8_t* data, size_t size);

// Arbitrary bytes as the five video DIF blocks (400 bytes) of one segment,
// decoded and placed (by both transforms). The ID bytes of the first block
// pick the line system and the segment's map record.
int segment(const uint8_t* data, size_t size);

// Arbitrary bytes as a map file (the first byte picks "DV_NTSC.map" or
// "DV_PAL.map"), checked by parseBlockMap; a map that passes is put in a
// private folder and must convert a valid frame and its DC preview of its
// system in memory.
int mapFile(const uint8_t* data, size_t size);

}  // namespace zeb::fuzz
