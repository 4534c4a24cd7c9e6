/*
 * Two receivers of the same row stream: begin() fixes the size and prepares the storage, rows()
 * takes runs of rows numbered from the bottom of the picture, and end() settles whether the result
 * counts. The file sink keeps that bottom-up order and the caller's row padding, while the memory
 * sink flips the rows and packs them.
 */
#include "pipeline/picture_sinks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format/bmp_layout.h"

namespace zeb {

ConvStatus BmpFileSink::begin(int32_t width, int32_t height) {
    int32_t stride = 0;
    // The size is checked before the destination is opened, so an impossible picture never touches
    // the output path.
    if (bmpRowLayout(height, width, nullptr, nullptr, &stride) != StatusOk) {
        return StatusInvalid;
    }
    const ConvStatus status = destination_.open(path_);
    if (status != StatusOk) {
        return status;
    }
    // Rows leave in one write straight from the caller's buffer: a stream
    // buffer of stdio's own would only copy the bytes once more.
    (void)std::setvbuf(destination_.file(), nullptr, _IONBF, 0);
    stride_ = stride;
    uint8_t header[kBmpHeaderBytes];
    buildBmpHeaders(height, width, header, nullptr);
    position_ = kBmpHeaderBytes;
    return writeFile(destination_.file(), header, kBmpHeaderBytes);
}

ConvStatus BmpFileSink::rows(int32_t fileRow, const uint8_t* rows, int32_t stride, int32_t count) {
    // Rows are written with their padding included, so the caller's stride has to equal the
    // file's.
    if (destination_.file() == nullptr || stride != stride_ || count < 0) {
        return StatusWriteFailed;
    }
    // Rows come in file order, so their place is where the previous write
    // ended; the stream is positioned only if it is not.
    const int64_t offset = kBmpHeaderBytes + static_cast<int64_t>(stride_) * fileRow;
    // With a stride of 2160, row 10 starts at 54 + 21600 = 21654. The limit is there because fseek
    // takes a long, which has 32 bits on some platforms.
    if (offset != position_) {
        if (offset > INT32_MAX ||
            std::fseek(destination_.file(), static_cast<long>(offset), SEEK_SET) != 0) {
            return StatusWriteFailed;
        }
    }
    const ConvStatus status = writeFile(destination_.file(), rows, stride * count);
    position_ = offset + static_cast<int64_t>(stride) * count;
    return status;
}

ConvStatus BmpFileSink::end(bool complete) {
    return destination_.finish(complete);
}

MemoryPictureSink::~MemoryPictureSink() {
    std::free(pixels_);
}

ConvStatus MemoryPictureSink::begin(int32_t width, int32_t height) {
    // A sink can be begun again; the previous picture is freed first unless take() handed it over.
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
    // In a picture of 480 rows, file row 0 lands in row 479 and file row 479 in row 0. Only
    // rowBytes are copied, which leaves the padding behind.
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
    // Clearing the pointer passes ownership on, so neither the destructor nor the next begin()
    // frees the caller's buffer.
    uint8_t* pixels = pixels_;
    pixels_ = nullptr;
    complete_ = false;
    return pixels;
}

}  // namespace zeb
