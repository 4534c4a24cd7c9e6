// The frame decoder: every video segment of a frame, in stream order,
// decoded and placed into the context's planes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/status.h"
#include "pipeline/decoder_context.h"

namespace zeb {

// Runs `decodeSegment(difBlocks, positions)` on the five DIF block addresses
// and the 30 map positions of every video segment of the frame, in stream
// order, and stops at its first failure. Refuses (StatusFailed) a context
// whose layout, work buffers, writer or map the decoder cannot use, and a
// table entry that was never filled.
// Whether the segment loop can use the context (its layout, work buffers,
// writer and map).
bool segmentLoopUsable(const DecoderContext& context);

// The segments of the frame, in stream order, whose five DIF block
// addresses are all in the table: the loop stops at the first that is not.
int32_t segmentsInTable(const DecoderContext& context);

// The largest number of video segments of a frame.
constexpr int32_t kMostSegments = kMaxSequences * kSegmentsPerSequence;

// The consecutive segments that one task of the shared segment loop decodes.
constexpr int32_t kSegmentsPerTask = 9;

template <class SegmentDecoder>
ConvStatus forEachSegment(DecoderContext& context, SegmentDecoder decodeSegment) {
    const PictureGeometry& geometry = context.geometry;
    if (geometry.sequenceCount <= 0) {
        return StatusOk;
    }
    if (!segmentLoopUsable(context)) {
        return StatusFailed;
    }
    for (int32_t q = 0; q < geometry.sequenceCount; ++q) {
        for (int32_t s = 0; s < kSegmentsPerSequence; ++s) {
            const int32_t segment = q * kSegmentsPerSequence + s;
            const uint8_t* const* difBlocks =
                context.difBlockTable + segment * kMacroblocksPerSegment;
            for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
                if (difBlocks[k] == nullptr) {
                    return StatusFailed;  // the table was not built for this sequence
                }
            }
            const int32_t* positions = context.map->blockPositions + segment * kBlocksPerSegment;
            const ConvStatus status = decodeSegment(difBlocks, positions);
            if (status != StatusOk) {
                return status;
            }
        }
    }
    return StatusOk;
}

// forEachSegment with the segments shared among the context's workers:
// `decodeSegment(worker, difBlocks, positions)`, no two calls at once on
// one worker. Each segment fills macroblocks of its own, so the planes are
// those of the loop in stream order; the status is the first failure in
// stream order (segments after it may have been placed).
template <class SegmentDecoder>
ConvStatus forEachSegmentShared(DecoderContext& context, SegmentDecoder decodeSegment) {
    if (context.geometry.sequenceCount <= 0) {
        return StatusOk;
    }
    if (!segmentLoopUsable(context)) {
        return StatusFailed;
    }
    const int32_t total = context.geometry.sequenceCount * kSegmentsPerSequence;
    if (total > kMostSegments || context.workers == nullptr) {
        return StatusFailed;
    }
    const int32_t usable = segmentsInTable(context);
    ConvStatus statuses[kMostSegments];
    // A worker takes a run of consecutive segments at a time: their
    // macroblocks lie side by side in the same superblocks, whose rows
    // share cache lines (four 625-line macroblocks to a line), so that
    // workers writing neighbouring macroblocks at once would take the
    // lines from each other at every store.
    auto task = [&](int32_t run, int32_t worker) {
        const int32_t end = std::min(usable, (run + 1) * kSegmentsPerTask);
        for (int32_t segment = run * kSegmentsPerTask; segment < end; ++segment) {
            statuses[segment] =
                decodeSegment(worker, context.difBlockTable + segment * kMacroblocksPerSegment,
                              context.map->blockPositions + segment * kBlocksPerSegment);
        }
    };
    context.workers->run((usable + kSegmentsPerTask - 1) / kSegmentsPerTask, task);
    for (int32_t segment = 0; segment < usable; ++segment) {
        if (statuses[segment] != StatusOk) {
            return statuses[segment];
        }
    }
    return usable < total ? StatusFailed : StatusOk;
}

// The segment work buffers of a context's workers other than the caller's
// (whose are the context's own), from the context's heap.
class WorkerSegmentWork {
  public:
    explicit WorkerSegmentWork(DecoderContext& context);
    WorkerSegmentWork(const WorkerSegmentWork&) = delete;
    WorkerSegmentWork& operator=(const WorkerSegmentWork&) = delete;
    ~WorkerSegmentWork();
    // False when the buffers could not be had: the caller's thread then
    // decodes alone.
    bool ready() const { return ready_; }
    SegmentWork of(int32_t worker) const;

  private:
    DecoderContext& context_;
    BlockBitState* states_ = nullptr;
    MacroblockCoefficients* coefficients_ = nullptr;
    bool ready_ = false;
};

// Decodes every segment of the frame whose DIF block table the context
// holds (through its guard where it has one) on the context's workers where
// it has them and their buffers, else on the caller's thread, and hands the
// segment's blocks to place(positions, blocks), whose first failure it
// returns.
template <class Place>
ConvStatus decodeEachSegment(DecoderContext& context, Place place) {
    const auto segmentOf = [&](const uint8_t* const* difBlocks) {
        return static_cast<int32_t>((difBlocks - context.difBlockTable) / kMacroblocksPerSegment);
    };
    WorkerSegmentWork shared(context);
    if (shared.ready()) {
        return forEachSegmentShared(context, [&](int32_t worker, const uint8_t* const* difBlocks,
                                                 const int32_t* positions) {
            ColumnBlock blocks[kBlocksPerSegment];
            SegmentWork work = shared.of(worker);
            // The guard writes only the slots of its own segment.
            decodeSegmentOf(context, segmentOf(difBlocks), difBlocks, work, blocks);
            return place(positions, blocks);
        });
    }
    SegmentWork work{context.segmentBlockState, context.segmentCoefficients};
    ColumnBlock blocks[kBlocksPerSegment];
    return forEachSegment(context, [&](const uint8_t* const* difBlocks, const int32_t* positions) {
        decodeSegmentOf(context, segmentOf(difBlocks), difBlocks, work, blocks);
        return place(positions, blocks);
    });
}

// Decodes and places every segment and returns the first placement failure,
// leaving the later segments undecoded.
[[nodiscard]] ConvStatus decodeSegments(DecoderContext& context);

// Runs the context's finisher on its decoded planes (the 525-line one on
// the context's workers where it has several).
void finishFrame(DecoderContext& context);

// Builds the DIF block table of `store` and decodes the frame into the
// context's planes; runs the finisher when the segment loop succeeded.
// StatusFailed without a frame store.
ConvStatus decodeFrame(DecoderContext& context, const FrameStore* store);

}  // namespace zeb
