// PNG files of converted pictures, made in memory: 8-bit RGB (colour type 2),
// not interlaced, from rows of B, G, R bytes as MemoryPictureSink and the
// command-line tool hold them (or of R, G, B bytes, as thumbnails have them).
//
// Our own writer filters the rows itself and compresses them with
// libdeflate; libpng with its zlib and libspng stand beside it behind
// encodePngWith (png_libraries.h), so that the three can be measured on the
// same pictures (bench/png_bench.cpp). The defaults are the choice the
// measurements made (see bench/README.md): our writer, every row filtered
// Paeth, libdeflate level 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zeb {

enum class PngEncoder {
    Deflate,  // our chunks and filters, libdeflate's zlib stream
    Libpng,   // libpng and zlib
    Libspng,  // libspng (its miniz or zlib, as Debian builds it)
};

// The filter of every row. Adaptive picks, for each row, the filter whose
// bytes have the smallest sum of magnitudes (taken as signed bytes), the
// usual heuristic of PNG encoders; with libpng and libspng it is their own
// choice among all five.
enum class PngFilter { None, Sub, Up, Average, Paeth, Adaptive };

// A chunk written as it is after IHDR, before the picture's data: sRGB,
// pHYs, tEXt, iTXt, eXIf and the like, their data already laid out as PNG
// has them. The writer checks only that the type is four letters.
struct PngChunk {
    char type[4];
    std::vector<uint8_t> data;
};

struct PngOptions {
    PngEncoder encoder = PngEncoder::Deflate;
    PngFilter filter = PngFilter::Paeth;
    // Compression level: libdeflate 0..12, zlib (libpng, libspng) 0..9.
    int32_t level = 1;
    // libpng and libspng only: zlib's strategy (0 default, 1 filtered, 2
    // Huffman only, 3 RLE); -1 leaves the library's choice.
    int32_t strategy = -1;
    // Our writer and libpng only; libspng refuses them.
    std::vector<PngChunk> chunks;
    // The rows hold R, G, B bytes, as PNG stores them, rather than B, G, R.
    bool rgb = false;
    // Our writer: the Paeth filter eight bytes at a time (SSE2) and the swap
    // of B, G, R to R, G, B five pixels at a time (SSSE3) where the processor
    // has them; false runs their scalar twins. The files are the same.
    bool vectors = true;
};

// What our writer keeps from one picture to the next: the buffer of the
// filtered rows and libdeflate's compressor. A thread that writes many
// pictures hands the same scratch to every call, which then allocates
// nothing for a picture no larger than the one before: fresh megabytes per
// picture cost page faults, and in a process of several such threads the
// heap's growing and shrinking takes the address-space lock that every
// thread's page faults wait on. One scratch serves one call at a time.
class PngScratch {
  public:
    PngScratch();
    ~PngScratch();
    PngScratch(const PngScratch&) = delete;
    PngScratch& operator=(const PngScratch&) = delete;

    struct Parts;
    Parts& parts() { return *parts_; }

  private:
    std::unique_ptr<Parts> parts_;
};

// Encodes `height` rows of `width` pixels, row r at bgr + r x stride (B, G,
// R bytes, or R, G, B ones with `rgb`; `bgr` pointing at the top row), into
// `png`. A negative stride
// reads rows stored bottom row first, as a BMP file holds them, without a
// copy. false, with `error` saying why, for a size PNG cannot hold (no
// pixels, a width or height beyond 2^31 - 1, rows closer together than a
// row's bytes), a missing buffer, a chunk type that is not four letters or an
// encoder's failure; `png` is then empty.
// Our writer only: options.encoder must be Deflate. `scratch` (may be null)
// is what the call may reuse.
bool encodePng(const uint8_t* bgr, int32_t width, int32_t height, int32_t stride,
               const PngOptions& options, std::vector<uint8_t>* png, std::string* error = nullptr,
               PngScratch* scratch = nullptr);

// True, with `error` saying why and `png` emptied, for what encodePng
// refuses; the checks of every encoder.
bool pngRequestRefused(const uint8_t* bgr, int32_t width, int32_t height, int32_t stride,
                       const PngOptions& options, std::vector<uint8_t>* png, std::string* error);

// What every encoder does when it fails: `error` (may be null) says `what`,
// `png` is emptied; false.
bool pngFailed(std::string* error, const std::string& what, std::vector<uint8_t>* png);

// Row `r` of the picture, counted from the top; a negative stride walks up
// through rows stored bottom row first, as a BMP holds them.
inline const uint8_t* pngSourceRow(const uint8_t* bgr, int32_t r, int32_t stride) {
    return bgr + static_cast<ptrdiff_t>(r) * static_cast<ptrdiff_t>(stride);
}

// The name of an encoder and of a filter, as the benchmarks label them.
const char* pngEncoderName(PngEncoder encoder);
const char* pngFilterName(PngFilter filter);

}  // namespace zeb
