#include "output/band_writer.h"

#include <cstdio>
#include <cstring>

#include "front/bmp_layout.h"
#include "front/file_io.h"
#include "front/memory.h"
#include "output/colour.h"
#include "output/deinterlace.h"

namespace zeb {

namespace {

constexpr int32_t kBytesPerPixel = 3;

bool planeHolds(const RowPlane* plane, int32_t rows, int32_t width) {
    return plane != nullptr && plane->rowTable != nullptr && rows <= plane->rowCount &&
           width <= plane->rowBytes;
}

// The geometry must describe a picture that the planes hold and whose bands
// fit the two band buffers; fillPictureGeometry's four geometries all do.
bool usableGeometry(const PictureGeometry& g, const PlaneSet& planes) {
    if (g.codedHeight <= 0 || g.codedWidth <= 0 || g.outputWidth <= 0 ||
        g.outputHeight != g.codedHeight) {
        return false;
    }
    const int64_t maxBandPixels = BAND_BUFFER_BYTES / (BAND_ROWS * kBytesPerPixel);
    if (g.codedWidth > maxBandPixels || g.outputWidth > maxBandPixels) {
        return false;
    }
    return planeHolds(planes.luma, g.codedHeight, g.codedWidth) &&
           planeHolds(planes.cb, g.codedHeight, g.codedWidth) &&
           planeHolds(planes.cr, g.codedHeight, g.codedWidth);
}

}  // namespace

namespace {

// The writer with either band path: the planes resampled straight by column
// (vector), or each band fetched and resampled pixel by pixel.
ConvStatus writeBandsBy(DecoderContext& context, ResamplerCache& cache, int32_t mode,
                        const char* destinationPath, bool vector) {
    if (context.heap == nullptr) {
        return StatusFailed;
    }
    Heap& heap = *context.heap;
    const PictureGeometry& g = context.geometry;
    if (!usableGeometry(g, context.planes)) {
        return StatusInvalid;
    }

    // De-interlace in place before anything is written; a mask that cannot
    // be allocated leaves the picture as decoded and is not an error.
    if (mode == 2 || mode == 3) {
        deinterlaceAdaptive(heap, context.planes, mode, g.codedHeight, g.codedWidth);
    } else if (mode == 1) {
        averageLines(context.planes, g.codedHeight, g.codedWidth);
    }

    auto* sourceBuffer = static_cast<uint8_t*>(allocBlock(heap, BAND_BUFFER_BYTES));
    if (sourceBuffer == nullptr) {
        return StatusNoMemory;
    }
    auto* outputBuffer = static_cast<uint8_t*>(allocBlock(heap, BAND_BUFFER_BYTES));
    if (outputBuffer == nullptr) {
        freeBlock(heap, sourceBuffer);
        return StatusNoMemory;
    }

    ConvStatus status = StatusOk;
    FileHandle file = openFile(destinationPath, 1, &status);
    if (file == nullptr) {
        freeBlock(heap, outputBuffer);
        freeBlock(heap, sourceBuffer);
        return status;
    }

    const int32_t stride = roundUpProduct(g.outputWidth, kBytesPerPixel, 4);
    if (stride > kBytesPerPixel * g.outputWidth) {
        // The resampler fills only the pixels; the padding at the end of
        // each file row goes out as zeros.
        std::memset(outputBuffer, 0, BAND_BUFFER_BYTES);
    }
    // Each band leaves in one write straight from the band buffer: a stream
    // buffer of stdio's own would only copy the bytes once more.
    (void)std::setvbuf(file, nullptr, _IONBF, 0);
    uint8_t header[kBmpHeaderBytes];
    buildBmpHeaders(g.outputHeight, g.outputWidth, header, nullptr);
    status = writeFile(file, header, kBmpHeaderBytes);
    int64_t position = kBmpHeaderBytes;  // where the next write lands

    BandImage sourceBand{sourceBuffer, BAND_ROWS, g.codedWidth, kBytesPerPixel * g.codedWidth,
                         kBytesPerPixel};
    BandImage outputBand{outputBuffer, BAND_ROWS, g.outputWidth, stride, kBytesPerPixel};
    const float ratio =
        static_cast<float>(static_cast<double>(g.codedWidth) / static_cast<double>(g.outputWidth));

    // Bands of 8 rows, plane rows taken from the bottom of the picture up, so
    // that band b lands on file rows 8b..8b+7 of the bottom-up bitmap. The
    // loop ends at the first step that fails and reports that step.
    // The vector path's view of the resampler's tables, made at the first
    // band, where resampleBand would first ask for them.
    ColumnTaps taps;
    bool tapsPrepared = false;
    int32_t fetched = 0;
    for (int32_t bandRow = 0; status == StatusOk && bandRow < g.outputHeight;
         bandRow += BAND_ROWS) {
        const int32_t rows =
            g.outputHeight - bandRow < BAND_ROWS ? g.outputHeight - bandRow : BAND_ROWS;
        if (vector && !tapsPrepared) {
            tapsPrepared = true;
            status = prepareColumnTaps(cache, heap, ratio, g.outputWidth, g.codedWidth, &taps);
            if (status != StatusOk) {
                break;
            }
        }
        if (vector && rows == BAND_ROWS && columnBandBytes(g.codedWidth) <= BAND_BUFFER_BYTES &&
            resamplePlanesBand(context.planes, fetched, g.codedHeight, g.codedWidth, taps,
                               sourceBuffer, outputBuffer, stride)) {
            fetched += rows;
        } else {
            const int32_t got = fetchBandRows(context.planes, sourceBuffer, fetched, g.codedHeight,
                                              g.codedWidth, rows, kBytesPerPixel);
            if (got != rows) {
                status = StatusInvalid;
                break;
            }
            fetched += got;
            sourceBand.rows = rows;
            outputBand.rows = rows;
            status = resampleBand(cache, heap, sourceBand, outputBand, ratio);
            if (status != StatusOk) {
                break;
            }
        }
        // Bands are written in file order, so each one's place is where the
        // previous write ended; the stream is positioned only if it is not.
        const int32_t offset = kBmpHeaderBytes + stride * bandRow;
        if (offset != position) {
            status = seekFile(file, offset, SEEK_SET);
            if (status != StatusOk) {
                break;
            }
        }
        status = writeFile(file, outputBuffer, stride * rows);
        position = static_cast<int64_t>(offset) + stride * rows;
    }

    // The stream is buffered: a close that cannot flush lost the last rows.
    const ConvStatus closed = closeFile(file);
    if (status == StatusOk && closed != StatusOk) {
        status = StatusWriteFailed;
    }
    freeBlock(heap, outputBuffer);
    freeBlock(heap, sourceBuffer);
    return status;
}

}  // namespace

ConvStatus writeBands(DecoderContext& context, ResamplerCache& cache, int32_t mode,
                      const char* destinationPath) {
    return writeBandsBy(context, cache, mode, destinationPath, true);
}

ConvStatus writeBandsReference(DecoderContext& context, ResamplerCache& cache, int32_t mode,
                               const char* destinationPath) {
    return writeBandsBy(context, cache, mode, destinationPath, false);
}

}  // namespace zeb
