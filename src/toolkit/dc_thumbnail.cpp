#include "toolkit/dc_thumbnail.h"

#include <algorithm>
#include <utility>

#include "preview/preview.h"

namespace zeb {

namespace {

constexpr int32_t kCodedColumns = 90;

// The weights (in 1/65536) with which the source cells count in each output
// cell of one axis: output cell o (covering [o*ratio, (o+1)*ratio)) takes
// source cells first[o].. with weights[begin[o]..begin[o+1]), source cell s
// covering [s, s+1).
struct Spans {
    std::vector<int32_t> first;
    std::vector<size_t> begin;  // output + 1 entries
    std::vector<uint32_t> weights;
};

void spansOf(int32_t source, int32_t output, Spans* spans) {
    spans->first.resize(static_cast<size_t>(output));
    spans->begin.resize(static_cast<size_t>(output) + 1);
    spans->weights.clear();
    // Each output cell covers at most source / output + 2 source cells.
    spans->weights.reserve(static_cast<size_t>(output) *
                           (static_cast<size_t>(source / output) + 2));
    // Positions in units of 1 / (source * output): output cell o covers
    // [o * source, (o + 1) * source), source cell s covers [s * output, (s + 1) * output).
    for (int32_t o = 0; o < output; ++o) {
        const int64_t begin = static_cast<int64_t>(o) * source;
        const int64_t end = begin + source;
        const int32_t first = static_cast<int32_t>(begin / output);
        const int32_t last = static_cast<int32_t>((end - 1) / output);
        spans->first[static_cast<size_t>(o)] = first;
        spans->begin[static_cast<size_t>(o)] = spans->weights.size();
        for (int32_t s = first; s <= last; ++s) {
            const int64_t from = std::max(begin, static_cast<int64_t>(s) * output);
            const int64_t to = std::min(end, static_cast<int64_t>(s + 1) * output);
            // At most 65536: the overlap is no longer than the output cell.
            spans->weights.push_back(static_cast<uint32_t>((to - from) * 65536 / source));
        }
    }
    spans->begin[static_cast<size_t>(output)] = spans->weights.size();
}

}  // namespace

void scaleRgb(const RgbPicture& from, int32_t width, int32_t height, RgbPicture* to) {
    to->width = width;
    to->height = height;
    const size_t bytes =
        width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) * 3 : 0;
    if (from.width <= 0 || from.height <= 0 || width <= 0 || height <= 0 ||
        from.rgb.size() < static_cast<size_t>(from.width) * from.height * 3) {
        to->rgb.assign(bytes, 0);
        return;
    }
    to->rgb.resize(bytes);  // every byte is written below
    Spans columns;
    Spans rows;
    spansOf(from.width, width, &columns);
    spansOf(from.height, height, &rows);
    // An output pixel's weights are a row weight times a column weight, so
    // its sum is taken in two passes with the same exact integer result:
    // every source row across (each value at most 65536 x 255, which fits
    // 32 bits), then the rows of each output row down.
    const size_t outRow = static_cast<size_t>(width) * 3;
    std::vector<uint32_t> across(static_cast<size_t>(from.height) * outRow);
    for (int32_t r = 0; r < from.height; ++r) {
        const uint8_t* source = &from.rgb[static_cast<size_t>(r) * from.width * 3];
        uint32_t* line = &across[static_cast<size_t>(r) * outRow];
        for (int32_t x = 0; x < width; ++x) {
            const size_t begin = columns.begin[static_cast<size_t>(x)];
            const size_t end = columns.begin[static_cast<size_t>(x) + 1];
            const uint8_t* pixel =
                source + static_cast<size_t>(columns.first[static_cast<size_t>(x)]) * 3;
            uint32_t sum0 = 0;
            uint32_t sum1 = 0;
            uint32_t sum2 = 0;
            for (size_t w = begin; w < end; ++w, pixel += 3) {
                const uint32_t weight = columns.weights[w];
                sum0 += weight * pixel[0];
                sum1 += weight * pixel[1];
                sum2 += weight * pixel[2];
            }
            line[3 * x] = sum0;
            line[3 * x + 1] = sum1;
            line[3 * x + 2] = sum2;
        }
    }
    std::vector<uint64_t> sums(outRow);
    for (int32_t y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const size_t begin = rows.begin[static_cast<size_t>(y)];
        const size_t end = rows.begin[static_cast<size_t>(y) + 1];
        const uint32_t* line =
            &across[static_cast<size_t>(rows.first[static_cast<size_t>(y)]) * outRow];
        for (size_t w = begin; w < end; ++w, line += outRow) {
            const uint64_t weight = rows.weights[w];
            for (size_t i = 0; i < outRow; ++i) {
                sums[i] += weight * line[i];
            }
        }
        uint8_t* out = &to->rgb[static_cast<size_t>(y) * outRow];
        for (size_t i = 0; i < outRow; ++i) {
            // The weights of one output pixel add up to 65536 squared.
            out[i] = static_cast<uint8_t>(
                std::min<uint64_t>(255, (sums[i] + (uint64_t{1} << 31)) >> 32));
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
        coded.width = kCodedColumns;
        coded.height = rows;
        coded.rgb.resize(static_cast<size_t>(kCodedColumns) * 3 * rows);
        // B, G, R from the preview, turned to R, G, B in place.
        status =
            previewToRgb(context->picture, kPreviewRowBytes, coded.rgb.data(), kCodedColumns * 3,
                         static_cast<int32_t>(coded.rgb.size()), rows, kCodedColumns);
        for (size_t p = 0; p + 2 < coded.rgb.size(); p += 3) {
            std::swap(coded.rgb[p], coded.rgb[p + 2]);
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
