#include "picture/dc_thumbnail.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "pipeline/dc_picture.h"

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

// The weights of one output pixel add up to 65536 squared.
uint8_t levelOf(uint64_t sum) {
    const uint64_t level = (sum + (uint64_t{1} << 31)) >> 32;
    return static_cast<uint8_t>(level < 255 ? level : 255);
}

// The source cells of one output cell no longer than a source cell: the one
// it starts in and the next, which counts with weight 0 where it is not
// covered (its index then repeats the first, which is in the picture).
struct TwoTaps {
    size_t first = 0;
    size_t second = 0;
    uint32_t firstWeight = 0;
    uint32_t secondWeight = 0;
};

std::vector<TwoTaps> twoTapsOf(const Spans& spans, size_t step) {
    std::vector<TwoTaps> taps(spans.first.size());
    for (size_t o = 0; o < taps.size(); ++o) {
        const size_t begin = spans.begin[o];
        const bool two = spans.begin[o + 1] - begin > 1;
        const auto first = static_cast<size_t>(spans.first[o]);
        taps[o] = TwoTaps{first * step, (two ? first + 1 : first) * step, spans.weights[begin],
                          two ? spans.weights[begin + 1] : 0};
    }
    return taps;
}

// Scaling up (or keeping the size) on both axes: each output pixel summed in
// one go from the four source pixels of its two columns and two rows.
void scaleUp(const RgbPicture& from, const Spans& columns, const Spans& rows, RgbPicture* to) {
    const std::vector<TwoTaps> across = twoTapsOf(columns, 3);
    const std::vector<TwoTaps> down = twoTapsOf(rows, static_cast<size_t>(from.width) * 3);
    const uint8_t* source = from.rgb.data();
    uint8_t* out = to->rgb.data();
    for (const TwoTaps& row : down) {
        const uint8_t* upper = source + row.first;
        const uint8_t* lower = source + row.second;
        const uint64_t upperWeight = row.firstWeight;
        const uint64_t lowerWeight = row.secondWeight;
        if (lowerWeight == 0) {
            // Within one source row (every row of a 625-line DC picture):
            // the same sum without the row that counts for nothing.
            for (const TwoTaps& column : across) {
                const uint8_t* a = upper + column.first;
                const uint8_t* b = upper + column.second;
                const uint32_t left = column.firstWeight;
                const uint32_t right = column.secondWeight;
                for (int32_t k = 0; k < 3; ++k) {
                    const uint64_t top = left * a[k] + right * b[k];
                    out[k] = levelOf(upperWeight * top);
                }
                out += 3;
            }
            continue;
        }
        for (const TwoTaps& column : across) {
            const uint8_t* a = upper + column.first;
            const uint8_t* b = upper + column.second;
            const uint8_t* c = lower + column.first;
            const uint8_t* d = lower + column.second;
            const uint32_t left = column.firstWeight;
            const uint32_t right = column.secondWeight;
            for (int32_t k = 0; k < 3; ++k) {
                const uint64_t top = left * a[k] + right * b[k];
                const uint64_t bottom = left * c[k] + right * d[k];
                out[k] = levelOf(upperWeight * top + lowerWeight * bottom);
            }
            out += 3;
        }
    }
}

// Any ratio: an output pixel's weights are a row weight times a column
// weight, so its sum is taken in two passes with the same exact integer
// result: every source row across, then the rows of each output row down.
void scaleAnyRatio(const RgbPicture& from, const Spans& columns, const Spans& rows,
                   RgbPicture* to) {
    // Both passes run pixel by pixel, the three components side by side;
    // a sum across is at most 65536 x 255, which fits 32 bits.
    const int32_t width = to->width;
    const int32_t height = to->height;
    const size_t outRow = static_cast<size_t>(width) * 3;
    // Every entry is written before it is read.
    const std::unique_ptr<uint32_t[]> across(
        new uint32_t[static_cast<size_t>(from.height) * outRow]);
    for (int32_t r = 0; r < from.height; ++r) {
        const uint8_t* source = &from.rgb[static_cast<size_t>(r) * from.width * 3];
        uint32_t* line = &across[static_cast<size_t>(r) * outRow];
        for (int32_t x = 0; x < width; ++x, line += 3) {
            const size_t end = columns.begin[static_cast<size_t>(x) + 1];
            const uint8_t* pixel =
                source + static_cast<size_t>(columns.first[static_cast<size_t>(x)]) * 3;
            uint32_t sum0 = 0;
            uint32_t sum1 = 0;
            uint32_t sum2 = 0;
            for (size_t w = columns.begin[static_cast<size_t>(x)]; w < end; ++w, pixel += 3) {
                const uint32_t weight = columns.weights[w];
                sum0 += weight * pixel[0];
                sum1 += weight * pixel[1];
                sum2 += weight * pixel[2];
            }
            line[0] = sum0;
            line[1] = sum1;
            line[2] = sum2;
        }
    }
    uint8_t* out = to->rgb.data();
    for (int32_t y = 0; y < height; ++y) {
        const size_t begin = rows.begin[static_cast<size_t>(y)];
        const size_t end = rows.begin[static_cast<size_t>(y) + 1];
        const uint32_t* column =
            &across[static_cast<size_t>(rows.first[static_cast<size_t>(y)]) * outRow];
        for (int32_t x = 0; x < width; ++x, column += 3, out += 3) {
            const uint32_t* line = column;
            uint64_t sum0 = 0;
            uint64_t sum1 = 0;
            uint64_t sum2 = 0;
            for (size_t w = begin; w < end; ++w, line += outRow) {
                const uint64_t weight = rows.weights[w];
                sum0 += weight * line[0];
                sum1 += weight * line[1];
                sum2 += weight * line[2];
            }
            out[0] = levelOf(sum0);
            out[1] = levelOf(sum1);
            out[2] = levelOf(sum2);
        }
    }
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
    if (from.width <= width && from.height <= height) {
        scaleUp(from, columns, rows, to);
    } else {
        scaleAnyRatio(from, columns, rows, to);
    }
}

ConvStatus makeDcThumbnail(Converter& converter, const FrameLook& look, RgbPicture* thumbnail) {
    if (thumbnail == nullptr) {
        return StatusNoBuffer;
    }
    if (look.system != kSystem525 && look.system != kSystem625) {
        return StatusInvalid;
    }
    RgbPicture coded;
    coded.width = kCodedColumns;
    const ConvStatus status =
        decodeDcPicture(converter, look.system, look.aspect,
                        reinterpret_cast<const uint8_t*>(look.dc), &coded.rgb, &coded.height);
    if (status != StatusOk) {
        return status;
    }
    scaleRgb(coded, look.aspect != 0 ? kThumbnailWidthWide : kThumbnailWidthNarrow,
             kThumbnailHeight, thumbnail);
    return StatusOk;
}

}  // namespace zeb
