#include "picture/encode.h"

// jpeglib.h wants the size types of <cstdio> declared first.
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "format/bmp_layout.h"
#include "picture/exif.h"
#include "picture/png_writer.h"

namespace dvstill {

namespace fs = std::filesystem;

const char* extensionOf(PictureFormat format) {
    switch (format) {
        case PictureFormat::Png:
            return ".png";
        case PictureFormat::Jpeg:
            return ".jpg";
        case PictureFormat::Bmp:
            break;
    }
    return ".bmp";
}

const char* formatName(PictureFormat format) {
    switch (format) {
        case PictureFormat::Png:
            return "PNG";
        case PictureFormat::Jpeg:
            return "JPEG";
        case PictureFormat::Bmp:
            break;
    }
    return "BMP";
}

const char* formatsWritten() {
    return "BMP (.bmp), PNG (.png) and JPEG (.jpg, .jpeg)";
}

bool formatOfExtension(const std::string& extension, PictureFormat* format) {
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == ".bmp") {
        *format = PictureFormat::Bmp;
    } else if (lower == ".png") {
        *format = PictureFormat::Png;
    } else if (lower == ".jpg" || lower == ".jpeg") {
        *format = PictureFormat::Jpeg;
    } else {
        return false;
    }
    return true;
}

PictureFormat formatFromName(const std::string& destination) {
    const std::string extension = fs::path(destination).extension().string();
    PictureFormat format = PictureFormat::Bmp;
    if (extension.empty() || formatOfExtension(extension, &format)) {
        return format;
    }
    throw Failure("cannot write " + quote(destination) + ": dvstill writes " + formatsWritten() +
                      " pictures, not " + extension.substr(1) + " (or say which with --format)",
                  kExitUsage);
}

const uint8_t* Picture::row(int32_t y) const {
    return bmp.data() + zeb::kBmpHeaderBytes +
           static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
}

namespace {

// --- PNG -------------------------------------------------------------------

bool plainText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u < 0x7F) || c == '\n';
    });
}

zeb::PngChunk pngChunk(const char (&type)[5], Bytes data) {
    zeb::PngChunk chunk;
    std::memcpy(chunk.type, type, 4);
    chunk.data = std::move(data);
    return chunk;
}

void putBigEndian32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// The chunks between the header and the pixels, in the order PNG readers
// are used to: the colour space, the EXIF block, the pixel aspect, the texts.
std::vector<zeb::PngChunk> pngChunks(const Picture& picture, const PictureTags& tags) {
    std::vector<zeb::PngChunk> chunks;
    // sRGB, perceptual rendering intent.
    chunks.push_back(pngChunk("sRGB", {0}));
    if (!tags.exif.empty()) {
        chunks.push_back(pngChunk("eXIf", tags.exif));
    }
    if (picture.pixelAspectNumerator > 0 && picture.pixelAspectDenominator > 0 &&
        picture.pixelAspectNumerator != picture.pixelAspectDenominator) {
        // Pixels per unit across and down: a pixel n wide and d high has d
        // across for every n down. The unit itself is not given (0).
        Bytes phys;
        putBigEndian32(phys, static_cast<uint32_t>(picture.pixelAspectDenominator));
        putBigEndian32(phys, static_cast<uint32_t>(picture.pixelAspectNumerator));
        phys.push_back(0);
        chunks.push_back(pngChunk("pHYs", std::move(phys)));
    }
    for (const auto& [keyword, text] : tags.texts) {
        // The keyword and a NUL, then for tEXt the Latin-1 text; for iTXt
        // the compression flag and method (none), an empty language tag and
        // translated keyword, each ended by a NUL, then the UTF-8 text.
        Bytes data(keyword.begin(), keyword.end());
        data.push_back(0);
        const bool plain = plainText(text);
        if (!plain) {
            data.insert(data.end(), {0, 0, 0, 0});
        }
        data.insert(data.end(), text.begin(), text.end());
        chunks.push_back(pngChunk(plain ? "tEXt" : "iTXt", std::move(data)));
    }
    return chunks;
}

// --- JPEG ------------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

void onJpegMessage(j_common_ptr, int) {}

