/*
 * Chooses a picture format from a file name and encodes a Picture, whose pixels lie in BMP order,
 * as PNG or JPEG bytes in memory. encodePng and encodeJpeg first build row pointers and metadata,
 * then hand them to writePng or writeJpeg, which make the library calls. A library error stores
 * its text and jumps back into that helper, which returns false. The encoder then releases the
 * library's objects and throws a Failure. Everything with a destructor stays in the encoders,
 * because the jump would skip it.
 */
#include "encode.h"

// jpeglib.h wants the size types of <cstdio> declared first.
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "exif.h"
#include "format/bmp_layout.h"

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

// Shown to the user when an extension is refused, so it has to match what formatOfExtension
// accepts.
const char* formatsWritten() {
    return "BMP (.bmp), PNG (.png) and JPEG (.jpg, .jpeg)";
}

// Takes the extension with its dot, in any case: ".JPG" gives Jpeg. On false, *format is left as
// it was.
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
    // A name without an extension, "-" included, keeps the BMP default. An unknown one such as
    // "a.tiff" is a usage failure that names "tiff", the dot cut off by substr(1).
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

struct PngState {
    Bytes* out = nullptr;
    char message[256] = {};
};

void onPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    // The text is copied, cut to 255 characters if need be, because it may lie in a stack frame
    // that the jump discards. libpng does not allow an error handler to return, hence the jump.
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

// Passed in place of a null pointer, with which libpng would print warnings on standard error.
void onPngWarning(png_structp, png_const_charp) {}

void onPngWrite(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    // A C++ exception must not travel through libpng's C frames, so a failed insert becomes a
    // flag. png_error is called after the catch block has ended, so the jump does not leave a
    // handler that is still active.
    bool stored = true;
    try {
        state->out->insert(state->out->end(), data, data + length);
    } catch (...) {
        stored = false;
    }
    if (!stored) {
        png_error(png, "out of memory");
    }
}

// Nothing to flush in a vector. With a null flush function libpng would fall back to its own,
// which treats the io pointer as a FILE.
void onPngFlush(png_structp) {}

// True for printable ASCII and newlines only. The two UTF-8 bytes of an accented letter, 0xC3 0xA9
// for instance, make it false, and encodePng then stores the text as iTXt.
bool plainText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u < 0x7F) || c == '\n';
    });
}

// The libpng calls, between which a failure jumps back here: nothing in this
// function has a destructor. Returns false with state->message set.
bool writePng(png_structp png, png_infop info, const Picture& picture, png_bytep* rows,
              png_textp texts, int textCount, const PictureTags& tags) {
    // Returns 0 when first called and nonzero when onPngError jumps here. It must come before the
    // other libpng calls, since they jump to the point recorded here.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    // A pixel aspect of 16:15 is written as 15 across and 16 down. Square or unset aspects get no
    // chunk.
    if (picture.pixelAspectNumerator > 0 && picture.pixelAspectDenominator > 0 &&
        picture.pixelAspectNumerator != picture.pixelAspectDenominator) {
        // Pixels per unit across and down: a pixel n wide and d high has d
        // across for every n down. The unit itself is not given.
        png_set_pHYs(png, info, static_cast<png_uint_32>(picture.pixelAspectDenominator),
                     static_cast<png_uint_32>(picture.pixelAspectNumerator),
                     PNG_RESOLUTION_UNKNOWN);
    }
    // The Paeth filter on every row and zlib's run-length matching: on the
    // converter's pictures four to five times faster than libpng's default
    // (every filter tried per row, full matching), and as small or smaller.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_strategy(png, Z_RLE);
    if (textCount > 0) {
        png_set_text(png, info, texts, textCount);
    }
    if (!tags.exif.empty()) {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(tags.exif.size()),
                       const_cast<png_bytep>(tags.exif.data()));
    }
    png_write_info(png, info);
    // The header declares RGB while the BMP rows hold blue first; libpng swaps the bytes as it
    // writes each row.
    png_set_bgr(png);
    png_write_image(png, rows);
    // Everything but IEND is written before the image: without the info,
    // png_write_end writes no chunk twice (libpng 1.6.39 would write eXIf
    // again).
    png_write_end(png, nullptr);
    return true;
}

// --- JPEG ------------------------------------------------------------------

