// Making a DcFile from a DvfFile: the DC coefficient of every DCT block of
// the frame, one signed byte each, in the macroblock order of the map files'
// DC section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/status.h"

namespace zeb {

// Replaces *dcFile with the DcFile of the complete DvfFile in dvf (119232
// bytes with tag "SD5", 143072 with "SD6"): the same 32-byte header with the
// magic "DC ", then six DC bytes (Y0..Y3, Cr, Cb) per macroblock in decoding
// order. StatusInvalid for anything that is not a complete DvfFile (dcFile is
// then left empty), StatusFailed without a place for the result.
[[nodiscard]] ConvStatus makeDcFile(const uint8_t* dvf, size_t dvfBytes,
                                    std::vector<uint8_t>* dcFile);

}  // namespace zeb
