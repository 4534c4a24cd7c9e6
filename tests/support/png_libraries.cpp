/*
 * Encodes a picture as PNG through libpng or libspng, or passes it on to encodePng, as the options
 * choose. encodePngWith has pngRequestRefused check the request before either library runs. libpng
 * works through callbacks: the file's bytes and an error text arrive by way of a LibpngState, and
 * an error jumps back into runLibpng. libspng returns status codes instead and gives the finished
 * file as one buffer, which is copied to the output.
 */
#include "support/png_libraries.h"

#include <png.h>
#include <spng.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zeb {
namespace {

// --- libpng ---------------------------------------------------------------

struct LibpngState {
    // The caller's vector; the state only points to it.
    std::vector<uint8_t>* out;
    std::string message;
};

// libpng hands over the file in pieces, so each call appends; encodeWithLibpng clears the vector
// beforehand.
void libpngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<LibpngState*>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), data, data + length);
}

// A vector has nothing to flush, yet the function is needed: given a null one, libpng would use
// its default, which takes the I/O pointer for a FILE.
void libpngFlush(png_structp) {}

// An error handler must not return to libpng, so this one ends in a jump to the setjmp in
// runLibpng. The text is copied first, since `message` may lie in a stack buffer that the jump
// discards.
void libpngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<LibpngState*>(png_get_error_ptr(png));
    state->message = message != nullptr ? message : "libpng failed";
    png_longjmp(png, 1);
}

// Drops the warnings, which libpng would otherwise print to stderr.
void libpngWarning(png_structp, png_const_charp) {}

int libpngFilters(PngFilter filter) {
    switch (filter) {
        case PngFilter::None:
            return PNG_FILTER_NONE;
        case PngFilter::Sub:
            return PNG_FILTER_SUB;
        case PngFilter::Up:
            return PNG_FILTER_UP;
        case PngFilter::Average:
            return PNG_FILTER_AVG;
        case PngFilter::Paeth:
            return PNG_FILTER_PAETH;
        case PngFilter::Adaptive:
            break;
    }
    // Adaptive, like a value outside the enum, allows all the filters and leaves libpng to pick
    // one for each row.
    return PNG_ALL_FILTERS;
}

// The setjmp frame holds no object with a destructor: every object lives in
// the caller.
bool runLibpng(png_structp png, png_infop info, const uint8_t* bgr, int32_t width, int32_t height,
               int32_t stride, const PngOptions& options) {
    // Returns 0 at first and 1 when libpngError jumps back here, which turns an error in the calls
    // below into a false result. It has to come before them.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, libpngFilters(options.filter));
    // Clamped to zlib's range of 0 to 9, so -1 means 0, no compression, and not zlib's default
    // level.
    png_set_compression_level(png, options.level < 0 ? 0 : options.level > 9 ? 9 : options.level);
    if (options.strategy >= 0) {
        png_set_compression_strategy(png, options.strategy);
    }
    png_write_info(png, info);
    // After png_write_info and before the first row, so these chunks stand ahead of the image
    // data.
    for (const PngChunk& extra : options.chunks) {
        png_write_chunk(png, reinterpret_cast<png_const_bytep>(extra.type), extra.data.data(),
                        extra.data.size());
    }
    // With options.rgb set, `bgr` already holds its samples in R, G, B order; otherwise libpng
    // swaps them while it writes the rows.
    if (!options.rgb) {
        png_set_bgr(png);
    }
    for (int32_t r = 0; r < height; ++r) {
        png_write_row(png, pngSourceRow(bgr, r, stride));
    }
    png_write_end(png, nullptr);
    return true;
}

bool encodeWithLibpng(const uint8_t* bgr, int32_t width, int32_t height, int32_t stride,
                      const PngOptions& options, std::vector<uint8_t>* out, std::string* error) {
    out->clear();
    // libpng keeps a pointer to this state, so it must outlive `png`; its message is still read
    // after the write struct is destroyed.
    LibpngState state{out, {}};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, libpngError, libpngWarning);
    if (png == nullptr) {
        return pngFailed(error, "libpng could not start", out);
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return pngFailed(error, "libpng could not start", out);
    }
    png_set_write_fn(png, &state, libpngWrite, libpngFlush);
    const bool ok = runLibpng(png, info, bgr, width, height, stride, options);
    png_destroy_write_struct(&png, &info);
    return ok ? true : pngFailed(error, "libpng: " + state.message, out);
}

