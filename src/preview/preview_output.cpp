// Preview output: the work picture is converted from Y, Cb, Cr to B, G, R,
// resampled along each row to square pixels and written as a bottom-up BMP.
// Both steps work in place in the work picture.
#include <cstring>

#include "format/bmp_layout.h"
#include "output/colour_matrix.h"
#include "preview/preview.h"

namespace zeb {

namespace {

uint8_t clampToByte(int32_t value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

}  // namespace

ConvStatus previewToRgb(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination,
                        int32_t destinationRowBytes, int32_t destinationBytes, int32_t rows,
                        int32_t pixelsPerRow) {
    if (static_cast<int64_t>(rows) * destinationRowBytes > destinationBytes) {
        return StatusFailed;
    }
    if (source == nullptr || destination == nullptr) {
        return StatusFailed;
    }
    const YccToRgbFactors& f = kYccToRgb;
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* in = source + static_cast<int64_t>(r) * sourceRowBytes;
        uint8_t* out = destination + static_cast<int64_t>(r) * destinationRowBytes;
        for (int32_t c = 0; c < pixelsPerRow; ++c) {
            // All three samples are read before anything is written: in place,
            // the B, G, R triple may overlap its own Y, Cb, Cr.
            const int32_t y = in[4 * c];
            const int32_t cb = static_cast<int8_t>(in[4 * c + 1]);
            const int32_t cr = static_cast<int8_t>(in[4 * c + 2]);
            // The chroma is stored unbiased already. Every sum stays well
            // within 32 bits; the shifts floor negative sums.
            const int32_t yy = (y - f.black) * f.luma;
            const int32_t red = (yy + f.crToRed * cr) >> kYccToRgbFractionBits;
            const int32_t green =
                (yy - f.cbToGreen * cb - f.crToGreen * cr) >> kYccToRgbFractionBits;
            const int32_t blue = (yy + f.cbToBlue * cb) >> kYccToRgbFractionBits;
            out[3 * c] = clampToByte(blue);
            out[3 * c + 1] = clampToByte(green);
            out[3 * c + 2] = clampToByte(red);
        }
    }
    return StatusOk;
}

ConvStatus resamplePreviewRows(const uint8_t* source, uint8_t* destination, int32_t sourceRows,
                               int32_t sourceWidth, int32_t destinationRows,
                               int32_t destinationWidth, int32_t bytesPerPixel,
                               int32_t rowAlignment) {
    if (source == nullptr || destination == nullptr) {
        return StatusFailed;
    }
    if (sourceWidth <= 0 || destinationWidth <= 0 || bytesPerPixel <= 0) {
        return StatusFailed;
    }
    // Source pixel of destination pixel x: (x * step) >> 8, step in 1/256 pixel.
    const int64_t step = static_cast<int64_t>(sourceWidth) * 256 / destinationWidth;
    const int64_t sourceRowBytes = roundUpProduct(sourceWidth, bytesPerPixel, rowAlignment);
    const int64_t destinationRowBytes =
        roundUpProduct(destinationWidth, bytesPerPixel, rowAlignment);
    // Row r comes from row r; there is no vertical scaling.
    const int32_t rows = sourceRows < destinationRows ? sourceRows : destinationRows;

    auto copyPixel = [&](int32_t row, int32_t x) {
        const int64_t from = row * sourceRowBytes + ((x * step) >> 8) * bytesPerPixel;
        const int64_t to = row * destinationRowBytes + static_cast<int64_t>(x) * bytesPerPixel;
        std::memmove(destination + to, source + from, static_cast<size_t>(bytesPerPixel));
    };
    // In place, a narrowing pass only ever moves pixels towards the start of
    // the buffer and a widening one towards its end, so each runs from the
    // end it moves to: every source pixel is read before it is written over.
    if (destinationWidth < sourceWidth) {
        for (int32_t row = 0; row < rows; ++row) {
            for (int32_t x = 0; x < destinationWidth; ++x) {
                copyPixel(row, x);
            }
        }
    } else {
        for (int32_t row = rows - 1; row >= 0; --row) {
            for (int32_t x = destinationWidth - 1; x >= 0; --x) {
                copyPixel(row, x);
            }
        }
    }
    return StatusOk;
}

ConvStatus writePreviewPicture(PreviewContext& context, PictureSink& sink) {
    const PictureGeometry& geometry = context.geometry;
    int32_t workingStride = 0;
    (void)bmpRowLayout(geometry.codedHeight, geometry.codedWidth, nullptr, nullptr, &workingStride);
    int32_t outputStride = 0;
    (void)bmpRowLayout(geometry.outputHeight, geometry.outputWidth, nullptr, nullptr,
                       &outputStride);

    // Both in-place steps must stay inside the work picture.
    const int64_t pictureBytes = context.pictureBytes;
    const bool fits = context.picture != nullptr && pictureBytes <= kPreviewPictureBytes &&
                      geometry.codedWidth > 0 && geometry.codedWidth <= kPreviewColumns &&
                      geometry.codedHeight > 0 && geometry.codedHeight <= kPreviewRows &&
                      geometry.outputHeight == geometry.codedHeight && geometry.outputWidth > 0 &&
                      static_cast<int64_t>(outputStride) * geometry.outputHeight <= pictureBytes;
    if (!fits) {
        return StatusFailed;
    }

    ConvStatus status = sink.begin(geometry.outputWidth, geometry.outputHeight);
    if (status != StatusOk) {
        return status;
    }
    if (status == StatusOk) {
        status = previewToRgb(context.picture, kPreviewRowBytes, context.picture, workingStride,
                              context.pictureBytes, geometry.codedHeight, geometry.codedWidth);
    }
    if (status == StatusOk) {
        status = resamplePreviewRows(context.picture, context.picture, geometry.codedHeight,
                                     geometry.codedWidth, geometry.outputHeight,
                                     geometry.outputWidth, 3, 4);
    }
    // Row 0 of the work picture is the top of the picture; file row 0 is the
    // bottom row.
    for (int32_t k = 0; status == StatusOk && k < geometry.outputHeight; ++k) {
        const int32_t row = geometry.outputHeight - 1 - k;
        status = sink.rows(k, context.picture + row * outputStride, outputStride, 1);
    }
    const ConvStatus ended = sink.end(status == StatusOk);
    if (status == StatusOk) {
        status = ended;
    }
    return status;
}

}  // namespace zeb
