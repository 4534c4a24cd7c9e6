#include "picture/png_writer.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zeb {
namespace {

constexpr int32_t kMaxDimension = 0x7FFFFFFF;

// --- Our writer: rows filtered here, libdeflate's zlib stream ---------------

void putBigEndian32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// Appends a chunk: length, type, data, CRC of type and data.
void appendChunk(std::vector<uint8_t>& png, const char* type, const uint8_t* data, size_t size) {
    const size_t start = png.size();
    uint8_t head[8];
    putBigEndian32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    png.insert(png.end(), head, head + 8);
    if (size > 0) {
        png.insert(png.end(), data, data + size);
    }
    uint8_t crc[4];
    putBigEndian32(crc, libdeflate_crc32(0, png.data() + start + 4, 4 + size));
    png.insert(png.end(), crc, crc + 4);
}

// The filter types of PNG's filter method 0.
enum : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int32_t p = a + b - c;
    const int32_t pa = p > a ? p - a : a - p;
    const int32_t pb = p > b ? p - b : b - p;
    const int32_t pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

#if defined(__SSE2__)
// filterRow's Paeth for bytes 3 .. bytes - 1, eight at a time in 16-bit
// lanes (the filter reads only the unfiltered rows, so the bytes are
// independent); returns where it stopped, the rest being left to the
// scalar loop.
int32_t paethSse2(const uint8_t* row, const uint8_t* above, int32_t bytes, uint8_t* o) {
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 3;
    for (; i + 8 <= bytes; i += 8) {
        const auto load = [&](const uint8_t* at) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), zero);
        };
        const __m128i x = load(row + i);
        const __m128i a = load(row + i - 3);
        const __m128i b = load(above + i);
        const __m128i c = load(above + i - 3);
        const auto magnitude = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
        // p = a + b - c: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|.
        const __m128i pa = magnitude(_mm_sub_epi16(b, c));
        const __m128i pb = magnitude(_mm_sub_epi16(a, c));
        const __m128i pc = magnitude(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i notB = _mm_cmpgt_epi16(pb, pc);
        const __m128i bc = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
        const __m128i predicted = _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
        const __m128i filtered = _mm_and_si128(_mm_sub_epi16(x, predicted), _mm_set1_epi16(0xFF));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(filtered, zero));
    }
    return i;
}
#endif

// R, G, B bytes of `width` pixels from B, G, R ones.
void swapRedAndBlue(const uint8_t* bgr, int32_t width, uint8_t* rgb) {
    for (int32_t x = 0; x < width; ++x) {
        rgb[3 * x] = bgr[3 * x + 2];
        rgb[3 * x + 1] = bgr[3 * x + 1];
        rgb[3 * x + 2] = bgr[3 * x];
    }
}

#if defined(__SSE2__)
// swapRedAndBlue five pixels (15 bytes) a step with SSSE3's byte shuffle,
// each step storing 16 bytes of which the next overwrites the last; the
// pixels left over go the scalar way.
__attribute__((target("ssse3"))) void swapRedAndBlueSsse3(const uint8_t* bgr, int32_t width,
                                                          uint8_t* rgb) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    const int32_t bytes = 3 * width;
    int32_t i = 0;
    for (; i + 16 <= bytes; i += 15) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + i), _mm_shuffle_epi8(pixels, order));
    }
    swapRedAndBlue(bgr + i, (bytes - i) / 3, rgb + i);
}
#endif