// --- libspng --------------------------------------------------------------

int spngFilters(PngFilter filter) {
    switch (filter) {
        case PngFilter::None:
            return SPNG_FILTER_CHOICE_NONE;
        case PngFilter::Sub:
            return SPNG_FILTER_CHOICE_SUB;
        case PngFilter::Up:
            return SPNG_FILTER_CHOICE_UP;
        case PngFilter::Average:
            return SPNG_FILTER_CHOICE_AVG;
        case PngFilter::Paeth:
            return SPNG_FILTER_CHOICE_PAETH;
        case PngFilter::Adaptive:
            break;
    }
    return SPNG_FILTER_CHOICE_ALL;
}

bool encodeWithLibspng(const uint8_t* bgr, int32_t width, int32_t height, int32_t stride,
                       const PngOptions& options, std::vector<uint8_t>* out, std::string* error) {
    // Refused instead of dropped, so that success does not hide chunks that are absent from the
    // file.
    if (!options.chunks.empty()) {
        return pngFailed(error, "libspng: chunks of our own are not written through it", out);
    }
    // libspng takes RGB rows one after the other.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[rowBytes * height]);
    if (!rgb) {
        return pngFailed(error, "no memory for the PNG rows", out);
    }
    // Only the first rowBytes of each source row are taken, which removes any padding: a width of
    // 5 uses 15 bytes of a 16-byte stride.
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* source = pngSourceRow(bgr, r, stride);
        uint8_t* target = rgb.get() + static_cast<size_t>(r) * rowBytes;
        if (options.rgb) {
            std::memcpy(target, source, rowBytes);
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            target[3 * x] = source[3 * x + 2];
            target[3 * x + 1] = source[3 * x + 1];
            target[3 * x + 2] = source[3 * x];
        }
    }
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) {
        return pngFailed(error, "libspng could not start", out);
    }
    // The fields left at zero select the standard compression and filter methods and no
    // interlacing.
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    // The PNG collects in memory inside libspng. From here on a step runs only while `status` is
    // 0, so the first error is the one that reaches the message below.
    int status = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    if (status == 0) {
        status = spng_set_ihdr(ctx, &ihdr);
    }
    if (status == 0) {
        status = spng_set_option(ctx, SPNG_FILTER_CHOICE, spngFilters(options.filter));
    }
    if (status == 0) {
        status = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL,
                                 options.level < 0   ? 0
                                 : options.level > 9 ? 9
                                                     : options.level);
    }
    if (status == 0 && options.strategy >= 0) {
        status = spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, options.strategy);
    }
    if (status == 0) {
        // SPNG_FMT_PNG says that the rows are laid out as the header describes;
        // SPNG_ENCODE_FINALIZE completes the file in the same call.
        status = spng_encode_image(ctx, rgb.get(), rowBytes * height, SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
    }
    size_t size = 0;
    // Ownership of the buffer passes to the caller, so it outlives spng_ctx_free and has to be
    // released with free().
    void* buffer = status == 0 ? spng_get_png_buffer(ctx, &size, &status) : nullptr;
    spng_ctx_free(ctx);
    if (buffer == nullptr) {
        return pngFailed(error, std::string("libspng: ") + spng_strerror(status), out);
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    out->assign(bytes, bytes + size);
    std::free(buffer);
    return true;
}

}  // namespace

bool encodePngWith(const uint8_t* bgr, int32_t width, int32_t height, int32_t stride,
                   const PngOptions& options, std::vector<uint8_t>* png, std::string* error) {
    switch (options.encoder) {
        case PngEncoder::Deflate:
            return encodePng(bgr, width, height, stride, options, png, error);
        case PngEncoder::Libpng:
        case PngEncoder::Libspng:
            break;
    }
    if (pngRequestRefused(bgr, width, height, stride, options, png, error)) {
        return false;
    }
    if (options.encoder == PngEncoder::Libpng) {
        return encodeWithLibpng(bgr, width, height, stride, options, png, error);
    }
    if (options.encoder == PngEncoder::Libspng) {
        return encodeWithLibspng(bgr, width, height, stride, options, png, error);
    }
    // Reached when `encoder` holds a value outside the enum, which the switch lets through.
    return pngFailed(error, "no such PNG encoder", png);
}

}  // namespace zeb