struct JpegError {
    // Must stay the first member: libjpeg knows only the address of manager, and onJpegError casts
    // it back to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Replaces libjpeg's handler for warnings and trace messages, which could print to standard error.
void onJpegMessage(j_common_ptr, int) {}

// The libjpeg calls, as writePng. `out` and `size` take the memory that
// jpeg_mem_dest allocates, which the caller frees.
bool writeJpeg(jpeg_compress_struct* jpeg, JpegError* error, const Picture& picture, int quality,
               JSAMPROW* rows, const uint8_t* exif, size_t exifBytes, const uint8_t* comment,
               size_t commentBytes, unsigned char** out, unsigned long* size) {
    // Set before jpeg_create_compress, which can itself report an error.
    if (setjmp(error->jump) != 0) {
        return false;
    }
    jpeg_create_compress(jpeg);
    jpeg_mem_dest(jpeg, out, size);
    jpeg->image_width = static_cast<JDIMENSION>(picture.width);
    jpeg->image_height = static_cast<JDIMENSION>(picture.height);
    jpeg->input_components = 3;
    // Names blue-first input, so the BMP rows need no copying. It must be set before
    // jpeg_set_defaults, which derives the file's colour space from it.
    jpeg->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(jpeg);
    jpeg_set_quality(jpeg, quality, TRUE);
    // The defaults halve the colour resolution in both directions. From quality 90 up every
    // component keeps full resolution; 89 keeps the defaults. This has to follow
    // jpeg_set_defaults, which would reset the factors.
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
    // libjpeg takes extra markers only after jpeg_start_compress and before the first scanline.
    if (exifBytes > 0) {
        jpeg_write_marker(jpeg, JPEG_APP0 + 1, exif, static_cast<unsigned int>(exifBytes));
    }
    if (commentBytes > 0) {
        jpeg_write_marker(jpeg, JPEG_COM, comment, static_cast<unsigned int>(commentBytes));
    }
    // A call may accept fewer rows than offered; next_scanline counts those taken, so each pass
    // resumes there.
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

Bytes encodePng(const Picture& picture, const PictureTags& tags, const std::string& destination) {
    // The pointers run top to bottom into picture.bmp, giving the library its row order without
    // moving pixels. The const_cast is for its signature; writing only reads the rows.
    std::vector<png_bytep> rows(static_cast<size_t>(picture.height));
    for (int32_t y = 0; y < picture.height; ++y) {
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(picture.row(y));
    }
    std::vector<png_text> texts;
    for (const auto& [keyword, text] : tags.texts) {
        // Entries borrow the strings in tags, which outlive the encoding.
        png_text entry{};
        entry.key = const_cast<png_charp>(keyword.c_str());
        entry.text = const_cast<png_charp>(text.c_str());
        // PNG's plain text chunk is Latin-1, so anything beyond ASCII goes into the international
        // chunk, which holds UTF-8. Each kind has its own length field.
        if (plainText(text)) {
            entry.compression = PNG_TEXT_COMPRESSION_NONE;
            entry.text_length = text.size();
        } else {
            entry.compression = PNG_ITXT_COMPRESSION_NONE;
            entry.itxt_length = text.size();
            entry.lang = const_cast<png_charp>("");
            entry.lang_key = const_cast<png_charp>("");
        }
        texts.push_back(entry);
    }
    Bytes out;
    // A starting guess of one byte per pixel, a third of the raw size: 414720 bytes for 720 by
    // 576. The vector grows if that is too little.
    out.reserve(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
    PngState state;
    state.out = &out;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onPngError, onPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool written = false;
    if (info != nullptr) {
        png_set_write_fn(png, &state, onPngWrite, onPngFlush);
        written = writePng(png, info, picture, rows.data(), texts.data(),
                           static_cast<int>(texts.size()), tags);
    } else {
        std::snprintf(state.message, sizeof state.message, "out of memory");
    }
    // Runs on success and failure alike, before the throw, and accepts null pointers when creation
    // failed.
    png_destroy_write_struct(&png, &info);
    if (!written) {
        throw Failure("cannot write " + quote(destination) + ": " + state.message,
                      quote(destination));
    }
    return out;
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
        // An EXIF block too big for one marker is left out whole, because its internal offsets
        // would point past a cut. The comment below is plain text and is shortened instead.
        if (exif.size() > kMaxMarkerBytes) {
            exif.clear();
        }
    }
    std::string comment;
    for (const auto& [keyword, text] : tags.texts) {
        comment += keyword + ": " + text + "\n";
    }
    comment.resize(std::min(comment.size(), kMaxMarkerBytes));

    // Zeroed so that jpeg_destroy_compress finds no memory manager to release if creation fails
    // early.
    jpeg_compress_struct jpeg{};
    JpegError error{};
    jpeg.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    error.manager.emit_message = onJpegMessage;
    // Null and zero make jpeg_mem_dest allocate the buffer itself. Both live here and are passed
    // by address, as locals of writeJpeg changed after setjmp would be indeterminate after a jump.
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    const bool written = writeJpeg(
        &jpeg, &error, picture, std::clamp(quality, 1, 100), rows.data(), exif.data(), exif.size(),
        reinterpret_cast<const uint8_t*>(comment.data()), comment.size(), &memory, &size);
    jpeg_destroy_compress(&jpeg);
    // jpeg_destroy_compress does not free the output buffer. It gets an owner before the copy, so
    // it is released even if assign throws.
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
