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

MemoryPictureSink::~MemoryPictureSink() {
    std::free(pixels_);
}

ConvStatus MemoryPictureSink::begin(int32_t width, int32_t height) {
    std::free(pixels_);
    pixels_ = nullptr;
    complete_ = false;
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536) {
        return StatusInvalid;
    }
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
    if (pixels_ == nullptr || rows == nullptr || stride < rowBytes || fileRow < 0 || count < 0 ||
        fileRow + count > height_) {
        return StatusWriteFailed;
    }
    for (int32_t k = 0; k < count; ++k) {
        // File row 0 is the bottom row of the picture.
        const int32_t row = height_ - 1 - (fileRow + k);
        std::memcpy(pixels_ + static_cast<size_t>(row) * rowBytes,
                    rows + static_cast<size_t>(k) * stride, static_cast<size_t>(rowBytes));
    }
    return StatusOk;
}

ConvStatus MemoryPictureSink::end(bool complete) {
    complete_ = complete;
    return StatusOk;
}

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