// One row filtered by `type` from its RGB bytes and the previous row's
// (`above`, all zeros for the top row); `out` gets the type byte and the
// filtered bytes.
void filterRow(uint8_t type, const uint8_t* row, const uint8_t* above, int32_t bytes, uint8_t* out,
               bool vectors) {
    out[0] = type;
    uint8_t* o = out + 1;
    switch (type) {
        case kNone:
            std::memcpy(o, row, static_cast<size_t>(bytes));
            break;
        case kSub:
            for (int32_t i = 0; i < bytes; ++i) {
                o[i] = static_cast<uint8_t>(row[i] - (i >= 3 ? row[i - 3] : 0));
            }
            break;
        case kUp:
            for (int32_t i = 0; i < bytes; ++i) {
                o[i] = static_cast<uint8_t>(row[i] - above[i]);
            }
            break;
        case kAverage:
            for (int32_t i = 0; i < bytes; ++i) {
                const int32_t left = i >= 3 ? row[i - 3] : 0;
                o[i] = static_cast<uint8_t>(row[i] - ((left + above[i]) >> 1));
            }
            break;
        default:
            for (int32_t i = 0; i < 3 && i < bytes; ++i) {
                o[i] = static_cast<uint8_t>(row[i] - above[i]);  // Paeth with a = c = 0
            }
            int32_t i = 3;
#if defined(__SSE2__)
            if (vectors) {
                i = paethSse2(row, above, bytes, o);
            }
#else
            (void)vectors;
#endif
            for (; i < bytes; ++i) {
                o[i] = static_cast<uint8_t>(row[i] - paeth(row[i - 3], above[i], above[i - 3]));
            }
            break;
    }
}

// The sum of the filtered bytes' magnitudes as signed values.
uint64_t filteredCost(const uint8_t* filtered, int32_t bytes) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < bytes; ++i) {
        const int32_t v = static_cast<int8_t>(filtered[i]);
        sum += static_cast<uint64_t>(v < 0 ? -v : v);
    }
    return sum;
}

}  // namespace

struct PngScratch::Parts {
    std::unique_ptr<uint8_t[]> filtered;  // the filter type byte and filtered bytes of each row
    size_t filteredBytes = 0;
    std::unique_ptr<uint8_t[]> rows;  // two RGB rows
    size_t rowsBytes = 0;
    std::unique_ptr<uint8_t[]> trial;  // one filtered row, for the choice per row
    size_t trialBytes = 0;
    std::unique_ptr<uint8_t[]> deflated;  // the zlib stream
    size_t deflatedBytes = 0;
    libdeflate_compressor* compressor = nullptr;
    int32_t level = -1;

    ~Parts() { libdeflate_free_compressor(compressor); }
};

PngScratch::PngScratch() : parts_(std::make_unique<Parts>()) {}

PngScratch::~PngScratch() = default;

namespace {

// `buffer`, holding `held` bytes, made to hold at least `bytes`; its content
// is not kept. Null when memory runs out.
uint8_t* atLeast(std::unique_ptr<uint8_t[]>& buffer, size_t& held, size_t bytes) {
    if (held < bytes || !buffer) {
        buffer.reset(new (std::nothrow) uint8_t[bytes]);
        held = buffer ? bytes : 0;
    }
    return buffer.get();
}

// The row's B, G, R bytes as R, G, B into `swapped`, the SSSE3 way where
// the caller allows it; the same bytes either way.
void swapRowToRgb(const uint8_t* current, int32_t width, uint8_t* swapped, bool ssse3) {
#if defined(__SSE2__)
    if (ssse3) {
        swapRedAndBlueSsse3(current, width, swapped);
    } else {
        swapRedAndBlue(current, width, swapped);
    }
#else
    (void)ssse3;
    swapRedAndBlue(current, width, swapped);
#endif
}

// The filter type byte of a fixed filter option (Adaptive has none of its
// own: it picks one per row).
uint8_t fixedFilterType(PngFilter filter) {
    switch (filter) {
        case PngFilter::None:
        case PngFilter::Adaptive:
            break;
        case PngFilter::Sub:
            return kSub;
        case PngFilter::Up:
            return kUp;
        case PngFilter::Average:
            return kAverage;
        case PngFilter::Paeth:
            return kPaeth;
    }
    return kNone;
}

// One RGB row filtered into `out` by the options' filter; Adaptive tries
// each type in `trial` and keeps the first of least cost.
void filterByOption(const PngOptions& options, const uint8_t* current, const uint8_t* above,
                    int32_t bytes, uint8_t* out, uint8_t* trial) {
    if (options.filter != PngFilter::Adaptive) {
        filterRow(fixedFilterType(options.filter), current, above, bytes, out, options.vectors);
        return;
    }
    uint64_t best = UINT64_MAX;
    for (uint8_t type = kNone; type <= kPaeth; ++type) {
        filterRow(type, current, above, bytes, trial, options.vectors);
        const uint64_t cost = filteredCost(trial + 1, bytes);
        if (cost < best) {
            best = cost;
            std::memcpy(out, trial, static_cast<size_t>(bytes) + 1);
        }
    }
}

// Every row of the picture, swapped to RGB unless it is already, filtered
// into `filtered` (type byte and bytes per row); `rows` holds the zero row
// above the top one and the two swapped rows.
void filterAllRows(const uint8_t* bgr, int32_t width, int32_t height, int32_t stride,
                   const PngOptions& options, uint8_t* filtered, uint8_t* rows, uint8_t* trial) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::memset(rows, 0, rowBytes);
    const uint8_t* above = rows;
#if defined(__SSE2__)
    const bool ssse3 = options.vectors && __builtin_cpu_supports("ssse3");
#else
    const bool ssse3 = false;
#endif
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* current = pngSourceRow(bgr, r, stride);
        if (!options.rgb) {
            uint8_t* swapped = rows + (1 + (r & 1)) * rowBytes;
            swapRowToRgb(current, width, swapped, ssse3);
            current = swapped;
        }
        uint8_t* out = filtered + static_cast<size_t>(r) * (rowBytes + 1);
        filterByOption(options, current, above, static_cast<int32_t>(rowBytes), out, trial);
        above = current;
    }
}

