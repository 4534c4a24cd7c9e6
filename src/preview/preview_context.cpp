// The preview context: the 72 x 92 x 4-byte work picture into which every DC
// byte of a DcFile is placed at the offset the map's DC section gives for it.
#include <cstring>

#include "preview/preview.h"

namespace zeb {

namespace {

// Blocks 0..3 of a macroblock are luma, 4 and 5 are Cr and Cb.
constexpr int32_t kLumaBlocks = 4;

}  // namespace

PreviewContext* createPreviewContext(Heap& heap, const BlockMap& map, DvSystem system,
                                     AspectFlag aspect) {
    if ((system != kSystem525 && system != kSystem625) || map.system != system ||
        map.macroblockCount <= 0) {
        return nullptr;
    }
    PreviewContext* context = allocArray<PreviewContext>(heap, 1);
    uint8_t* picture = nullptr;
    if (context != nullptr) {
        picture = static_cast<uint8_t*>(allocBlock(heap, kPreviewPictureBytes));
    }
    if (picture == nullptr) {
        freeBlock(heap, context);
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
    context->map = &map;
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

ConvStatus placeDcValues(PreviewContext& context, const uint8_t* payload) {
    if (payload == nullptr || context.picture == nullptr || context.map == nullptr) {
        return StatusFailed;
    }
    const int32_t macroblocks = context.map->macroblockCount;
    const int32_t* positions = context.map->dcPositions;
    // The picture that was allocated bounds every offset, whatever the record says.
    const int32_t limit =
        context.pictureBytes < kPreviewPictureBytes ? context.pictureBytes : kPreviewPictureBytes;
    // Luma DCs are stored as level - 128; the picture holds Y unsigned.
    // Chroma stays signed, 0 meaning no colour.
    static_assert(kLumaBlocks == 4 && kBlocksPerMacroblock == 6);
    constexpr uint8_t kBias[kBlocksPerMacroblock] = {128, 128, 128, 128, 0, 0};
    const uint8_t* next = payload;
    for (int32_t m = 0; m < macroblocks; ++m, next += kBlocksPerMacroblock) {
        for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
            const int32_t offset = *positions++;
            if (offset < 0 || offset >= limit) {
                return StatusFailed;
            }
            context.picture[offset] = static_cast<uint8_t>(next[b] + kBias[b]);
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
    Heap& heap = *context->heap;
    if (context->ownsPicture == 1) {
        freeBlock(heap, context->picture);
    }
    freeBlock(heap, context);
}

}  // namespace zeb
