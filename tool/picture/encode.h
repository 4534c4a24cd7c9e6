// Picture files made in memory from a converted picture: the BMP the
// library writes, a PNG of the very same pixels through the tool's PNG
// writer (rows filtered Paeth, libdeflate's level 1), and a JPEG through
// libjpeg-turbo; the PNG and JPEG with text and EXIF metadata.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/common.h"
#include "picture/png_writer.h"

namespace dvstill {

enum class PictureFormat { Bmp, Png, Jpeg };

constexpr int kDefaultJpegQuality = 92;

// ".bmp", ".png" or ".jpg".
const char* extensionOf(PictureFormat format);

// "BMP", "PNG" or "JPEG".
const char* formatName(PictureFormat format);

// The format that an extension (".png", any case) names: .bmp, .png, .jpg
// and .jpeg; false for any other.
bool formatOfExtension(const std::string& extension, PictureFormat* format);

// The format of `destination`'s extension; BMP for a name without one (and
// for "-"). Throws a usage Failure, which says what the tool can write, for
// an extension of a format it cannot.
PictureFormat formatFromName(const std::string& destination);

// "BMP (.bmp), PNG (.png) and JPEG (.jpg, .jpeg)".
const char* formatsWritten();

// A converted picture as the bytes of the BMP file the library writes of it:
// 54 bytes of headers, then rows of B, G, R bottom row first, each padded to
// a multiple of 4 bytes.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;  // bytes per row, padding included
    Bytes bmp;
    // Width : height of one pixel; 1 : 1 but for the high-quality output at
    // its native size.
    int32_t pixelAspectNumerator = 1;
    int32_t pixelAspectDenominator = 1;

    // Row `y` counted from the top.
    const uint8_t* row(int32_t y) const;
};

// What a PNG or JPEG says of itself besides its pixels.
struct PictureTags {
    std::vector<std::pair<std::string, std::string>> texts;  // keyword, UTF-8 text
    Bytes exif;  // the TIFF structure of an EXIF block, or nothing
};

// An 8-bit RGB PNG of the picture's pixels, marked sRGB. Each text becomes a
// tEXt chunk, or an iTXt chunk when it is not plain printable ASCII; the
// EXIF block an eXIf chunk; a pixel aspect other than 1 : 1 a pHYs chunk. A
// failure names `destination` and the writer's reason. The file goes into
// `png`; `scratch` is the writer's, kept from picture to picture.
void encodePng(const Picture& picture, const PictureTags& tags, const std::string& destination,
               Bytes* png, zeb::PngScratch* scratch);

// The same of `height` rows of `width` R, G, B pixels, top row first, square.
void encodeRgbPng(const uint8_t* rgb, int32_t width, int32_t height, const PictureTags& tags,
                  const std::string& destination, Bytes* png);

// A baseline JPEG (JFIF) of quality 1..100: the EXIF block in an APP1
// segment after the JFIF one, the texts as "keyword: text" lines in a
// comment. Colour is not subsampled from quality 90 up (4:4:4), else 4:2:0.
// A failure names `destination` and libjpeg's reason.
Bytes encodeJpeg(const Picture& picture, int quality, const PictureTags& tags,
                 const std::string& destination);

}  // namespace dvstill
