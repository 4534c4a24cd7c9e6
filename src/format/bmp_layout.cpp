#include "format/bmp_layout.h"

#include "base/memory.h"

namespace zeb {

namespace {

constexpr int32_t kFileHeaderBytes = 14;
constexpr int32_t kInfoHeaderBytes = 40;
constexpr int32_t kBytesPerPixel = 3;
constexpr int32_t kRowAlignment = 4;
constexpr int32_t kPixelsPerMeter = 12000;

// Sizes are signed 32-bit fields of the file; a product beyond that range
// keeps its low 32 bits, as the file's fields would.
int32_t narrow(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

ConvStatus bmpRowLayout(int32_t height, int32_t width, int32_t* headerBytes, int32_t* imageBytes,
                        int32_t* stride) {
    const int32_t rowBytes = roundUpProduct(width, kBytesPerPixel, kRowAlignment);
    if (headerBytes != nullptr) {
        *headerBytes = kBmpHeaderBytes;
    }
    if (imageBytes != nullptr) {
        *imageBytes = narrow(static_cast<int64_t>(rowBytes) * height);
    }
    if (stride != nullptr) {
        *stride = rowBytes;
    }
    return StatusOk;
}

void buildBmpHeaders(int32_t height, int32_t width, uint8_t* header, int32_t* fileBytes) {
    if (header == nullptr) {
        return;
    }
    // 4 x floor(3 (width + 1) / 4) is 3 x width rounded up to a multiple of 4.
    const int64_t rowBytes =
        kRowAlignment * ((kBytesPerPixel * (static_cast<int64_t>(width) + 1)) / kRowAlignment);
    const int32_t imageBytes = narrow(rowBytes * height);
    const int32_t totalBytes = narrow(static_cast<int64_t>(kBmpHeaderBytes) + imageBytes);

    // File header.
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, static_cast<uint32_t>(totalBytes));
    put16(header + 6, 0);
    put16(header + 8, 0);
    put32(header + 10, kFileHeaderBytes + kInfoHeaderBytes);
    // Information header: positive height, so rows are stored bottom-up.
    put32(header + 14, kInfoHeaderBytes);
    put32(header + 18, static_cast<uint32_t>(width));
    put32(header + 22, static_cast<uint32_t>(height));
    put16(header + 26, 1);                   // planes
    put16(header + 28, kBytesPerPixel * 8);  // bits per pixel
    put32(header + 30, 0);                   // uncompressed
    put32(header + 34, static_cast<uint32_t>(imageBytes));
    put32(header + 38, kPixelsPerMeter);
    put32(header + 42, kPixelsPerMeter);
    put32(header + 46, 0);  // colours used
    put32(header + 50, 0);  // important colours
    if (fileBytes != nullptr) {
        *fileBytes = totalBytes;
    }
}

}  // namespace zeb
