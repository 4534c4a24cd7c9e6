/*
 * Loads, converts and compares 8-bit pictures held as packed rows in one vector. The readers turn
 * files into Images; lumaOfRgb, resizeBilinear and crop each return a new Image and leave their
 * input alone; psnr reduces two pictures of equal shape to one number. Calls share no state, and
 * unusable input is reported by an exception. An Image's width, height and channels must agree
 * with the length of its pixel vector, since the pixel loops compute their indices from them.
 */
#include "support/images.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace zeb::test {

namespace {

// Each byte is widened before its shift, because a top byte of 128 or more shifted by 24 would not
// fit in an int. The caller must make sure that four bytes exist from `at` on.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Rounds to nearest, halves away from zero, and then clamps: 144.5 gives 145, -3 gives 0 and 300
// gives 255. Without the clamp the cast would wrap.
uint8_t clampByte(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

size_t sampleCount(int width, int height, int channels) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
}

}  // namespace

Image readPng(const std::string& path) {
    png_image png;
    // libpng's simplified API needs the struct zeroed and its version set before the first call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        throw std::runtime_error("cannot read PNG " + path + ": " + png.message);
    }
    // The begin call has put the file's own format here. Overwriting it asks libpng to convert
    // while decoding, and this has to happen before PNG_IMAGE_SIZE, which works out the buffer's
    // size from the format.
    const bool colour = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    png.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    Image image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.channels = colour ? 3 : 1;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        throw std::runtime_error("cannot decode PNG " + path + ": " + message);
    }
    return image;
}

void writePng(const std::string& path, const Image& image) {
    // libpng gets a bare pointer and trusts the stated size, so a vector that is too short would
    // be read past its end.
    if ((image.channels != 1 && image.channels != 3) ||
        image.pixels.size() != sampleCount(image.width, image.height, image.channels)) {
        throw std::invalid_argument("writePng: not a grey or RGB picture of its stated size");
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = image.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
        throw std::runtime_error("cannot write PNG " + path + ": " + png.message);
    }
}

Image readBmp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open BMP " + path);
    }
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    auto fail = [&](const std::string& why) {
        throw std::runtime_error("BMP " + path + ": " + why);
    };
    // The 14-byte file header and the smallest info header, 40 bytes, make 54. This check covers
    // the fixed offsets read below, the last of which ends at byte 33.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        fail("not a BMP file");
    }
    const uint32_t dataOffset = le32(b, 10);
    const uint32_t infoSize = le32(b, 14);
    const auto width = static_cast<int32_t>(le32(b, 18));
    const auto height = static_cast<int32_t>(le32(b, 22));
    if (infoSize < 40 || le16(b, 26) != 1) {
        fail("unsupported info header");
    }
    if (le16(b, 28) != 24 || le32(b, 30) != 0) {
        fail("not an uncompressed 24-bit picture");
    }
    if (width <= 0 || height <= 0) {
        fail("not a bottom-up picture of positive size");
    }
    // Rows are padded to a multiple of four bytes: a width of 5 takes 15 bytes of pixels and a
    // stride of 16, while 720 takes 2160 with no padding.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    // The offset is compared with the file size before the subtraction, which would otherwise
    // wrap. Dividing by the stride avoids a product of height and stride that could overflow. The
    // last row must have its padding as well. As this precedes the allocation below, the picture's
    // size is bounded by the file's.
    if (dataOffset < 14 + infoSize || dataOffset > b.size() ||
        (b.size() - dataOffset) / stride < static_cast<size_t>(height)) {
        fail("pixel rows missing or truncated");
    }
    Image image{width, height, 3, std::vector<uint8_t>(sampleCount(width, height, 3))};
    for (int y = 0; y < height; ++y) {
        // The file holds the bottom row first, so output row 0 comes from stored row height - 1;
        // the loop below turns B, G, R into R, G, B.
        const uint8_t* row = b.data() + dataOffset + stride * static_cast<size_t>(height - 1 - y);
        uint8_t* out = image.pixels.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            out[3 * x + 0] = row[3 * x + 2];
            out[3 * x + 1] = row[3 * x + 1];
            out[3 * x + 2] = row[3 * x + 0];
        }
    }
    return image;
}

