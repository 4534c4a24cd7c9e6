/*
 * Takes a finished picture in bands of rows, numbered from the bottom row up, and delivers it to a
 * BMP file, to a buffer of the caller's or to memory of its own. A sink is driven by begin, then
 * rows, then end, and what begin sets (stride or row size, picture size, destination) is what rows
 * checks and places its bands by. The file keeps the bottom-up order, while the two memory sinks
 * share one copy routine that turns the picture top-down.
 */
#include "pipeline/picture_sinks.h"

#include <cstdlib>
#include <cstring>

#include "format/bmp_layout.h"

namespace zeb {

ConvStatus BmpFileSink::begin(int32_t width, int32_t height) {
    int32_t stride = 0;
    if (bmpRowLayout(height, width, nullptr, nullptr, &stride) != StatusOk) {
        return StatusInvalid;
    }
    DestinationOptions options;
    options.temporaries = temporaries_;
    if (destination_.open(path_, options) != 0) {
        return StatusOpenFailed;
    }
    stride_ = stride;
    uint8_t header[kBmpHeaderBytes];
    buildBmpHeaders(height, width, header, nullptr);
    return destination_.write(header, kBmpHeaderBytes) == 0 ? StatusOk : StatusWriteFailed;
}

ConvStatus BmpFileSink::rows(int32_t fileRow, const uint8_t* rows, int32_t stride, int32_t count) {
    // The band must have exactly the file's stride, because it is written as one block, row
    // padding included.
    if (destination_.way() == DestinationWay::Closed || stride != stride_ || count < 0 ||
        fileRow < 0) {
        return StatusWriteFailed;
    }
    // Rows leave in one write straight from the caller's buffer, at their
    // place in the file.
    const int64_t offset = kBmpHeaderBytes + static_cast<int64_t>(stride_) * fileRow;
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(count);
    return destination_.writeAt(offset, rows, bytes) == 0 ? StatusOk : StatusWriteFailed;
}

ConvStatus BmpFileSink::end(bool complete) {
    if (!complete) {
        destination_.abandon();
        return StatusOk;
    }
    if (destination_.way() == DestinationWay::Closed) {
        return StatusOk;
    }
    return destination_.commit() == 0 ? StatusOk : StatusWriteFailed;
}

namespace {

constexpr int32_t kLargestSide = 65536;

bool plausibleSize(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide;
}

// Copies `count` rows of a band in file order (file row 0 the bottom row)
// into a top-down picture of `height` rows of `pictureStride` bytes.
ConvStatus copyFileRows(uint8_t* pixels, int32_t height, int32_t rowBytes, size_t pictureStride,
                        int32_t fileRow, const uint8_t* rows, int32_t stride, int32_t count) {
    // The null check also catches bands that follow a failed begin of MemoryPictureSink, which
    // leaves no pixels.
    if (pixels == nullptr || rows == nullptr || stride < rowBytes || fileRow < 0 || count < 0 ||
        fileRow + count > height) {
        return StatusWriteFailed;
    }
    for (int32_t k = 0; k < count; ++k) {
        // With a height of 480, file row 0 lands in picture row 479 and file row 479 in picture
        // row 0.
        const int32_t row = height - 1 - (fileRow + k);
        std::memcpy(pixels + static_cast<size_t>(row) * pictureStride,
                    rows + static_cast<size_t>(k) * stride, static_cast<size_t>(rowBytes));
    }
    return StatusOk;
}

}  // namespace

// Returns 0 for a size or stride that cannot be used; a stride of 0 means rows packed without
// gaps. The last row counts without its padding: 720 x 480 with stride 2176 needs 2176 * 479 +
// 2160 = 1044464 bytes.
size_t pictureBufferBytes(int32_t width, int32_t height, int32_t stride) {
    if (!plausibleSize(width, height) || stride < 0) {
        return 0;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t rowStride = stride == 0 ? rowBytes : static_cast<size_t>(stride);
    if (rowStride < rowBytes) {
        return 0;
    }
    return rowStride * static_cast<size_t>(height - 1) + rowBytes;
}

ConvStatus BufferPictureSink::begin(int32_t width, int32_t height) {
    complete_ = false;
    rowBytes_ = 0;
    width_ = width;
    height_ = height;
    const size_t needed = pictureBufferBytes(width, height, stride_);
    // Both failures give 0, so the size is tested again to tell a short stride from a bad picture
    // size.
    if (needed == 0 && plausibleSize(width, height)) {
        return StatusNoBuffer;  // a stride shorter than a row
    }
    if (needed == 0) {
        return StatusInvalid;
    }
    if (pixels_ == nullptr || needed > capacity_) {
        return StatusNoBuffer;
    }
    // Holds the distance between rows, and is set only once the buffer has passed: while it is 0,
    // rows refuses every band.
    rowBytes_ = stride_ == 0 ? 3 * width : stride_;
    return StatusOk;
}

ConvStatus BufferPictureSink::rows(int32_t fileRow, const uint8_t* rows, int32_t stride,
                                   int32_t count) {
    if (rowBytes_ == 0) {
        return StatusWriteFailed;
    }
    return copyFileRows(pixels_, height_, 3 * width_, static_cast<size_t>(rowBytes_), fileRow, rows,
                        stride, count);
}

ConvStatus BufferPictureSink::end(bool complete) {
    complete_ = complete;
    return StatusOk;
}

MemoryPictureSink::~MemoryPictureSink() {
    std::free(pixels_);
}

ConvStatus MemoryPictureSink::begin(int32_t width, int32_t height) {
    std::free(pixels_);
    pixels_ = nullptr;
    complete_ = false;
    if (!plausibleSize(width, height)) {
        return StatusInvalid;
    }
    // The cast comes first so that the whole product is computed in size_t, not in 32 bits.
    pixels_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * 3 * height));
    if (pixels_ == nullptr) {
        return StatusNoMemory;
    }
    width_ = width;
    height_ = height;
    return StatusOk;
}

ConvStatus MemoryPictureSink::rows(int32_t fileRow, const uint8_t* rows, int32_t stride,
                                   int32_t count) {
    const int32_t rowBytes = 3 * width_;
    return copyFileRows(pixels_, height_, rowBytes, static_cast<size_t>(rowBytes), fileRow, rows,
                        stride, count);
}

ConvStatus MemoryPictureSink::end(bool complete) {
    complete_ = complete;
    return StatusOk;
}

// Hands the pixels over once, and only after end(true). The caller then owns them and must release
// them with free, as they come from malloc; a second call gives null.
uint8_t* MemoryPictureSink::take() {
    if (!complete_) {
        return nullptr;
    }
    uint8_t* pixels = pixels_;
    pixels_ = nullptr;
    complete_ = false;
    return pixels;
}

}  // namespace zeb
