#include "pipeline/high_decoder.h"

#include <initializer_list>
#include <string>

#include "output/high_deinterlace.h"
#include "output/high_output.h"
#include "output/high_temporal.h"
#include "pipeline/frame_decoder.h"

namespace zeb {
namespace {

constexpr int32_t kStride = kPlaneRowBytes;
constexpr int32_t kRightColumn = 704;  // 525 lines: the 16 x 16 macroblocks' column

bool holds(const RowPlane* plane, int32_t row, int32_t column) {
    return plane != nullptr && row >= 0 && row < plane->rowCount && column >= 0 &&
           column < plane->rowBytes;
}

}  // namespace

void takeConcealedMacroblocks(const DecoderContext& context, HighPlanes& planes) {
    if (context.lostMacroblocks == nullptr || context.map == nullptr ||
        planes.luma.samples == nullptr) {
        return;
    }
    const BlockMap& map = *context.map;
    const PlaneSet& from = context.planes;
    const bool pal = planes.system == kSystem625;
    for (int32_t m = 0; m < map.macroblockCount; ++m) {
        if (context.lostMacroblocks[m] == 0) {
            continue;
        }
        const int32_t* positions = map.blockPositions + m * kMapValuesPerMacroblock;
        for (int32_t b = 0; b < 4; ++b) {
            const int32_t row0 = positions[b] / kStride;
            const int32_t column0 = positions[b] % kStride;
            for (int32_t r = row0; r < row0 + 8 && r < planes.luma.height; ++r) {
                for (int32_t c = column0; c < column0 + 8 && c < planes.luma.width; ++c) {
                    if (holds(from.luma, r, c)) {
                        planes.luma.row(r)[c] = from.luma->rowTable[r][c];
                    }
                }
            }
        }
        // The macroblock's chroma covers its whole area: 32 x 8 or 16 x 16
        // picture pixels; the coded samples are every fourth column (525)
        // or every second column of every second row (625).
        const int32_t corner = positions[4];
        const bool wide = !pal && corner % kStride != kRightColumn;
        const int32_t rows = wide ? 8 : 16;
        const int32_t columns = wide ? 32 : 16;
        const int32_t row0 = corner / kStride;
        const int32_t column0 = corner % kStride;
        const int32_t rowStep = pal ? 2 : 1;
        const int32_t columnStep = pal ? 2 : 4;
        for (const bool cr : {false, true}) {
            const RowPlane* source = cr ? from.cr : from.cb;
            FloatPlane& target = cr ? planes.cr : planes.cb;
            for (int32_t r = row0; r < row0 + rows; r += rowStep) {
                for (int32_t c = column0; c < column0 + columns; c += columnStep) {
                    const int32_t tr = r / rowStep;
                    const int32_t tc = c / columnStep;
                    if (holds(source, r, c) && tr < target.height && tc < target.width) {
                        target.row(tr)[tc] = static_cast<int8_t>(source->rowTable[r][c]);
                    }
                }
            }
        }
    }
}

ConvStatus decodeFrameHigh(DecoderContext& context, const FrameStore* store, HighPlanes& planes) {
    if (store == nullptr || planes.system != context.geometry.system) {
        return StatusFailed;
    }
    buildDifBlockTable(context.geometry.sequenceCount, store, context.difBlockTable);
    return decodeEachSegment(context, [&](const int32_t* positions, const ColumnBlock* blocks) {
        return placeSegmentHigh(positions, planes, context.geometry.blocksPerMacroblock, blocks,
                                context.vectorLevel);
    });
}

ConvStatus convertHigh(DecoderContext& context, const FrameStore* store, const HighOptions& options,
                       int32_t mode, PictureSink& sink, HighLayout* layout,
                       const NeighbourStores& neighbours, SitingChoice* sitingOut,
                       HighTapCache* taps) {
    if (context.heap == nullptr) {
        return StatusFailed;
    }
    Heap& heap = *context.heap;
    HighPlanes planes;
    ConvStatus status = createHighPlanes(heap, context.geometry.system, &planes);
    if (status != StatusOk) {
        return status;
    }
    // As on the exact path, a segment loop that stops early is not
    // reported: the picture is written from whatever was decoded.
    (void)decodeFrameHigh(context, store, planes);
    takeConcealedMacroblocks(context, planes);
    // The neighbours matter where they are averaged in, and where the woven
    // field may be kept.
    HighPlanes around[2];
    HighNeighbours fields;
    if (mode == 2 || mode == 3 || options.averageFramesAround) {
        const FrameStore* stores[2] = {neighbours.previous, neighbours.next};
        for (int32_t k = 0; k < 2; ++k) {
            if (stores[k] == nullptr ||
                createHighPlanes(heap, context.geometry.system, &around[k]) != StatusOk) {
                continue;
            }
            // The guard holds this frame's damage, not theirs.
            FrameGuard* guard = context.guard;
            context.guard = nullptr;
            (void)decodeFrameHigh(context, stores[k], around[k]);
            context.guard = guard;
            (k == 0 ? fields.previous : fields.next) = &around[k];
        }
    }
    HighOptions used = options;
    SitingChoice choice;
    if (options.findSiting) {
        SitingEvidence evidence;
        for (const HighPlanes* frame :
             {static_cast<const HighPlanes*>(&planes), fields.previous, fields.next}) {
            // Work planes that cannot be had leave a frame out, and the
            // fallback below stands where none is measured.
            if (frame != nullptr) {
                (void)gatherSitingEvidence(heap, *frame, evidence, context.vectorLevel);
            }
        }
        choice = chooseSiting(evidence);
        if (!choice.decided) {
            choice.siting = options.siting;
        }
        used.siting = choice.siting;
    } else {
        choice.siting = options.siting;
        choice.decided = true;
        choice.confidence = 1.0;
        choice.reason = std::string(sitingName(options.siting)) + ": as asked";
    }
    if (sitingOut != nullptr) {
        *sitingOut = choice;
    }
    // One motion of the fields to the neighbours for the averaging and the
    // missing field, found before the averaging changes the frame; without
    // its buffers each finds its own.
    FieldMotion motion;
    const bool rebuildsField =
        (mode == 2 || mode == 3) && (fields.previous != nullptr || fields.next != nullptr);
    const int32_t parities = options.averageFramesAround ? 3
                             : rebuildsField             ? 1 << (mode == 3 ? 0 : 1)
                                                         : 0;
    const bool haveMotion =
        parities != 0 &&
        findFieldMotion(heap, planes, fields, parities, context.vectorLevel, &motion) == StatusOk;
    if (options.averageFramesAround) {
        // Without its buffers the still stays the frame's own.
        (void)averageFramesAround(heap, planes, fields, nullptr, haveMotion ? &motion : nullptr,
                                  context.vectorLevel);
    }
    (void)deinterlaceHigh(heap, planes, mode, used.siting, fields, context.workers,
                          haveMotion ? &motion : nullptr, context.vectorLevel,
                          evenFieldFirst(store));
    releaseFieldMotion(heap, motion);
    for (HighPlanes& neighbour : around) {
        destroyHighPlanes(heap, neighbour);
    }
    status = writeHighPicture(planes, context.geometry.aspect, used, heap, sink,
                              context.vectorLevel, layout, context.workers, taps);
    destroyHighPlanes(heap, planes);
    return status;
}

}  // namespace zeb
