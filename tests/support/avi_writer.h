// A minimal AVI writer for tests: ffmpeg writes no type-1 files.
#pragma once

#include <cstdint>
#include <vector>

#include "format/geometry.h"
#include "support/test_support.h"

namespace zeb::test {

// Little-endian fields, four-character codes and RIFF chunks (padded to an
// even size) and lists.
void put32(Bytes& out, uint32_t value);
void put16(Bytes& out, uint16_t value);
void putFourcc(Bytes& out, const char* fourcc);
Bytes riffChunk(const char* fourcc, const Bytes& body);
Bytes riffList(const char* kind, const Bytes& body);
Bytes append(Bytes a, const Bytes& b);

enum class AviType {
    Interleaved,  // type 1: one 'iavs' stream, each chunk a whole DV frame with its audio
    VideoOnly,    // type 2: a 'vids' stream of DV frames
};

// RIFF 'AVI ': hdrl with avih and one strl (strh, strf), a movi list of one
// chunk per entry of `chunks` (as given, whole frames or not), and idx1.
Bytes buildAvi(AviType type, const std::vector<Bytes>& chunks, DvSystem system);

}  // namespace zeb::test
