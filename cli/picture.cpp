#include "picture.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/status.h"

namespace dvstill {

namespace fs = std::filesystem;

const char* extensionOf(PictureFormat format) {
    return format == PictureFormat::Png ? ".png" : ".bmp";
}

PictureFormat formatFromName(const std::string& destination) {
    std::string extension = fs::path(destination).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".png" ? PictureFormat::Png : PictureFormat::Bmp;
}

namespace {

uint32_t littleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Runs the library on a DvfFile or DcFile into a BMP at `bmpPath`.
void runConverter(zeb::Converter& converter, const std::string& stillPath, const std::string& label,
                  const std::string& bmpPath, const std::string& destination, int32_t mode) {
    const zeb::ConvStatus status =
        zeb::convertSource(converter, stillPath.c_str(), bmpPath.c_str(), mode);
    if (status == zeb::StatusOk) {
        return;
    }
    if (status == zeb::StatusWriteFailed || status == zeb::StatusOpenFailed) {
        throw Failure("cannot write " + quote(destination) + ": " + zeb::describeStatus(status));
    }
    throw Failure("cannot convert " + label + ": " + zeb::describeStatus(status));
}

// Converts a DvfFile or DcFile (at `stillPath`) to `destination`.
void convertStill(zeb::Converter& converter, const std::string& stillPath, const std::string& label,
                  const std::string& destination, const PictureOptions& options) {
    if (destination == "-" || options.format == PictureFormat::Png ||
        !writesThroughTemporary(destination)) {
        // The BMP is made aside, then copied or transcoded to the destination.
        TempFile bmp = scratchFile(".bmp");
        runConverter(converter, stillPath, label, bmp.path(), destination, options.mode);
        if (options.format == PictureFormat::Png) {
            if (destination == "-" || !writesThroughTemporary(destination)) {
                transcodeBmpToPng(bmp.path(), destination);
                return;
            }
            TempFile png(folderOf(destination), fs::path(destination).filename().string(), ".tmp");
            transcodeBmpToPng(bmp.path(), png.path(), destination);
            png.renameTo(destination);
            return;
        }
        writeWholeFile(destination, readFileBytes(bmp.path()));
        return;
    }
    TempFile bmp = besideFile(destination);
    runConverter(converter, stillPath, label, bmp.path(), destination, options.mode);
    bmp.renameTo(destination);
}

}  // namespace

void convertRawFrame(zeb::Converter& converter, const Source& source, const zeb::RawFrame& frame,
                     int64_t index, const std::string& destination, const PictureOptions& options) {
    // Frames of one stream may change line system; each needs its own map.
    requireMapFile(converter.mapFolder, frame.system != 0 ? frame.system : source.system);
    const Bytes dvf = wrapRawFrame(source, frame, index);
    TempFile still = scratchFile(".dvf");
    writeWholeFile(still.path(), dvf);
    convertStill(converter, still.path(), frameLabel(source, index), destination, options);
}

void convertToPicture(zeb::Converter& converter, const Source& source, int64_t index,
                      const std::string& destination, const PictureOptions& options) {
    requireMapFile(converter.mapFolder, source.system);
    requireSingleFrame(source, index);
    if (source.kind != SourceKind::RawStream) {
        convertStill(converter, source.path, quote(source.path), destination, options);
        return;
    }
    const std::vector<zeb::RawFrame> frames = listFrames(source, index);
    if (index < 0 || index >= static_cast<int64_t>(frames.size())) {
        throw Failure(quote(source.path) + " has " + std::to_string(frames.size()) +
                      " frames: there is no frame " + std::to_string(index));
    }
    convertRawFrame(converter, source, frames[static_cast<size_t>(index)], index, destination,
                    options);
}

void transcodeBmpToPng(const std::string& bmpPath, const std::string& pngPath,
                       const std::string& destination) {
    const Bytes bmp = readFileBytes(bmpPath);
    // The library writes 54-byte headers, 24 bits per pixel, bottom-up rows
    // padded to 4 bytes; anything else is not its picture.
    auto notPicture = [&]() { return Failure(quote(bmpPath) + " is not a 24-bit BMP picture"); };
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') {
        throw notPicture();
    }
    const uint32_t pixelOffset = littleEndian32(&bmp[10]);
    const int32_t width = static_cast<int32_t>(littleEndian32(&bmp[18]));
    const int32_t height = static_cast<int32_t>(littleEndian32(&bmp[22]));
    const uint32_t planesAndDepth = littleEndian32(&bmp[26]);
    const uint32_t compression = littleEndian32(&bmp[30]);
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        planesAndDepth != (1u | 24u << 16) || compression != 0) {
        throw notPicture();
    }
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    if (pixelOffset > bmp.size() || bmp.size() - pixelOffset < stride * height) {
        throw notPicture();
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3 * height);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = &bmp[pixelOffset + stride * static_cast<size_t>(height - 1 - y)];
        uint8_t* out = &rgb[static_cast<size_t>(y) * width * 3];
        for (int32_t x = 0; x < width; ++x) {
            out[3 * x + 0] = row[3 * x + 2];
            out[3 * x + 1] = row[3 * x + 1];
            out[3 * x + 2] = row[3 * x + 0];
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    int written = 0;
    if (pngPath == "-") {
        written = png_image_write_to_stdio(&image, stdout, 0, rgb.data(), 0, nullptr);
        written = written && std::fflush(stdout) == 0;
    } else {
        written = png_image_write_to_file(&image, pngPath.c_str(), 0, rgb.data(), 0, nullptr);
    }
    if (!written) {
        const std::string reason =
            image.warning_or_error != 0 ? image.message : std::strerror(errno);
        png_image_free(&image);
        const std::string name = !destination.empty() ? destination
                                 : pngPath == "-"     ? "standard output"
                                                      : pngPath;
        throw Failure("cannot write " + quote(name) + ": " + reason);
    }
    png_image_free(&image);
}

}  // namespace dvstill
