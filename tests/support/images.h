// Pictures for tests: loading the PNG references and the BMPs the library
// writes, and comparing them after bringing them to one size and one kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeb::test {

// An 8-bit picture, rows top to bottom, channels interleaved: 1 channel for
// grey, 3 for colour in R, G, B order.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;

    uint8_t at(int x, int y, int c = 0) const {
        return pixels[(static_cast<size_t>(y) * width + x) * channels + c];
    }
};

// Loads an 8-bit PNG as grey (1 channel) when the file is grey, else as RGB
// (3 channels); any alpha channel is dropped. Throws std::runtime_error when
// the file cannot be read.
Image readPng(const std::string& path);

// Writes a 1- or 3-channel picture as PNG, e.g. to look at a decoded frame.
void writePng(const std::string& path, const Image& image);

// Loads an uncompressed 24-bit bottom-up BMP (54-byte headers or a longer
// info header) as RGB, top row first. Throws std::runtime_error for anything
// else: other depths, compression, top-down rows, a truncated file.
Image readBmp(const std::string& path);

// Studio-range BT.601 luma (16..235) of an RGB picture, rounded to nearest.
Image lumaOfRgb(const Image& rgb);

// Bilinear resample to the given size (pixel centres aligned), for comparing
// a 720-wide picture with a 640-, 768-, 852- or 1024-wide one.
Image resizeBilinear(const Image& image, int width, int height);

// The rectangle at (x, y) of the given size; throws std::out_of_range when it
// does not lie inside the picture.
Image crop(const Image& image, int x, int y, int width, int height);

// Peak signal-to-noise ratio in dB over all samples, peak 255; infinity when
// the pictures are equal. Throws std::invalid_argument when their sizes or
// channel counts differ, or they are empty.
double psnr(const Image& a, const Image& b);

}  // namespace zeb::test
