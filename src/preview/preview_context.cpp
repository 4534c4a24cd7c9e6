// The preview context: the map file positioned at its DC section, and the
// 72 x 92 x 4-byte work picture into which every DC byte of a DcFile is
// placed at the offset the map gives for it.
#include <cstdio>
#include <cstring>

#include "preview/preview.h"

namespace zeb {

namespace {

// Where the DC section starts: directly after the block section, which holds
// six 4-byte positions for each of the 1350 or 1620 macroblocks.
constexpr int32_t kDcSection525 = 32400;
constexpr int32_t kDcSection625 = 38880;

constexpr int32_t kMacroblocks525 = 1350;
constexpr int32_t kMacroblocks625 = 1620;
constexpr int32_t kBlocksPerMacroblock = 6;
// Blocks 0..3 of a macroblock are luma, 4 and 5 are Cr and Cb.
constexpr int32_t kLumaBlocks = 4;

}  // namespace

PreviewContext* createPreviewContext(Heap& heap, const std::string& mapFolder, DvSystem system,
                                     AspectFlag aspect) {
    const char* mapName = nullptr;
    int32_t dcSection = 0;
    if (system == kSystem525) {
        mapName = "DV_NTSC.map";
        dcSection = kDcSection525;
    } else if (system == kSystem625) {
        mapName = "DV_PAL.map";
        dcSection = kDcSection625;
    } else {
        return nullptr;
    }

    const std::string path = mapFilePath(mapFolder, mapName);
    FileHandle mapFile = openFile(path.c_str(), 0);
    if (mapFile == nullptr) {
        return nullptr;
    }
    (void)seekFile(mapFile, dcSection, SEEK_SET);  // a short map shows at the first read

    PreviewContext* context = allocArray<PreviewContext>(heap, 1);
    uint8_t* picture = nullptr;
    if (context != nullptr) {
        picture = static_cast<uint8_t*>(allocBlock(heap, kPreviewPictureBytes));
    }
    if (picture == nullptr) {
        freeBlock(heap, context);
        (void)closeFile(mapFile);
        return nullptr;
    }

    // Only part of the picture is ever placed (90 of 92 columns, and 60 of
    // 72 rows for 525 lines); the rest must not carry old heap contents.
    std::memset(picture, 0, kPreviewPictureBytes);
    std::memset(static_cast<void*>(context), 0, sizeof(PreviewContext));
    context->picture = picture;
    context->pictureBytes = kPreviewPictureBytes;
    context->pictureRows = kPreviewRows;
    context->pictureColumns = kPreviewColumns;
    context->pixelBytes = kPreviewPixelBytes;
    context->ownsPicture = 1;
    context->previewMapFile = mapFile;
    context->heap = &heap;
    (void)fillPreviewGeometry(system, aspect, 0, context);
    return context;
}

ConvStatus fillPreviewGeometry(DvSystem system, AspectFlag aspect, int32_t rowOrderValue,
                               PreviewContext* context) {
    if (context == nullptr) {
        return StatusFailed;
    }
    PictureGeometry& geometry = context->geometry;
    const bool is525 = system == kSystem525;
    geometry.system = system;
    geometry.aspect = aspect;
    geometry.rowOrder = rowOrderValue;
    geometry.sequenceCount = is525 ? 10 : 12;
    geometry.blocksPerMacroblock = kBlocksPerMacroblock;
    static constexpr int32_t kAreaWords[kBlocksPerMacroblock] = {7, 7, 7, 7, 5, 5};
    for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
        geometry.blockAreaWords[b] = kAreaWords[b];
    }
    // One preview pixel per 8x8 block of the 720 x 480 or 720 x 576 picture,
    // shown 4:3 with square pixels.
    geometry.codedWidth = 90;
    geometry.codedHeight = is525 ? 60 : 72;
    geometry.outputWidth = is525 ? 80 : 96;
    geometry.outputHeight = geometry.codedHeight;
    context->blockWriter = nullptr;
    context->finisher = is525 ? fillPreviewChroma411 : fillPreviewChroma420;
    return StatusOk;
}

ConvStatus readDcMapValue(FileHandle mapFile, int32_t* value) {
    if (mapFile == nullptr) {
        return StatusFailed;
    }
    uint8_t bytes[4] = {0, 0, 0, 0};
    uint32_t count = sizeof bytes;
    const ConvStatus status = readFile(mapFile, bytes, &count);
    if (status != StatusOk) {
        return status;
    }
    const uint32_t word = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                          (static_cast<uint32_t>(bytes[2]) << 16) |
                          (static_cast<uint32_t>(bytes[3]) << 24);
    if (value != nullptr) {
        *value = static_cast<int32_t>(word);
    }
    return StatusOk;
}

ConvStatus placeDcValues(PreviewContext& context, const uint8_t* payload) {
    if (payload == nullptr || context.picture == nullptr) {
        return StatusFailed;
    }
    const int32_t macroblocks =
        context.geometry.system == kSystem525 ? kMacroblocks525 : kMacroblocks625;
    // The picture that was allocated bounds every offset, whatever the record says.
    const int32_t limit =
        context.pictureBytes < kPreviewPictureBytes ? context.pictureBytes : kPreviewPictureBytes;
    const uint8_t* next = payload;
    for (int32_t m = 0; m < macroblocks; ++m) {
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            int32_t offset = -1;
            const ConvStatus status = readDcMapValue(context.previewMapFile, &offset);
            if (status != StatusOk) {
                return status;
            }
            if (offset < 0 || offset >= limit) {
                return StatusFailed;
            }
            // Luma DCs are stored as level - 128; the picture holds Y unsigned.
            // Chroma stays signed, 0 meaning no colour.
            uint8_t sample = *next++;
            if (b < kLumaBlocks) {
                sample = static_cast<uint8_t>(sample + 128);
            }
            context.picture[offset] = sample;
        }
    }
    if (context.finisher != nullptr) {
        (void)context.finisher(context.picture);  // both fills always succeed
    }
    return StatusOk;
}

void releasePreviewContext(PreviewContext*& context) {
    if (context == nullptr) {
        return;
    }
    (void)closeFile(context->previewMapFile);  // read only: nothing is lost
    context->previewMapFile = nullptr;
    Heap& heap = *context->heap;
    if (context->ownsPicture == 1) {
        freeBlock(heap, context->picture);
    }
    freeBlock(heap, context);
}

}  // namespace zeb
