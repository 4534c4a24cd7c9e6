/*
 * Takes the converter's cached map, places the DC payload in a short-lived preview context and
 * copies the context's picture out without scaling. The map stays with the converter, while the
 * context is released before returning, so the caller keeps just the pixels.
 */
#include "pipeline/dc_picture.h"

#include <utility>

#include "preview/preview.h"

namespace zeb {

namespace {

constexpr int32_t kDcColumns = 90;  // one per 8x8 block of the 720 coded columns

}  // namespace

ConvStatus decodeDcPicture(Converter& converter, DvSystem system, AspectFlag aspect,
                           const uint8_t* payload, std::vector<uint8_t>* rgb, int32_t* rows) {
    if (payload == nullptr || rgb == nullptr || rows == nullptr) {
        return StatusNoBuffer;
    }
    if (system != kSystem525 && system != kSystem625) {
        return StatusInvalid;
    }
    const BlockMap* map = nullptr;
    const ConvStatus got = converter.maps.get(converter.heap, converter.mapFolder, system, &map);
    if (got != StatusOk) {
        return got;
    }
    PreviewContext* context = createPreviewContext(converter.heap, *map, system, aspect);
    if (context == nullptr) {
        return StatusNoMemory;
    }
    ConvStatus status = placeDcValues(*context, payload);
    if (status == StatusOk) {
        *rows = context->geometry.codedHeight;
        // Sized only once placement has succeeded, so an earlier failure leaves the caller's
        // vector and row count as they were. A row takes 90 * 3 = 270 bytes with no padding.
        rgb->resize(static_cast<size_t>(kDcColumns) * 3 * *rows);
        // B, G, R from the preview, turned to R, G, B in place.
        status = previewToRgb(context->picture, kPreviewRowBytes, rgb->data(), kDcColumns * 3,
                              static_cast<int32_t>(rgb->size()), *rows, kDcColumns);
        for (size_t p = 0; p + 2 < rgb->size(); p += 3) {
            std::swap((*rgb)[p], (*rgb)[p + 2]);
        }
    }
    // Reached when placement or conversion failed too, so the context is released on either path.
    releasePreviewContext(context);
    return status;
}

}  // namespace zeb
