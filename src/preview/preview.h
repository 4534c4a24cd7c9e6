// The DC preview: every DC coefficient of a DcFile becomes one pixel of a
// small work picture (one pixel per 8x8 block), which is colour converted,
// resampled to square pixels and written as a thumbnail BMP.
#pragma once

#include <cstdint>
#include "base/memory.h"
#include "format/block_map.h"
#include "format/geometry.h"
#include "output/picture_sink.h"
#include "reconstruct/planes.h"

namespace zeb {

struct PreviewContext {
    PictureGeometry geometry;
    BlockWriter blockWriter;  // none
    Finisher finisher;        // fillPreviewChroma411 or fillPreviewChroma420
    uint8_t* picture;
    int32_t pictureBytes;
    int32_t pictureRows;
    int32_t pictureColumns;
    int32_t pixelBytes;
    int32_t ownsPicture;
    const BlockMap* map;  // the converter's checked map; outlives the context
    Heap* heap;
};

// Allocates the work picture, cleared to zero, for placing DC values by the
// DC section of `map` (a checked map of the same system). Null on failure,
// with nothing left allocated.
[[nodiscard]] PreviewContext* createPreviewContext(Heap& heap, const BlockMap& map, DvSystem system,
                                                   AspectFlag aspect);
ConvStatus fillPreviewGeometry(DvSystem system, AspectFlag aspect, int32_t rowOrderValue,
                               PreviewContext* context);
// Places N x 6 payload bytes (the caller guarantees that many are readable)
// where the map's DC section says, then runs the finisher.
[[nodiscard]] ConvStatus placeDcValues(PreviewContext& context, const uint8_t* payload);
void releasePreviewContext(PreviewContext*& context);

ConvStatus fillPreviewChroma411(void* picture);
ConvStatus fillPreviewChroma420(void* picture);

ConvStatus previewToRgb(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination,
                        int32_t destinationRowBytes, int32_t destinationBytes, int32_t rows,
                        int32_t pixelsPerRow);
ConvStatus resamplePreviewRows(const uint8_t* source, uint8_t* destination, int32_t sourceRows,
                               int32_t sourceWidth, int32_t destinationRows,
                               int32_t destinationWidth, int32_t bytesPerPixel,
                               int32_t rowAlignment);
// Converts and resamples the work picture in place and delivers it to
// `sink`; reports the sink's first failure, including its end.
[[nodiscard]] ConvStatus writePreviewPicture(PreviewContext& context, PictureSink& sink);

}  // namespace zeb
