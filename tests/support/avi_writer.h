// A minimal AVI writer for tests: ffmpeg writes no type-1 files.
#pragma once

#include <cstdint>
#include <string>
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

// Writes to `path` an OpenDML AVI of 625-line DV frames (a type-2 'vids'
// stream): the first `firstCount` frames in the RIFF 'AVI ' form, which a
// JUNK chunk then pads to `secondForm` bytes, the rest in a RIFF 'AVIX' form
// from there; each form's movi list ends in its standard index ('ix00') and
// the stream header's super index ('indx') lists both. The JUNK chunk is
// left a hole, so a file past 1 GiB takes a megabyte or so of disk.
// False when the file cannot be written.
bool writeOpenDmlAvi(const std::string& path, const std::vector<Bytes>& frames, size_t firstCount,
                     uint64_t secondForm);

}  // namespace zeb::test
