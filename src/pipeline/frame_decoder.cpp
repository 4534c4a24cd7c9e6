#include "pipeline/frame_decoder.h"

#include "reconstruct/placement.h"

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
    WorkerSegmentWork shared(context);
    if (shared.ready()) {
        return forEachSegmentShared(context, [&](int32_t worker, const uint8_t* const* difBlocks,
                                                 const int32_t* positions) {
            ColumnBlock blocks[kBlocksPerSegment];
            SegmentWork work = shared.of(worker);
            // Through the guard of a damaged frame as on one thread; it
            // writes only the slots of its own segment.
            const auto segment =
                static_cast<int32_t>((difBlocks - context.difBlockTable) / kMacroblocksPerSegment);
            decodeSegmentOf(context, segment, difBlocks, work, blocks);
            return placeSegment(positions, context.planes, context.geometry.blocksPerMacroblock,
                                context.blockWriter, blocks, context.vectorLevel);
        });
    }
    SegmentWork work{context.segmentBlockState, context.segmentCoefficients};
    // The segment's blocks, ready for the transform.
    ColumnBlock blocks[kBlocksPerSegment];
    return forEachSegment(context, [&](const uint8_t* const* difBlocks, const int32_t* positions) {
        const auto segment =
            static_cast<int32_t>((difBlocks - context.difBlockTable) / kMacroblocksPerSegment);
        decodeSegmentOf(context, segment, difBlocks, work, blocks);
        return placeSegment(positions, context.planes, context.geometry.blocksPerMacroblock,
                            context.blockWriter, blocks, context.vectorLevel);
    });
}

ConvStatus decodeFrame(DecoderContext& context, const FrameStore* store) {
    if (store == nullptr) {
        return StatusFailed;
    }
    buildDifBlockTable(context.geometry.sequenceCount, store, context.difBlockTable);
    ConvStatus status = decodeSegments(context);
    // The finisher's result decides nothing. The 525-line one runs with the
    // context's vector level.
    if (status == StatusOk && context.finisher == finishPlanes525) {
        (void)finishPlanes525At(context.planes, context.vectorLevel);
    } else if (status == StatusOk && context.finisher != nullptr) {
        (void)context.finisher(&context.planes);
    }
    return status;
}

}  // namespace zeb