// The libjpeg calls, between which a failure jumps back here: nothing in
// this function has a destructor. Returns false with error->message set.
// `out` and `size` take the memory that jpeg_mem_dest allocates, which the
// caller frees.
bool writeJpeg(jpeg_compress_struct* jpeg, JpegError* error, const Picture& picture, int quality,
               JSAMPROW* rows, const uint8_t* exif, size_t exifBytes, const uint8_t* comment,
               size_t commentBytes, unsigned char** out, unsigned long* size) {
    if (setjmp(error->jump) != 0) {
        return false;
    }
    jpeg_create_compress(jpeg);
    jpeg_mem_dest(jpeg, out, size);
    jpeg->image_width = static_cast<JDIMENSION>(picture.width);
    jpeg->image_height = static_cast<JDIMENSION>(picture.height);
    jpeg->input_components = 3;
    jpeg->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(jpeg);
    jpeg_set_quality(jpeg, quality, TRUE);
    if (quality >= 90) {
        for (int c = 0; c < jpeg->num_components; ++c) {
            jpeg->comp_info[c].h_samp_factor = 1;
            jpeg->comp_info[c].v_samp_factor = 1;
        }
    }
    // Square pixels: the converter has resampled them.
    jpeg->density_unit = 0;
    jpeg->X_density = 1;
    jpeg->Y_density = 1;
    jpeg_start_compress(jpeg, TRUE);
    if (exifBytes > 0) {
        jpeg_write_marker(jpeg, JPEG_APP0 + 1, exif, static_cast<unsigned int>(exifBytes));
    }
    if (commentBytes > 0) {
        jpeg_write_marker(jpeg, JPEG_COM, comment, static_cast<unsigned int>(commentBytes));
    }
    while (jpeg->next_scanline < jpeg->image_height) {
        jpeg_write_scanlines(jpeg, rows + jpeg->next_scanline,
                             jpeg->image_height - jpeg->next_scanline);
    }
    jpeg_finish_compress(jpeg);
    return true;
}

// The largest segment a JPEG marker holds: 65535 bytes less its length field.
constexpr size_t kMaxMarkerBytes = 65533;

}  // namespace

void encodeRgbPng(const uint8_t* rgb, int32_t width, int32_t height, const PictureTags& tags,
                  const std::string& destination, Bytes* png) {
    Picture shape;
    shape.width = width;
    shape.height = height;
    zeb::PngOptions options;
    options.rgb = true;
    options.chunks = pngChunks(shape, tags);
    std::string reason;
    if (!zeb::encodePng(rgb, width, height, width * 3, options, png, &reason)) {
        throw Failure("cannot write " + quote(destination) + ": " + reason, quote(destination));
    }
}

void encodePng(const Picture& picture, const PictureTags& tags, const std::string& destination,
               Bytes* png, zeb::PngScratch* scratch) {
    zeb::PngOptions options;
    options.chunks = pngChunks(picture, tags);
    std::string reason;
    // The BMP's rows are stored bottom row first: the top row, walked up.
    if (!zeb::encodePng(picture.row(0), picture.width, picture.height, -picture.stride, options,
                        png, &reason, scratch)) {
        throw Failure("cannot write " + quote(destination) + ": " + reason, quote(destination));
    }
}

Bytes encodeJpeg(const Picture& picture, int quality, const PictureTags& tags,
                 const std::string& destination) {
    std::vector<JSAMPROW> rows(static_cast<size_t>(picture.height));
    for (int32_t y = 0; y < picture.height; ++y) {
        rows[static_cast<size_t>(y)] = const_cast<JSAMPROW>(picture.row(y));
    }
    Bytes exif;
    if (!tags.exif.empty()) {
        exif.assign(kExifHeader, kExifHeader + kExifHeaderBytes);
        exif.insert(exif.end(), tags.exif.begin(), tags.exif.end());
        if (exif.size() > kMaxMarkerBytes) {
            exif.clear();
        }
    }
    std::string comment;
    for (const auto& [keyword, text] : tags.texts) {
        comment += keyword + ": " + text + "\n";
    }
    comment.resize(std::min(comment.size(), kMaxMarkerBytes));

    jpeg_compress_struct jpeg{};
    JpegError error{};
    jpeg.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    error.manager.emit_message = onJpegMessage;
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    const bool written = writeJpeg(
        &jpeg, &error, picture, std::clamp(quality, 1, 100), rows.data(), exif.data(), exif.size(),
        reinterpret_cast<const uint8_t*>(comment.data()), comment.size(), &memory, &size);
    jpeg_destroy_compress(&jpeg);
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(memory, &std::free);
    Bytes out;
    if (written) {
        out.assign(memory, memory + size);
    }
    if (!written) {
        throw Failure("cannot write " + quote(destination) + ": " + error.message,
                      quote(destination));
    }
    return out;
}

}  // namespace dvstill
