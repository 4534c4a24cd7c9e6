#include "toolkit/dc_thumbnail.h"

#include <algorithm>

#include "preview/preview.h"

namespace zeb {

namespace {

constexpr int32_t kCodedColumns = 90;

// The weight (in 1/65536) with which source cell `s` (covering [s, s+1))
// counts in output cell `o` (covering [o*ratio, (o+1)*ratio)).
struct Span {
    int32_t first = 0;
    int32_t last = 0;
    std::vector<int64_t> weights;  // first..last
};

std::vector<Span> spansOf(int32_t source, int32_t output) {
    std::vector<Span> spans(static_cast<size_t>(output));
    // Positions in units of 1 / (source * output): output cell o covers
    // [o * source, (o + 1) * source), source cell s covers [s * output, (s + 1) * output).
    for (int32_t o = 0; o < output; ++o) {
        const int64_t begin = static_cast<int64_t>(o) * source;
        const int64_t end = begin + source;
        Span& span = spans[static_cast<size_t>(o)];
        span.first = static_cast<int32_t>(begin / output);
        span.last = static_cast<int32_t>((end - 1) / output);
        for (int32_t s = span.first; s <= span.last; ++s) {
            const int64_t from = std::max(begin, static_cast<int64_t>(s) * output);
            const int64_t to = std::min(end, static_cast<int64_t>(s + 1) * output);
            span.weights.push_back((to - from) * 65536 / source);
        }
    }
    return spans;
}

}  // namespace

void scaleRgb(const RgbPicture& from, int32_t width, int32_t height, RgbPicture* to) {
    to->width = width;
    to->height = height;
    to->rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    if (from.width <= 0 || from.height <= 0 || width <= 0 || height <= 0 ||
        from.rgb.size() < static_cast<size_t>(from.width) * from.height * 3) {
        return;
    }
    const std::vector<Span> columns = spansOf(from.width, width);
    const std::vector<Span> rows = spansOf(from.height, height);
    for (int32_t y = 0; y < height; ++y) {
        const Span& row = rows[static_cast<size_t>(y)];
        for (int32_t x = 0; x < width; ++x) {
            const Span& column = columns[static_cast<size_t>(x)];
            int64_t sum[3] = {0, 0, 0};
            for (int32_t r = row.first; r <= row.last; ++r) {
                const int64_t rowWeight = row.weights[static_cast<size_t>(r - row.first)];
                for (int32_t c = column.first; c <= column.last; ++c) {
                    const int64_t weight =
                        rowWeight * column.weights[static_cast<size_t>(c - column.first)];
                    const uint8_t* pixel = &from.rgb[(static_cast<size_t>(r) * from.width + c) * 3];
                    for (int32_t k = 0; k < 3; ++k) {
                        sum[k] += weight * pixel[k];
                    }
                }
            }
            uint8_t* out = &to->rgb[(static_cast<size_t>(y) * width + x) * 3];
            for (int32_t k = 0; k < 3; ++k) {
                // The weights of one output pixel add up to 65536 squared.
                out[k] = static_cast<uint8_t>(
                    std::min<int64_t>(255, (sum[k] + (int64_t{1} << 31)) >> 32));
            }
        }
    }
}

ConvStatus makeDcThumbnail(Converter& converter, const FrameLook& look, RgbPicture* thumbnail) {
    if (thumbnail == nullptr) {
        return StatusNoBuffer;
    }
    if (look.system != kSystem525 && look.system != kSystem625) {
        return StatusInvalid;
    }
    const BlockMap* map = nullptr;
    const ConvStatus got =
        converter.maps.get(converter.heap, converter.mapFolder, look.system, &map);
    if (got != StatusOk) {
        return got;
    }
    PreviewContext* context = createPreviewContext(converter.heap, *map, look.system, look.aspect);
    if (context == nullptr) {
        return StatusNoMemory;
    }
    ConvStatus status = placeDcValues(*context, reinterpret_cast<const uint8_t*>(look.dc));
    RgbPicture coded;
    if (status == StatusOk) {
        const int32_t rows = context->geometry.codedHeight;
        std::vector<uint8_t> bgr(static_cast<size_t>(kCodedColumns) * 3 * rows);
        status = previewToRgb(context->picture, kPreviewRowBytes, bgr.data(), kCodedColumns * 3,
                              static_cast<int32_t>(bgr.size()), rows, kCodedColumns);
        coded.width = kCodedColumns;
        coded.height = rows;
        coded.rgb.resize(bgr.size());
        for (size_t p = 0; p + 2 < bgr.size(); p += 3) {
            coded.rgb[p] = bgr[p + 2];
            coded.rgb[p + 1] = bgr[p + 1];
            coded.rgb[p + 2] = bgr[p];
        }
    }
    releasePreviewContext(context);
    if (status != StatusOk) {
        return status;
    }
    scaleRgb(coded, look.aspect != 0 ? kThumbnailWidthWide : kThumbnailWidthNarrow,
             kThumbnailHeight, thumbnail);
    return StatusOk;
}

}  // namespace zeb