// The filtered rows as a zlib stream in the scratch's buffer, the
// compressor kept across pictures while the level stays; `size` gets the
// stream's length. Null (with the error said) on failure.
const uint8_t* compressRows(const uint8_t* filtered, size_t filteredBytes, int32_t level,
                            PngScratch::Parts& parts, size_t& size, std::vector<uint8_t>* png,
                            std::string* error) {
    if (parts.compressor == nullptr || parts.level != level) {
        libdeflate_free_compressor(parts.compressor);
        parts.compressor = libdeflate_alloc_compressor(level);
        parts.level = level;
        if (parts.compressor == nullptr) {
            pngFailed(error, "libdeflate has no compressor for level " + std::to_string(level),
                      png);
            return nullptr;
        }
    }
    const size_t bound = libdeflate_zlib_compress_bound(parts.compressor, filteredBytes);
    uint8_t* deflated = atLeast(parts.deflated, parts.deflatedBytes, bound);
    if (deflated == nullptr) {
        pngFailed(error, "no memory for the PNG's compressed rows", png);
        return nullptr;
    }
    size = libdeflate_zlib_compress(parts.compressor, filtered, filteredBytes, deflated, bound);
    if (size == 0 || size > 0x7FFFFFFFu) {
        pngFailed(error, "libdeflate could not compress the rows", png);
        return nullptr;
    }
    return deflated;
}

// The file around the stream: signature, IHDR, the options' chunks, IDAT,
// IEND, reserved at once.
void assemblePng(int32_t width, int32_t height, const PngOptions& options, const uint8_t* deflated,
                 size_t size, std::vector<uint8_t>* png) {
    // Signature, IHDR (25 bytes), the chunks, IDAT around the stream, IEND.
    size_t fileBytes = 8 + 25 + 12 + size + 12;
    for (const PngChunk& extra : options.chunks) {
        fileBytes += 12 + extra.data.size();
    }
    constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png->clear();
    png->reserve(fileBytes);
    png->resize(sizeof kSignature);
    std::memcpy(png->data(), kSignature, sizeof kSignature);
    uint8_t header[13];
    putBigEndian32(header, static_cast<uint32_t>(width));
    putBigEndian32(header + 4, static_cast<uint32_t>(height));
    header[8] = 8;   // bits per sample
    header[9] = 2;   // RGB
    header[10] = 0;  // deflate
    header[11] = 0;  // filter method 0
    header[12] = 0;  // not interlaced
    appendChunk(*png, "IHDR", header, sizeof(header));
    for (const PngChunk& extra : options.chunks) {
        const char type[5] = {extra.type[0], extra.type[1], extra.type[2], extra.type[3], 0};
        appendChunk(*png, type, extra.data.data(), extra.data.size());
    }
    appendChunk(*png, "IDAT", deflated, size);
    appendChunk(*png, "IEND", nullptr, 0);
}