Image lumaOfRgb(const Image& rgb) {
    if (rgb.channels != 3) {
        throw std::invalid_argument("lumaOfRgb: not an RGB picture");
    }
    Image y{rgb.width, rgb.height, 1, std::vector<uint8_t>(sampleCount(rgb.width, rgb.height, 1))};
    for (size_t i = 0; i < y.pixels.size(); ++i) {
        const uint8_t* p = &rgb.pixels[3 * i];
        // The three weights add up to 219, so black gives 16 and white 235; pure green gives 16 +
        // 128.553, rounded to 145.
        y.pixels[i] = clampByte(16.0 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255.0);
    }
    return y;
}

Image resizeBilinear(const Image& image, int width, int height) {
    if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) {
        throw std::invalid_argument("resizeBilinear: empty picture");
    }
    // Source coordinate of a destination pixel centre, with its two
    // neighbours and the weight of the second, clamped at the edges.
    struct Tap {
        int i0, i1;
        double w;
    };
    auto taps = [](int from, int to) {
        std::vector<Tap> t(static_cast<size_t>(to));
        for (int d = 0; d < to; ++d) {
            // Going from 4 pixels to 2, destination 0 maps to 0.5, the even mix of sources 0 and
            // 1. Going from 2 to 4, destination 0 maps to -0.25 and is clamped to 0, and
            // destination 3 maps to 1.25 and is clamped to 1, where both neighbours are the last
            // pixel. With equal sizes each weight is 0 and the picture is copied unchanged.
            double s = (d + 0.5) * from / to - 0.5;
            s = std::clamp(s, 0.0, static_cast<double>(from - 1));
            const int i0 = static_cast<int>(std::floor(s));
            const int i1 = std::min(i0 + 1, from - 1);
            t[static_cast<size_t>(d)] = {i0, i1, s - i0};
        }
        return t;
    };
    const std::vector<Tap> tx = taps(image.width, width);
    const std::vector<Tap> ty = taps(image.height, height);
    const int c = image.channels;
    Image out{width, height, c, std::vector<uint8_t>(sampleCount(width, height, c))};
    for (int y = 0; y < height; ++y) {
        const Tap& v = ty[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x) {
            const Tap& h = tx[static_cast<size_t>(x)];
            for (int k = 0; k < c; ++k) {
                const double top =
                    image.at(h.i0, v.i0, k) * (1 - h.w) + image.at(h.i1, v.i0, k) * h.w;
                const double bottom =
                    image.at(h.i0, v.i1, k) * (1 - h.w) + image.at(h.i1, v.i1, k) * h.w;
                // Rounded only here, after both axes are blended, so that the error of rounding
                // does not add up.
                out.pixels[(static_cast<size_t>(y) * width + x) * c + k] =
                    clampByte(top * (1 - v.w) + bottom * v.w);
            }
        }
    }
    return out;
}

Image crop(const Image& image, int x, int y, int width, int height) {
    // Comparing x with the difference avoids an overflow in x + width. In a picture 720 wide, a
    // crop of width 100 may start at 620 but not at 621. A width or height of zero is allowed and
    // gives an empty picture.
    if (x < 0 || y < 0 || width < 0 || height < 0 || x > image.width - width ||
        y > image.height - height) {
        throw std::out_of_range("crop: rectangle outside the picture");
    }
    const int c = image.channels;
    Image out{width, height, c, {}};
    out.pixels.reserve(sampleCount(width, height, c));
    for (int row = 0; row < height; ++row) {
        auto first =
            image.pixels.begin() +
            static_cast<std::ptrdiff_t>((static_cast<size_t>(y + row) * image.width + x) * c);
        out.pixels.insert(out.pixels.end(), first, first + static_cast<std::ptrdiff_t>(width) * c);
    }
    return out;
}

double psnr(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
        a.pixels.size() != b.pixels.size() || a.pixels.empty()) {
        throw std::invalid_argument("psnr: pictures differ in size or channels, or are empty");
    }
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
        sum += d * d;
    }
    // Equal pictures would divide by zero below. Otherwise, a difference of 1 in each sample gives
    // about 48.13 dB, and 255 in each gives 0 dB.
    if (sum == 0) {
        return std::numeric_limits<double>::infinity();
    }
    const double mse = sum / static_cast<double>(a.pixels.size());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace zeb::test
