#include "picture.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "base/status.h"
#include "format/bmp_layout.h"
#include "format/containers.h"
#include "output/picture_sink.h"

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

// A converted picture as the bytes of the BMP file the library writes of it:
// 54 bytes of headers, then rows of B, G, R bottom row first, each padded to
// a multiple of 4 bytes.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;  // bytes per row, padding included
    Bytes bmp;
};

// Builds the BMP file in memory as the rows arrive: the library's headers,
// then each file row at its place.
class BmpImageSink final : public zeb::PictureSink {
  public:
    explicit BmpImageSink(Picture* picture) : picture_(picture) {}

    zeb::ConvStatus begin(int32_t width, int32_t height) override {
        int32_t headerBytes = 0;
        int32_t imageBytes = 0;
        int32_t stride = 0;
        if (zeb::bmpRowLayout(height, width, &headerBytes, &imageBytes, &stride) != zeb::StatusOk) {
            return zeb::StatusInvalid;
        }
        picture_->width = width;
        picture_->height = height;
        picture_->stride = stride;
        picture_->bmp.assign(static_cast<size_t>(headerBytes) + static_cast<size_t>(imageBytes), 0);
        zeb::buildBmpHeaders(height, width, picture_->bmp.data(), nullptr);
        return zeb::StatusOk;
    }

    zeb::ConvStatus rows(int32_t fileRow, const uint8_t* rows, int32_t stride,
                         int32_t count) override {
        if (rows == nullptr || stride != picture_->stride || fileRow < 0 || count < 0 ||
            fileRow > picture_->height - count) {
            return zeb::StatusWriteFailed;
        }
        std::memcpy(picture_->bmp.data() + zeb::kBmpHeaderBytes +
                        static_cast<size_t>(fileRow) * static_cast<size_t>(stride),
                    rows, static_cast<size_t>(stride) * static_cast<size_t>(count));
        return zeb::StatusOk;
    }

    zeb::ConvStatus end(bool complete) override {
        complete_ = complete;
        return zeb::StatusOk;
    }

    bool complete() const { return complete_; }

  private:
    Picture* picture_;
    bool complete_ = false;
};

// What a conversion reads of a DvfFile or DcFile: as much as the library
// reads of a file, so that both see the same bytes.
Bytes stillFileBytes(const Source& source) {
    return readFileBytes(source.path, static_cast<size_t>(zeb::kDvfFileBytes625));
}

// Converts `size` bytes of a DvfFile, a DcFile or one raw DV frame with the
// library. Throws a Failure that names `label` and the library's reason.
Picture convertToMemory(zeb::Converter& converter, const uint8_t* bytes, size_t size, int32_t mode,
                        const std::string& label) {
    Picture picture;
    BmpImageSink sink(&picture);
    const zeb::ConvStatus status = zeb::convertBytes(converter, bytes, size, mode, sink);
    if (status != zeb::StatusOk) {
        throw Failure("cannot convert " + label + ": " + zeb::describeStatus(status));
    }
    if (!sink.complete()) {
        throw Failure("cannot convert " + label + ": the picture was not completed");
    }
    return picture;
}

// The picture as an 8-bit RGB PNG file, made in memory; a failure names
// `destination`.
Bytes encodePng(const Picture& picture, const std::string& destination) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_BGR;
    // The BMP's rows, read bottom-up: a negative stride starts at the last.
    const uint8_t* pixels = picture.bmp.data() + zeb::kBmpHeaderBytes;
    const png_int_32 rowStride = -static_cast<png_int_32>(picture.stride);
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    Bytes png(size);
    if (png_image_write_to_memory(&image, png.data(), &size, 0, pixels, rowStride, nullptr) == 0) {
        const std::string reason = image.message;
        png_image_free(&image);
        throw Failure("cannot write " + quote(destination) + ": " + reason);
    }
    png.resize(size);
    return png;
}

// Writes the picture at `destination` ("-": standard output) in `format`.
void writePicture(const Picture& picture, const std::string& destination, PictureFormat format) {
    if (format == PictureFormat::Png) {
        writeWholeFile(destination, encodePng(picture, destination));
    } else {
        writeWholeFile(destination, picture.bmp);
    }
}

void writeConverted(zeb::Converter& converter, const uint8_t* bytes, size_t size,
                    const std::string& label, const std::string& destination,
                    const PictureOptions& options) {
    const Picture picture = convertToMemory(converter, bytes, size, options.mode, label);
    writePicture(picture, destination, options.format);
}

}  // namespace

void loadMap(zeb::Converter& converter, zeb::DvSystem system) {
    const zeb::BlockMap* map = nullptr;
    const zeb::ConvStatus status =
        converter.maps.get(converter.heap, converter.mapFolder, system, &map);
    if (status == zeb::StatusOk) {
        return;
    }
    // Say what is wrong with the file; when it reads and checks well now, it
    // changed in between, or memory ran out.
    checkMapFile(converter.mapFolder, system);
    throw Failure("cannot load map file " +
                  quote(zeb::mapFilePath(converter.mapFolder, zeb::mapFileName(system))) + ": " +
                  zeb::describeStatus(status));
}

void convertRawFrame(zeb::Converter& converter, const Source& source, const zeb::RawFrame& frame,
                     int64_t index, const std::string& destination, const PictureOptions& options) {
    // Frames of one stream may change line system; each needs its own map.
    loadMap(converter, frame.system != 0 ? frame.system : source.system);
    // The library is handed the DvfFile of the frame, the very bytes that
    // `dvstill wrap` writes: its own raw-frame reader also wants the block
    // number of every header block to be 0, which a bit error on tape can
    // break in a frame that is whole otherwise.
    const Bytes dvf = wrapRawFrame(source, frame, index);
    writeConverted(converter, dvf.data(), dvf.size(), frameLabel(source, index), destination,
                   options);
}

void convertToPicture(zeb::Converter& converter, const Source& source, int64_t index,
                      const std::string& destination, const PictureOptions& options) {
    loadMap(converter, source.system);
    requireSingleFrame(source, index);
    if (source.kind != SourceKind::RawStream) {
        const Bytes bytes = stillFileBytes(source);
        writeConverted(converter, bytes.data(), bytes.size(), quote(source.path), destination,
                       options);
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

}  // namespace dvstill
