#include "output/deinterlace.h"

#include <cstdint>

#include "format/geometry.h"

namespace zeb {

namespace {

bool usablePlane(const RowPlane* plane) {
    return plane != nullptr && plane->rowTable != nullptr;
}

// Narrows height and width to what every plane given actually holds, so
// that no row or column outside the planes is touched whatever the caller
// passes. Returns false when nothing is left to work on.
bool fitToPlanes(const RowPlane* const* planes, int32_t count, int32_t& height, int32_t& width) {
    for (int32_t i = 0; i < count; ++i) {
        if (!usablePlane(planes[i])) {
            return false;
        }
        height = height < planes[i]->rowCount ? height : planes[i]->rowCount;
        width = width < planes[i]->rowBytes ? width : planes[i]->rowBytes;
    }
    return height > 0 && width > 0;
}

// Mean of two signed chroma samples, truncated toward zero (-3 and 0 give
// -1), as the signed samples of the planes require.
uint8_t chromaMean(uint8_t a, uint8_t b) {
    const int32_t sum = static_cast<int8_t>(a) + static_cast<int8_t>(b);
    return static_cast<uint8_t>(static_cast<int8_t>(sum / 2));
}

// Rounded mean of two signed chroma samples: (a + b + 1) / 2 with the
// division truncating toward zero (-1 and -1 give 0, -2 and -2 give -1).
uint8_t chromaRoundedMean(uint8_t a, uint8_t b) {
    const int32_t sum = static_cast<int8_t>(a) + static_cast<int8_t>(b) + 1;
    return static_cast<uint8_t>(static_cast<int8_t>(sum / 2));
}

bool isTargetRow(int32_t row, int32_t height, int32_t rebuiltParity) {
    return row >= 1 && row <= height - 2 && row % 2 == rebuiltParity;
}

// A pixel combs when it stands out from both vertical neighbours in the
// same direction by at least 2. Samples are compared as unsigned bytes,
// chroma included: a stored -1 counts as 255.
bool combs(const RowPlane& plane, int32_t row, int32_t x) {
    const int32_t above = plane.rowTable[row - 1][x];
    const int32_t here = plane.rowTable[row][x];
    const int32_t below = plane.rowTable[row + 1][x];
    const int32_t up = above - here;
    const int32_t down = below - here;
    return (up >= 2 && down >= 2) || (up <= -2 && down <= -2);
}

bool hasComb(const RowPlane& mask, int32_t row, int32_t height, int32_t x) {
    // Rows outside the picture carry no marks.
    return row >= 0 && row < height && (mask.rowTable[row][x] & kMarkComb) != 0;
}

}  // namespace

void averageLines(PlaneSet& planes, int32_t height, int32_t width, VectorLevel level) {
    if (!averageLinesVector(planes, height, width, level)) {
        averageLinesScalar(planes, height, width);
    }
}

void averageLinesScalar(PlaneSet& planes, int32_t height, int32_t width) {
    const RowPlane* all[3] = {planes.luma, planes.cb, planes.cr};
    if (!fitToPlanes(all, 3, height, width) || height < 2) {
        return;
    }
    uint8_t** y = planes.luma->rowTable;
    uint8_t** cb = planes.cb->rowTable;
    uint8_t** cr = planes.cr->rowTable;
    // The top row pairs row 1 with an all-zero row above the picture, so it
    // comes out at half level.
    for (int32_t x = 0; x < width; ++x) {
        y[0][x] = static_cast<uint8_t>(y[1][x] >> 1);
        cb[0][x] = chromaMean(cb[1][x], 0);
        cr[0][x] = chromaMean(cr[1][x], 0);
    }
    if (height <= 3) {
        return;
    }
    // Every other even row from the odd rows around it; odd rows are only
    // read, so the order does not matter.
    const int32_t pairs = (height - 2) / 2;
    for (int32_t k = 0; k < pairs; ++k) {
        const int32_t r = 2 * k + 1;
        for (int32_t x = 0; x < width; ++x) {
            y[r + 1][x] = static_cast<uint8_t>((y[r][x] + y[r + 2][x]) >> 1);
            cb[r + 1][x] = chromaMean(cb[r][x], cb[r + 2][x]);
            cr[r + 1][x] = chromaMean(cr[r][x], cr[r + 2][x]);
        }
    }
}

void detectCombing(const PlaneSet& planes, RowPlane& motionMask, int32_t height, int32_t width,
                   int32_t rebuiltParity) {
    const RowPlane* all[4] = {planes.luma, planes.cb, planes.cr, &motionMask};
    if (!fitToPlanes(all, 4, height, width)) {
        return;
    }
    const RowPlane* samples[3] = {planes.luma, planes.cb, planes.cr};
    for (int32_t i = 0; i < height; ++i) {
        uint8_t* marks = motionMask.rowTable[i];
        for (int32_t x = 0; x < width; ++x) {
            marks[x] = 0;
        }
        if (!isTargetRow(i, height, rebuiltParity)) {
            continue;
        }
        for (int32_t x = 1; x <= width - 2; ++x) {
            for (const RowPlane* plane : samples) {
                if (combs(*plane, i, x)) {
                    marks[x] |= kMarkComb;
                }
            }
        }
    }
}

void confirmRuns(RowPlane& motionMask, int32_t row, int32_t height, int32_t width) {
    const RowPlane* all[1] = {&motionMask};
    if (!fitToPlanes(all, 1, height, width) || row < 0 || row >= height) {
        return;
    }
    uint8_t* marks = motionMask.rowTable[row];
    // A run of combing pixels [start, end) is rebuilt when it is at least two
    // pixels long and combing shows in the same field two rows above or below
    // somewhere along it; the run's first pixel carries kMarkConfirmed.
    auto closeRun = [&](int32_t start, int32_t end) {
        if ((marks[start] & kMarkConfirmed) != 0 && end - start >= 2) {
            for (int32_t x = start; x < end; ++x) {
                marks[x] |= kMarkInterpolate;
            }
        }
    };
    bool open = false;
    int32_t start = 0;
    for (int32_t x = 1; x <= width - 2; ++x) {
        const bool comb = (marks[x] & kMarkComb) != 0;
        if (!open) {
            if (!comb) {
                continue;
            }
            open = true;
            start = x;
        }
        if (!comb) {
            closeRun(start, x);
            open = false;
        } else if (hasComb(motionMask, row - 2, height, x) ||
                   hasComb(motionMask, row + 2, height, x)) {
            marks[start] |= kMarkConfirmed;
        }
    }
    if (open) {
        closeRun(start, width - 1);
    }
}

void interpolateMarked(PlaneSet& planes, const RowPlane& motionMask, int32_t row, int32_t width) {
    const RowPlane* all[4] = {planes.luma, planes.cb, planes.cr, &motionMask};
    int32_t height = INT32_MAX;
    if (!fitToPlanes(all, 4, height, width) || row < 1 || row > height - 2) {
        return;
    }
    const uint8_t* marks = motionMask.rowTable[row];
    uint8_t** y = planes.luma->rowTable;
    uint8_t** cb = planes.cb->rowTable;
    uint8_t** cr = planes.cr->rowTable;
    for (int32_t x = 1; x <= width - 2; ++x) {
        if ((marks[x] & kMarkInterpolate) == 0) {
            continue;
        }
        y[row][x] = static_cast<uint8_t>((y[row - 1][x] + y[row + 1][x] + 1) >> 1);
        cb[row][x] = chromaRoundedMean(cb[row - 1][x], cb[row + 1][x]);
        cr[row][x] = chromaRoundedMean(cr[row - 1][x], cr[row + 1][x]);
    }
}

void deinterlaceAdaptive(Heap& heap, PlaneSet& planes, int32_t mode, int32_t height, int32_t width,
                         VectorLevel level) {
    if (mode != 2 && mode != 3) {
        return;
    }
    if (!deinterlaceAdaptiveVector(heap, planes, mode, height, width, level)) {
        deinterlaceAdaptiveScalar(heap, planes, mode, height, width);
    }
}

void deinterlaceAdaptiveScalar(Heap& heap, PlaneSet& planes, int32_t mode, int32_t height,
                               int32_t width) {
    if (mode != 2 && mode != 3) {
        return;
    }
    const int32_t rebuiltParity = mode == 2 ? 0 : 1;
    ConvStatus status = StatusOk;
    RowPlane* motionMask = createRowPlane(heap, kPlaneRowBytes, kPlaneRows, &status);
    if (motionMask == nullptr) {
        // Without memory for the marks the picture is written as decoded.
        return;
    }
    const RowPlane* all[4] = {planes.luma, planes.cb, planes.cr, motionMask};
    if (fitToPlanes(all, 4, height, width)) {
        // Every mark is set before the first pixel changes, and the rows an
        // interpolation reads are never targets, so the order of the target
        // rows does not matter.
        detectCombing(planes, *motionMask, height, width, rebuiltParity);
        for (int32_t i = 1; i <= height - 2; ++i) {
            if (isTargetRow(i, height, rebuiltParity)) {
                confirmRuns(*motionMask, i, height, width);
                interpolateMarked(planes, *motionMask, i, width);
            }
        }
    }
    destroyRowPlane(heap, motionMask);
}

}  // namespace zeb
