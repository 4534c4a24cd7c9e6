// The two places a converted picture goes: a BMP file, written so that a
// failure never leaves a broken one (see Destination), and memory, as B, G,
// R rows top to bottom.
#pragma once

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

}  // namespace zeb
