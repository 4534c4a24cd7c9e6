#include "pipeline/frame_decoder.h"

#include <algorithm>
#include <initializer_list>

#include "reconstruct/placement.h"
#include "reconstruct/row_plane.h"

namespace zeb {

bool segmentLoopUsable(const DecoderContext& context) {
    const PictureGeometry& geometry = context.geometry;
    return segmentLayoutSound(geometry) && context.segmentBlockState != nullptr &&
           context.segmentCoefficients != nullptr && context.blockWriter != nullptr &&
           context.map != nullptr &&
           context.map->macroblockCount >= geometry.sequenceCount * kMacroblocksPerSequence;
}

int32_t segmentsInTable(const DecoderContext& context) {
    const int32_t total = context.geometry.sequenceCount * kSegmentsPerSequence;
    for (int32_t segment = 0; segment < total; ++segment) {
        for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
            if (context.difBlockTable[segment * kMacroblocksPerSegment + k] == nullptr) {
                return segment;
            }
        }
    }
    return total;
}

WorkerSegmentWork::WorkerSegmentWork(DecoderContext& context) : context_(context) {
    const int32_t helpers = context.workers != nullptr ? context.workers->threads() - 1 : 0;
    if (helpers <= 0 || context.heap == nullptr) {
        return;
    }
    states_ = allocArray<BlockBitState>(*context.heap, helpers * kBlocksPerSegment);
    coefficients_ =
        allocArray<MacroblockCoefficients>(*context.heap, helpers * kMacroblocksPerSegment);
    ready_ = states_ != nullptr && coefficients_ != nullptr;
}

WorkerSegmentWork::~WorkerSegmentWork() {
    if (context_.heap != nullptr) {
        freeBlock(*context_.heap, states_);
        freeBlock(*context_.heap, coefficients_);
    }
}

SegmentWork WorkerSegmentWork::of(int32_t worker) const {
    if (worker == 0) {
        return SegmentWork{context_.segmentBlockState, context_.segmentCoefficients};
    }
    return SegmentWork{states_ + (worker - 1) * kBlocksPerSegment,
                       coefficients_ + (worker - 1) * kMacroblocksPerSegment};
}

ConvStatus decodeSegments(DecoderContext& context) {
    return decodeEachSegment(context, [&](const int32_t* positions, const ColumnBlock* blocks) {
        return placeSegment(positions, context.planes, context.geometry.blocksPerMacroblock,
                            context.blockWriter, blocks, context.vectorLevel);
    });
}

namespace {

// Clears the three planes from (row, column) to their ends.
void clearPlanesFrom(PlaneSet& planes, int32_t row, int32_t column) {
    for (RowPlane* plane : {planes.luma, planes.cb, planes.cr}) {
        if (plane != nullptr) {
            clearPlaneRectangle(plane, row, column, plane->rowCount - row,
                                plane->rowBytes - column);
        }
    }
}

// Decodes into planes that were created uncleared. The checked map's Y
// blocks tile the picture exactly once, and the chroma blocks cover their
// macroblocks (the 525-line finisher fills the 4:1:1 columns between the
// samples): a frame whose every segment is placed writes each byte of the
// picture, and only the planes' margins right of and below it are cleared.
// Any other frame (segments missing from the table, a placement that
// fails) is decoded again into cleared planes, so that the picture is the
// one the cleared planes give.
ConvStatus decodeIntoUnclearedPlanes(DecoderContext& context) {
    const PictureGeometry& geometry = context.geometry;
    const bool whole = segmentLoopUsable(context) &&
                       segmentsInTable(context) == geometry.sequenceCount * kSegmentsPerSequence;
    ConvStatus status = whole ? decodeSegments(context) : StatusFailed;
    if (whole && status == StatusOk) {
        clearPlanesFrom(context.planes, 0, geometry.codedWidth);
        clearPlanesFrom(context.planes, geometry.codedHeight, 0);
    } else {
        clearPlanesFrom(context.planes, 0, 0);
        status = decodeSegments(context);
    }
    context.planesCleared = true;
    return status;
}

// The 525-line finisher on the workers: both chroma planes in runs of
// rows, each filled through a view of those rows alone (a row's columns
// are filled from its own samples only, so the rows are independent).
void finishPlanes525Shared(DecoderContext& context) {
    constexpr int32_t kRowsPerTask = 32;
    RowPlane* planes[2] = {context.planes.cr, context.planes.cb};
    int32_t rows = context.geometry.codedHeight;
    for (const RowPlane* plane : planes) {
        if (plane == nullptr || plane->rowTable == nullptr) {
            return;
        }
        rows = std::min(rows, plane->rowCount);
    }
    const int32_t runs = (rows + kRowsPerTask - 1) / kRowsPerTask;
    auto task = [&](int32_t t, int32_t /*worker*/) {
        const RowPlane& plane = *planes[t % 2];
        const int32_t first = (t / 2) * kRowsPerTask;
        RowPlane view = plane;
        view.rowTable = plane.rowTable + first;
        view.rowCount = std::min(kRowsPerTask, rows - first);
        view.totalBytes = view.rowCount * plane.rowBytes;
        (void)interpolateChroma411(&view, context.vectorLevel);
    };
    context.workers->run(2 * runs, task);
}

}  // namespace

void finishFrame(DecoderContext& context) {
    // The finisher's result decides nothing. The 525-line one runs with the
    // context's vector level, on its workers where it has several.
    if (context.finisher == finishPlanes525 && context.workers != nullptr &&
        context.workers->threads() > 1) {
        finishPlanes525Shared(context);
    } else if (context.finisher == finishPlanes525) {
        (void)finishPlanes525At(context.planes, context.vectorLevel);
    } else if (context.finisher != nullptr) {
        (void)context.finisher(&context.planes);
    }
}

ConvStatus decodeFrame(DecoderContext& context, const FrameStore* store) {
    if (store == nullptr) {
        if (!context.planesCleared) {
            clearPlanesFrom(context.planes, 0, 0);
            context.planesCleared = true;
        }
        return StatusFailed;
    }
    buildDifBlockTable(context.geometry.sequenceCount, store, context.difBlockTable);
    ConvStatus status =
        context.planesCleared ? decodeSegments(context) : decodeIntoUnclearedPlanes(context);
    if (status == StatusOk) {
        finishFrame(context);
    }
    return status;
}

}  // namespace zeb
