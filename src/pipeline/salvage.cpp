#include "pipeline/salvage.h"

#include <cstring>

#include "pipeline/decoder_context.h"
#include "pipeline/drivers.h"
#include "pipeline/frame_decoder.h"

namespace zeb {
namespace {

constexpr int32_t kStride = kPlaneRowBytes;
constexpr int32_t kRightColumn = 704;  // 525 lines: the 16 x 16 macroblocks' column
constexpr int32_t kCell = 8;           // macroblock areas are made of 8 x 8 cells
constexpr int32_t kCellColumns = kPlaneRowBytes / kCell;
constexpr int32_t kCellRows = kPlaneRows / kCell;

// Copies (or fills) `rows` x `columns` bytes at `position` of one plane.
void fillArea(RowPlane* plane, const RowPlane* from, int32_t position, int32_t rows,
              int32_t columns, uint8_t value) {
    // A position is a byte offset into a plane: 8 * kStride + 32 means row 8, column 32. The same
    // offset serves source and target, as both planes share one layout.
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

using Area = MacroblockArea;

Area areaOf(const BlockMap& map, int32_t m) {
    return macroblockAreaOf(map, m);
}

// A copy of every row of three planes, made once per line system.
bool copyPlanes(Heap& heap, const PlaneSet& source, PlaneSet& copy) {
    RowPlane** places[3] = {&copy.luma, &copy.cb, &copy.cr};
    const RowPlane* sources[3] = {source.luma, source.cb, source.cr};
    for (int32_t p = 0; p < 3; ++p) {
        // Planes are allocated on the first copy and reused afterwards. If an allocation fails,
        // the planes made so far stay in `copy` for the caller to release.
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

// One plane's samples as numbers: Y unsigned, Cb and Cr signed.
int32_t sampleAt(const RowPlane* plane, bool chroma, int32_t r, int32_t c) {
    const uint8_t v = plane->rowTable[r][c];
    return chroma ? static_cast<int8_t>(v) : v;
}

// Fills one area of one plane from the good samples just outside it.
void fillAreaFromEdges(RowPlane* plane, bool chroma, const Area& a, const bool edges[4]) {
    const int32_t top = a.row - 1;
    const int32_t bottom = a.row + a.rows;
    const int32_t left = a.column - 1;
    const int32_t right = a.column + a.columns;
    for (int32_t r = a.row; r < bottom; ++r) {
        for (int32_t c = a.column; c < right; ++c) {
            // Each side weighs 1 / distance (scaled to whole numbers).
            int64_t sum = 0;
            int64_t weights = 0;
            const auto add = [&](int32_t value, int32_t distance) {
                const int32_t w = 3360 / distance;
                sum += static_cast<int64_t>(w) * value;
                weights += w;
            };
            if (edges[0]) {
                add(sampleAt(plane, chroma, top, c), r - top);
            }
            if (edges[1]) {
                add(sampleAt(plane, chroma, bottom, c), bottom - r);
            }
            if (edges[2]) {
                add(sampleAt(plane, chroma, r, left), c - left);
            }
            if (edges[3]) {
                add(sampleAt(plane, chroma, r, right), right - c);
            }
            int64_t value =
                weights > 0 ? (2 * sum + (sum >= 0 ? weights : -weights)) / (2 * weights) : 0;
            value = chroma ? (value < -128  ? -128
                              : value > 127 ? 127
                                            : value)
                           : (value < 0     ? 0
                              : value > 255 ? 255
                                            : value);
            plane->rowTable[r][c] = static_cast<uint8_t>(static_cast<int32_t>(value) & 0xFF);
        }
    }
}

// Decodes the frame in `store` into `planes` when it is undamaged: no block
// lost or flagged, no inconsistent bits. False otherwise, or without memory.
bool decodeUndamaged(Heap& heap, const BlockMap& map, DvSystem system, AspectFlag aspect,
                     const FrameStore* store, PlaneSet& planes) {
    if (store == nullptr) {
        return false;
    }
    FrameDamage damage;
    checkFrameStore(*store, system == kSystem625 ? 12 : 10, &damage);
    if (damage.damaged()) {
        return false;
    }
    DecoderContext* context = nullptr;
    if (createDecoderContext(heap, map, system, aspect, &context) != StatusOk) {
        return false;
    }
    FrameGuard guard{};
    context->guard = &guard;
    bool sound = decodeFrame(*context, store) == StatusOk;
    for (int32_t m = 0; m < map.macroblockCount && sound; ++m) {
        sound = guard.inconsistentBlocks[m] == 0;
    }
    sound = sound && copyPlanes(heap, context->planes, planes);
    destroyDecoderContext(context);
    return sound;
}

}  // namespace

MacroblockArea macroblockAreaOf(const BlockMap& map, int32_t m) {
    // The macroblock's chroma covers it whole, from the corner of its Cr
    // block.
    const int32_t corner = map.blockPositions[m * kMapValuesPerMacroblock + 4];
    const bool wide = map.system == kSystem525 && corner % kStride != kRightColumn;
    return {corner / kStride, corner % kStride, wide ? 8 : 16, wide ? 32 : 16};
}

void concealMacroblocks(PlaneSet& planes, const BlockMap& map, const uint8_t* conceal,
                        const PlaneSet* reference) {
    for (int32_t m = 0; m < map.macroblockCount; ++m) {
        if (conceal[m] == 0) {
            continue;
        }
        const int32_t* positions = map.blockPositions + m * kMapValuesPerMacroblock;
        for (int32_t b = 0; b < 4; ++b) {
            fillArea(planes.luma, reference != nullptr ? reference->luma : nullptr, positions[b], 8,
                     8, 128);
        }
        const Area a = areaOf(map, m);
        const int32_t corner = a.row * kStride + a.column;
        fillArea(planes.cr, reference != nullptr ? reference->cr : nullptr, corner, a.rows,
                 a.columns, 0);
        fillArea(planes.cb, reference != nullptr ? reference->cb : nullptr, corner, a.rows,
                 a.columns, 0);
    }
}

void fillFromNeighbours(PlaneSet& planes, const BlockMap& map, const uint8_t* conceal) {
    // Which 8 x 8 cells hold a picture: those of the map's macroblocks that
    // are not to be concealed. Cells outside the picture hold none.
    static_assert(kPlaneRowBytes % kCell == 0 && kPlaneRows % kCell == 0);
    uint8_t good[kCellRows][kCellColumns] = {};
    int32_t waiting = 0;
    const auto mark = [&](const Area& a, uint8_t value) {
        for (int32_t r = a.row / kCell; r < (a.row + a.rows) / kCell && r < kCellRows; ++r) {
            for (int32_t c = a.column / kCell;
                 c < (a.column + a.columns) / kCell && c < kCellColumns; ++c) {
                good[r][c] = value;
            }
        }
    };
    for (int32_t m = 0; m < map.macroblockCount; ++m) {
        const Area a = areaOf(map, m);
        if (a.row < 0 || a.column < 0 || a.row + a.rows > kPlaneRows ||
            a.column + a.columns > kPlaneRowBytes) {
            continue;  // a checked map never gives such a place
        }
        mark(a, conceal[m] == 0 ? 1 : 0);
        waiting += conceal[m] != 0 ? 1 : 0;
    }
    // The cell at (r, c) in picture pixels holds a picture.
    const auto holds = [&](int32_t row, int32_t column) {
        return row >= 0 && column >= 0 && row < kPlaneRows && column < kPlaneRowBytes &&
               good[row / kCell][column / kCell] != 0;
    };
    uint8_t done[kMaxMapMacroblocks] = {};
    // Round by round: the areas with a picture on some side are filled, and
    // serve the areas next to them in the next round.
    while (waiting > 0) {
        int32_t filled = 0;
        uint8_t fillNow[kMaxMapMacroblocks] = {};
        bool edgesOf[kMaxMapMacroblocks][4] = {};
        for (int32_t m = 0; m < map.macroblockCount; ++m) {
            if (conceal[m] == 0 || done[m] != 0) {
                continue;
            }
            const Area a = areaOf(map, m);
            bool* edges = edgesOf[m];
            edges[0] = holds(a.row - 1, a.column);
            edges[1] = holds(a.row + a.rows, a.column);
            edges[2] = holds(a.row, a.column - 1);
            edges[3] = holds(a.row, a.column + a.columns);
            fillNow[m] = edges[0] || edges[1] || edges[2] || edges[3] ? 1 : 0;
        }
        for (int32_t m = 0; m < map.macroblockCount; ++m) {
            if (fillNow[m] == 0) {
                continue;
            }
            const Area a = areaOf(map, m);
            fillAreaFromEdges(planes.luma, false, a, edgesOf[m]);
            fillAreaFromEdges(planes.cb, true, a, edgesOf[m]);
            fillAreaFromEdges(planes.cr, true, a, edgesOf[m]);
            done[m] = 1;
            ++filled;
        }
        for (int32_t m = 0; m < map.macroblockCount; ++m) {
            if (fillNow[m] != 0) {
                mark(areaOf(map, m), 1);
            }
        }
        waiting -= filled;
        if (filled == 0) {
            break;
        }
    }
    if (waiting > 0) {
        uint8_t rest[kMaxMapMacroblocks] = {};
        for (int32_t m = 0; m < map.macroblockCount; ++m) {
            rest[m] = conceal[m] != 0 && done[m] == 0 ? 1 : 0;
        }
        concealMacroblocks(planes, map, rest, nullptr);
    }
}

// The planes came from the converter's heap, so the converter must outlive the salvager.
FrameSalvager::~FrameSalvager() {
    for (PlaneSet& planes : references_) {
        releasePlanes(converter_.heap, planes);
    }
}

void FrameSalvager::afterDecode(DecoderContext& context, FrameDamage& damage,
                                const FrameStore* previous, const FrameStore* next) {
    PlaneSet& kept = reference(context.geometry.system);
    const BlockMap& map = *context.map;
    const bool guarded = context.guard != nullptr;
    int32_t concealCount = 0;
    for (int32_t m = 0; m < map.macroblockCount; ++m) {
        const auto state = static_cast<BlockState>(damage.macroblockState[m]);
        uint8_t decode = 0;
        bool conceal = false;
        if (guarded) {
            damage.inconsistentBlocks += guard_.inconsistentBlocks[m];
            decode = guard_.inconsistentBlocks[m] != 0 ? kMacroblockInconsistent : 0;
            conceal = blockUnusable(state) || guard_.unusable[m] != 0;
        }
        concealed_[m] = conceal ? 1 : 0;
        concealCount += conceal ? 1 : 0;
        damage.macroblockDecode[m] =
            static_cast<uint8_t>(decode | (conceal ? kMacroblockConcealed : 0));
    }
    if (!damage.damaged()) {
        if (!copyPlanes(converter_.heap, context.planes, kept)) {
            releasePlanes(converter_.heap, kept);  // no reference rather than half of one
        }
        return;
    }
    if (concealment_ == Concealment::None || concealCount == 0) {
        return;
    }
    damage.concealedMacroblocks = concealCount;
    // An undamaged frame before it: the one just before, else the last one
    // seen; only then the one just after. (The frames before come first so
    // that a stream converted frame by frame, which sees no frame after,
    // conceals as one converted with its neighbours at hand.)
    PlaneSet around{};
    const PlaneSet* from = nullptr;
    damage.concealedFrom = ConcealedFrom::Around;
    if (decodeUndamaged(converter_.heap, map, context.geometry.system, context.geometry.aspect,
                        previous, around)) {
        from = &around;
        damage.concealedFrom = ConcealedFrom::PreviousFrame;
    } else if (kept.luma != nullptr) {
        from = &kept;
        damage.concealedFrom = ConcealedFrom::LastUndamaged;
    } else if (decodeUndamaged(converter_.heap, map, context.geometry.system,
                               context.geometry.aspect, next, around)) {
        from = &around;
        damage.concealedFrom = ConcealedFrom::NextFrame;
    }
    if (from != nullptr) {
        concealMacroblocks(context.planes, map, concealed_, from);
    } else {
        fillFromNeighbours(context.planes, map, concealed_);
    }
    releasePlanes(converter_.heap, around);
    context.lostMacroblocks = concealed_;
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
    // The frames around it: sources of concealment, and for the high path's
    // de-interlacing.
    FilledStore around[2];
    const uint8_t* aroundBytes[2] = {neighbours.previous, neighbours.next};
    const size_t aroundSizes[2] = {neighbours.previousSize, neighbours.nextSize};
    for (int32_t k = 0; k < 2 && status == StatusOk; ++k) {
        if (aroundBytes[k] == nullptr) {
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
        const int32_t sequences = system == kSystem625 ? 12 : 10;
        checkFrameStore(*store, sequences, &found);
        // Every frame goes through the guard: one without a damaged block
        // may still hold inconsistent bits, and is decoded exactly otherwise.
        FrameGuard* guard = concealment_ == Concealment::Full ? &guard_ : nullptr;
        if (guard != nullptr) {
            const int32_t macroblocks = sequences * kMacroblocksPerSequence;
            for (int32_t m = 0; m < macroblocks; ++m) {
                guard->damaged[m] =
                    blockDamaged(static_cast<BlockState>(found.macroblockState[m])) ? 1 : 0;
            }
            std::memset(guard->inconsistentBlocks, 0, sizeof(guard->inconsistentBlocks));
            std::memset(guard->unusable, 0, sizeof(guard->unusable));
        }
        const FrameStore* previous = around[0].store;
        const FrameStore* next = around[1].store;
        const bool high = converter_.settings.quality == OutputQuality::High;
        status = convertFrameStore(
            converter_, store, total, mode, sink,
            [&](DecoderContext& context) { afterDecode(context, found, previous, next); },
            high ? around[0] : FilledStore{}, high ? around[1] : FilledStore{}, guard);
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
    // Reporting success keeps the conversion from stopping early on account of the sink.
    ConvStatus begin(int32_t, int32_t) override { return StatusOk; }
    ConvStatus rows(int32_t, const uint8_t*, int32_t, int32_t) override { return StatusOk; }
    ConvStatus end(bool) override { return StatusOk; }
};

}  // namespace

ConvStatus FrameSalvager::remember(DvSystem system, const uint8_t* bytes, size_t size) {
    DiscardSink sink;
    // The reference is stored as a side effect of afterDecode. A damaged frame still converts, but
    // leaves the earlier reference in place.
    return convert(system, bytes, size, 0, sink, nullptr);
}

}  // namespace zeb
