#include "pipeline/salvage.h"

#include <cstring>

#include "pipeline/decoder_context.h"
#include "pipeline/drivers.h"

namespace zeb {
namespace {

constexpr int32_t kStride = kPlaneRowBytes;
constexpr int32_t kRightColumn = 704;  // 525 lines: the 16 x 16 macroblocks' column

// Copies (or fills) `rows` x `columns` bytes at `position` of one plane.
void fillArea(RowPlane* plane, const RowPlane* from, int32_t position, int32_t rows,
              int32_t columns, uint8_t value) {
    const int32_t row0 = position / kStride;
    const int32_t column0 = position % kStride;
    if (plane == nullptr || row0 + rows > plane->rowCount || column0 + columns > plane->rowBytes) {
        return;  // a checked map never gives such a place
    }
    for (int32_t r = row0; r < row0 + rows; ++r) {
        if (from != nullptr) {
            std::memcpy(plane->rowTable[r] + column0, from->rowTable[r] + column0,
                        static_cast<size_t>(columns));
        } else {
            std::memset(plane->rowTable[r] + column0, value, static_cast<size_t>(columns));
        }
    }
}

// A copy of every row of three planes, made once per line system.
bool copyPlanes(Heap& heap, const PlaneSet& source, PlaneSet& copy) {
    RowPlane** places[3] = {&copy.luma, &copy.cb, &copy.cr};
    const RowPlane* sources[3] = {source.luma, source.cb, source.cr};
    for (int32_t p = 0; p < 3; ++p) {
        if (*places[p] == nullptr) {
            *places[p] = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, nullptr);
            if (*places[p] == nullptr) {
                return false;
            }
        }
        for (int32_t r = 0; r < kPlaneRows; ++r) {
            std::memcpy((*places[p])->rowTable[r], sources[p]->rowTable[r], kPlaneRowBytes);
        }
    }
    return true;
}

void releasePlanes(Heap& heap, PlaneSet& planes) {
    destroyRowPlane(heap, planes.luma);
    destroyRowPlane(heap, planes.cb);
    destroyRowPlane(heap, planes.cr);
}

}  // namespace

void concealMacroblocks(PlaneSet& planes, const BlockMap& map, const FrameDamage& damage,
                        const PlaneSet* reference) {
    for (int32_t m = 0; m < map.macroblockCount; ++m) {
        if (damage.macroblockLost[m] == 0) {
            continue;
        }
        const int32_t* positions = map.blockPositions + m * kMapValuesPerMacroblock;
        for (int32_t b = 0; b < 4; ++b) {
            fillArea(planes.luma, reference != nullptr ? reference->luma : nullptr, positions[b], 8,
                     8, 128);
        }
        // The chroma of the macroblock covers its whole area in the planes:
        // 32 x 8 or 16 x 16 picture pixels.
        const int32_t corner = positions[4];
        const bool wide = map.system == kSystem525 && corner % kStride != kRightColumn;
        const int32_t rows = wide ? 8 : 16;
        const int32_t columns = wide ? 32 : 16;
        fillArea(planes.cr, reference != nullptr ? reference->cr : nullptr, corner, rows, columns,
                 0);
        fillArea(planes.cb, reference != nullptr ? reference->cb : nullptr, corner, rows, columns,
                 0);
    }
}

FrameSalvager::~FrameSalvager() {
    for (PlaneSet& planes : references_) {
        releasePlanes(converter_.heap, planes);
    }
}

void FrameSalvager::afterDecode(DecoderContext& context, const FrameDamage& damage) {
    PlaneSet& kept = reference(context.geometry.system);
    if (damage.blocksLost == 0) {
        if (!copyPlanes(converter_.heap, context.planes, kept)) {
            releasePlanes(converter_.heap, kept);  // no reference rather than half of one
        }
        return;
    }
    concealMacroblocks(context.planes, *context.map, damage,
                       kept.luma != nullptr ? &kept : nullptr);
    context.lostMacroblocks = damage.macroblockLost;
}

ConvStatus FrameSalvager::convert(DvSystem system, const uint8_t* bytes, size_t size, int32_t mode,
                                  PictureSink& sink, FrameDamage* damage,
                                  const NeighbourBytes& neighbours) {
    Heap& heap = converter_.heap;
    ConvStatus status = StatusOk;
    FrameStore* store = allocFrameStore(heap, &status);
    if (store == nullptr) {
        return status;
    }
    int32_t total = 0;
    status = fillFrameStoreFromRawAs(system, bytes, size, store, &total);
    // The neighbours only where the high path can use them.
    FilledStore around[2];
    const uint8_t* aroundBytes[2] = {neighbours.previous, neighbours.next};
    const size_t aroundSizes[2] = {neighbours.previousSize, neighbours.nextSize};
    for (int32_t k = 0; k < 2 && status == StatusOk; ++k) {
        if (aroundBytes[k] == nullptr || converter_.settings.quality != OutputQuality::High) {
            continue;
        }
        around[k].store = allocFrameStore(heap, &status);
        if (around[k].store != nullptr) {
            status = fillFrameStoreFromRawAs(system, aroundBytes[k], aroundSizes[k],
                                             around[k].store, &around[k].total);
        }
    }
    if (status == StatusOk) {
        FrameDamage local;
        FrameDamage& found = damage != nullptr ? *damage : local;
        checkFrameStore(*store, system == kSystem625 ? 12 : 10, &found);
        status = convertFrameStore(
            converter_, store, total, mode, sink,
            [&](DecoderContext& context) { afterDecode(context, found); }, around[0], around[1]);
    }
    freeFrameStore(heap, around[1].store);
    freeFrameStore(heap, around[0].store);
    freeFrameStore(heap, store);
    return status;
}

namespace {

// Takes the rows and keeps nothing: a conversion run only for its planes.
class DiscardSink final : public PictureSink {
  public:
    ConvStatus begin(int32_t, int32_t) override { return StatusOk; }
    ConvStatus rows(int32_t, const uint8_t*, int32_t, int32_t) override { return StatusOk; }
    ConvStatus end(bool) override { return StatusOk; }
};

}  // namespace

ConvStatus FrameSalvager::remember(DvSystem system, const uint8_t* bytes, size_t size) {
    DiscardSink sink;
    return convert(system, bytes, size, 0, sink, nullptr);
}

}  // namespace zeb
