// The two places a converted picture goes: a BMP file, written so that a
// failure never leaves a broken one (see Destination), and memory, as B, G,
// R rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/destination.h"
#include "output/picture_sink.h"

namespace zeb {

// Writes the 54-byte BMP headers and the rows to the destination path. The
// destination is opened at begin(), after the stages have what they need,
// and completed (or removed) at end(). `temporaries` (optional) are the
// host's, shared by its conversions.
class BmpFileSink final : public PictureSink {
  public:
    explicit BmpFileSink(const char* path, TemporaryFiles* temporaries = nullptr)
        : path_(path), temporaries_(temporaries) {}
    ConvStatus begin(int32_t width, int32_t height) override;
    ConvStatus rows(int32_t fileRow, const uint8_t* rows, int32_t stride, int32_t count) override;
    ConvStatus end(bool complete) override;

  private:
    const char* path_;
    TemporaryFiles* temporaries_;
    Destination destination_;
    int32_t stride_ = 0;
};

// Keeps the picture as rows of 3 x width bytes (B, G, R), top row first, in
// a buffer of its own (malloc), which take() hands over.
class MemoryPictureSink final : public PictureSink {
  public:
    MemoryPictureSink() = default;
    MemoryPictureSink(const MemoryPictureSink&) = delete;
    MemoryPictureSink& operator=(const MemoryPictureSink&) = delete;
    ~MemoryPictureSink() override;

    ConvStatus begin(int32_t width, int32_t height) override;
    ConvStatus rows(int32_t fileRow, const uint8_t* rows, int32_t stride, int32_t count) override;
    ConvStatus end(bool complete) override;
    bool takesRowsFromAnyThread() const override { return true; }

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // The complete picture's buffer, now the caller's to free(); null when
    // the picture was not completed.
    uint8_t* take();

  private:
    uint8_t* pixels_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool complete_ = false;
};

// Writes the picture as rows of `stride` bytes (3 x width of pixels, B, G,
// R, then whatever the caller had there), top row first, into a buffer of
// `capacity` bytes that the caller owns; stride 0 means 3 x width. begin()
// refuses (StatusNoBuffer) a picture that does not fit, before any byte is
// written.
class BufferPictureSink final : public PictureSink {
  public:
    BufferPictureSink(uint8_t* pixels, size_t capacity, int32_t stride)
        : pixels_(pixels), capacity_(capacity), stride_(stride) {}

    ConvStatus begin(int32_t width, int32_t height) override;
    ConvStatus rows(int32_t fileRow, const uint8_t* rows, int32_t stride, int32_t count) override;
    ConvStatus end(bool complete) override;
    bool takesRowsFromAnyThread() const override { return true; }

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool complete() const { return complete_; }

  private:
    uint8_t* pixels_;
    size_t capacity_;
    int32_t stride_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t rowBytes_ = 0;  // the stride in use
    bool complete_ = false;
};

// The bytes that a picture of `width` x `height` with rows of `stride`
// bytes (0: 3 x width) takes in a caller's buffer: the last row needs only
// its pixels. 0 for a size or stride that cannot be.
size_t pictureBufferBytes(int32_t width, int32_t height, int32_t stride);

}  // namespace zeb