bool encodeWithDeflate(const uint8_t* bgr, int32_t width, int32_t height, int32_t stride,
                       const PngOptions& options, std::vector<uint8_t>* png, std::string* error,
                       PngScratch::Parts& parts) {
    const int32_t level = options.level < 0 ? 0 : options.level > 12 ? 12 : options.level;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t filteredBytes = (rowBytes + 1) * static_cast<size_t>(height);
    uint8_t* filtered = atLeast(parts.filtered, parts.filteredBytes, filteredBytes);
    // The row of zeros above the top one, and two RGB rows made of B, G, R
    // ones (the current and the one above).
    uint8_t* rows = atLeast(parts.rows, parts.rowsBytes, 3 * rowBytes);
    uint8_t* trial = options.filter == PngFilter::Adaptive
                         ? atLeast(parts.trial, parts.trialBytes, rowBytes + 1)
                         : nullptr;
    if (filtered == nullptr || rows == nullptr ||
        (options.filter == PngFilter::Adaptive && trial == nullptr)) {
        return pngFailed(error, "no memory for the PNG rows", png);
    }
    filterAllRows(bgr, width, height, stride, options, filtered, rows, trial);
    size_t size = 0;
    const uint8_t* deflated = compressRows(filtered, filteredBytes, level, parts, size, png, error);
    if (deflated == nullptr) {
        return false;
    }
    assemblePng(width, height, options, deflated, size, png);
    return true;
}

}  // namespace

bool pngFailed(std::string* error, const std::string& what, std::vector<uint8_t>* png) {
    if (error != nullptr) {
        *error = what;
    }
    png->clear();
    return false;
}

bool pngRequestRefused(const uint8_t* bgr, int32_t width, int32_t height, int32_t stride,
                       const PngOptions& options, std::vector<uint8_t>* png, std::string* error) {
    if (png == nullptr) {
        if (error != nullptr) {
            *error = "no place for the PNG";
        }
        return true;
    }
    if (bgr == nullptr) {
        return !pngFailed(error, "no picture", png);
    }
    if (width <= 0 || height <= 0 || width > kMaxDimension / 3 || height > kMaxDimension ||
        std::abs(int64_t{stride}) < 3 * int64_t{width}) {
        return !pngFailed(error,
                          "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels, rows " + std::to_string(stride) + " bytes apart, is no PNG",
                          png);
    }
    for (const PngChunk& extra : options.chunks) {
        for (const char c : extra.type) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
                return !pngFailed(error, "a chunk type must be four letters", png);
            }
        }
        if (extra.data.size() > 0x7FFFFFFFu) {
            return !pngFailed(error, "a chunk of more than 2^31 - 1 bytes", png);
        }
    }
    return false;
}

bool encodePng(const uint8_t* bgr, int32_t width, int32_t height, int32_t stride,
               const PngOptions& options, std::vector<uint8_t>* png, std::string* error,
               PngScratch* scratch) {
    if (pngRequestRefused(bgr, width, height, stride, options, png, error)) {
        return false;
    }
    if (options.encoder != PngEncoder::Deflate) {
        return pngFailed(error,
                         std::string(pngEncoderName(options.encoder)) +
                             " writes through encodePngWith (tests/support/png_libraries.h)",
                         png);
    }
    if (scratch == nullptr) {
        PngScratch once;
        return encodeWithDeflate(bgr, width, height, stride, options, png, error, once.parts());
    }
    return encodeWithDeflate(bgr, width, height, stride, options, png, error, scratch->parts());
}

const char* pngEncoderName(PngEncoder encoder) {
    switch (encoder) {
        case PngEncoder::Deflate:
            return "deflate";
        case PngEncoder::Libpng:
            return "libpng";
        case PngEncoder::Libspng:
            return "libspng";
    }
    return "?";
}

const char* pngFilterName(PngFilter filter) {
    switch (filter) {
        case PngFilter::None:
            return "none";
        case PngFilter::Sub:
            return "sub";
        case PngFilter::Up:
            return "up";
        case PngFilter::Average:
            return "average";
        case PngFilter::Paeth:
            return "paeth";
        case PngFilter::Adaptive:
            return "adaptive";
    }
    return "?";
}

}  // namespace zeb
