// The body of the container-record fuzz target, shared by its libFuzzer
// program and by the test that replays the committed corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb::fuzz {

// Arbitrary bytes as a container, opened by the container reader as info
// opens one: its headers and the DV stream's first packet, no more. The
// container's own timecode and creation date it hands out must be at most
// 64 characters, each printable ASCII, also where the open fails; an open
// that fails gives its reason, and one that succeeds names a DV stream. The
// bytes are opened from memory and, written to a temporary file, from the
// file: both must give the same status and the same description.
// A broken rule aborts.
int containerMetadata(const uint8_t* data, size_t size);

}  // namespace zeb::fuzz
