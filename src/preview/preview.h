// The DC preview: every DC coefficient of a DcFile becomes one pixel of a
// small work picture (one pixel per 8x8 block), which is colour converted,
// resampled to square pixels and written as a thumbnail BMP.
#pragma once

#include <cstdint>
#include <string>

#include "front/file_io.h"
#include "front/geometry.h"
#include "front/memory.h"
#include "reconstruct/placement.h"

namespace zeb {

constexpr int32_t kPreviewRows = 72;
constexpr int32_t kPreviewColumns = 92;
constexpr int32_t kPreviewPixelBytes = 4;
constexpr int32_t kPreviewRowBytes = kPreviewColumns * kPreviewPixelBytes;  // 368
constexpr int32_t kPreviewPictureBytes = kPreviewRows * kPreviewRowBytes;   // 26496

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
    FileHandle previewMapFile;  // positioned in the map's DC section
    Heap* heap;
};

// Opens the map file in `mapFolder` (empty: current directory) at its DC
// section and allocates the work picture, cleared to zero. Null on failure,
// with nothing left open or allocated.
[[nodiscard]] PreviewContext* createPreviewContext(Heap& heap, const std::string& mapFolder,
                                                   DvSystem system, AspectFlag aspect);
ConvStatus fillPreviewGeometry(DvSystem system, AspectFlag aspect, int32_t rowOrderValue,
                               PreviewContext* context);
ConvStatus readDcMapValue(FileHandle mapFile, int32_t* value);
// Places N x 6 payload bytes (the caller guarantees that many are readable).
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
// Reports the first failing write (header or row), and a failing close.
[[nodiscard]] ConvStatus writePreviewPicture(PreviewContext& context, const char* destinationPath);

}  // namespace zeb
