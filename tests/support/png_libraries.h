// PNG files through libpng (with its zlib) or libspng, beside the tool's
// own writer, so that the benchmarks and tests can hold them against each
// other on the same pictures (bench/png_bench.cpp). A library of its own,
// zeb_png_libraries: the programs that only write PNG (dvstill) link neither
// libpng nor libspng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/png_writer.h"

namespace zeb {

// encodePng with the encoder that options.encoder names: our writer, libpng
// or libspng (which refuses chunks of the caller's). The same pictures and
// the same refusals as encodePng.
bool encodePngWith(const uint8_t* bgr, int32_t width, int32_t height, int32_t stride,
                   const PngOptions& options, std::vector<uint8_t>* png,
                   std::string* error = nullptr);

}  // namespace zeb
