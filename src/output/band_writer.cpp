#include "output/band_writer.h"

#include <atomic>
#include <cstring>

#include "base/memory.h"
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
    const int64_t maxBandPixels = kBandBufferBytes / (kBandRows * kBytesPerPixel);
    if (g.codedWidth > maxBandPixels || g.outputWidth > maxBandPixels) {
        return false;
    }
    return planeHolds(planes.luma, g.codedHeight, g.codedWidth) &&
           planeHolds(planes.cb, g.codedHeight, g.codedWidth) &&
           planeHolds(planes.cr, g.codedHeight, g.codedWidth);
}

// The vector path's bands made on the workers, into one picture of
// `stride`-byte file rows, then delivered whole. Returns false, with
// nothing delivered, where it cannot run (its buffers cannot be had, or the
// vector kernel refuses a band): the caller then writes band by band.
bool writeBandsShared(const PlaneSet& planes, const PictureGeometry& g, const ColumnTaps& taps,
                      int32_t stride, BandLanes lanes, Heap& heap, WorkerPool& workers,
                      PictureSink& sink, ConvStatus* status) {
    const int32_t threads = workers.threads();
    if (g.outputHeight % kBandRows != 0 || g.outputHeight > kPlaneRows ||
        columnBandBytes(g.codedWidth) > kBandBufferBytes ||
        static_cast<int64_t>(stride) * kBandRows > kBandBufferBytes) {
        return false;
    }
    const int64_t pictureBytes = static_cast<int64_t>(stride) * g.outputHeight;
    if (pictureBytes > INT32_MAX) {
        return false;
    }
    // A sink that takes bands from any thread gets each where it was made;
    // another gets the whole picture at the end.
    const bool direct = sink.takesRowsFromAnyThread();
    const int64_t outBytes = direct ? int64_t{threads} * kBandBufferBytes : pictureBytes;
    auto* picture = static_cast<uint8_t*>(allocBlock(heap, static_cast<int32_t>(outBytes)));
    auto* work = static_cast<uint8_t*>(allocBlock(heap, threads * kBandBufferBytes));
    bool made = picture != nullptr && work != nullptr;
    if (made) {
        if (stride > kBytesPerPixel * g.outputWidth) {
            std::memset(picture, 0, static_cast<size_t>(outBytes));  // the rows' padding
        }
        std::atomic<bool> refused{false};
        // The first band (in file order) that the sink refused, and why.
        std::atomic<int32_t> failedBand{INT32_MAX};
        ConvStatus bandStatus[kPlaneRows / kBandRows];
        auto band = [&](int32_t b, int32_t worker) {
            const int32_t bandRow = b * kBandRows;
            uint8_t* out = direct ? picture + static_cast<size_t>(worker) * kBandBufferBytes
                                  : picture + static_cast<size_t>(bandRow) * stride;
            if (!resamplePlanesBand(planes, bandRow, g.codedHeight, g.codedWidth, taps,
                                    work + static_cast<size_t>(worker) * kBandBufferBytes, out,
                                    stride, lanes)) {
                refused.store(true, std::memory_order_relaxed);
                return;
            }
            if (direct) {
                bandStatus[b] = sink.rows(bandRow, out, stride, kBandRows);
                if (bandStatus[b] != StatusOk) {
                    int32_t seen = failedBand.load();
                    while (b < seen && !failedBand.compare_exchange_weak(seen, b)) {
                    }
                }
            }
        };
        workers.run(g.outputHeight / kBandRows, band);
        made = !refused.load();
        if (made && direct) {
            const int32_t failed = failedBand.load();
            *status = failed == INT32_MAX ? StatusOk : bandStatus[failed];
        } else if (made) {
            *status = sink.rows(0, picture, stride, g.outputHeight);
        }
    }
    freeBlock(heap, work);
    freeBlock(heap, picture);
    return made;
}

}  // namespace

ConvStatus writeBands(const BandSource& source, ResamplerCache& cache, int32_t mode,
                      PictureSink& sink, BandPath path) {
    if (source.heap == nullptr) {
        return StatusFailed;
    }
    Heap& heap = *source.heap;
    const PictureGeometry& g = source.geometry;
    PlaneSet planes = source.planes;
    const bool vector = path != BandPath::FetchAndResample;
    const BandLanes lanes = path == BandPath::Sse2 ? BandLanes::Sse2 : BandLanes::Widest;
    if (!usableGeometry(g, planes)) {
        return StatusInvalid;
    }

    // De-interlace in place before anything is written; a mask that cannot
    // be allocated leaves the picture as decoded and is not an error.
    const VectorLevel level = path == BandPath::FetchAndResample ? VectorLevel::Scalar
                              : path == BandPath::Sse2           ? VectorLevel::Sse2
                                                                 : VectorLevel::Avx2;
    if (mode == 2 || mode == 3) {
        deinterlaceAdaptive(heap, planes, mode, g.codedHeight, g.codedWidth, level);
    } else if (mode == 1) {
        averageLines(planes, g.codedHeight, g.codedWidth, level);
    }

    auto* sourceBuffer = static_cast<uint8_t*>(allocBlock(heap, kBandBufferBytes));
    if (sourceBuffer == nullptr) {
        return StatusNoMemory;
    }
    auto* outputBuffer = static_cast<uint8_t*>(allocBlock(heap, kBandBufferBytes));
    if (outputBuffer == nullptr) {
        freeBlock(heap, sourceBuffer);
        return StatusNoMemory;
    }

    ConvStatus status = sink.begin(g.outputWidth, g.outputHeight);
    if (status != StatusOk) {
        freeBlock(heap, outputBuffer);
        freeBlock(heap, sourceBuffer);
        return status;
    }

    const int32_t stride = roundUpProduct(g.outputWidth, kBytesPerPixel, 4);
    if (stride > kBytesPerPixel * g.outputWidth) {
        // The resampler fills only the pixels; the padding at the end of
        // each file row goes out as zeros.
        std::memset(outputBuffer, 0, kBandBufferBytes);
    }
    BandImage sourceBand{sourceBuffer, kBandRows, g.codedWidth, kBytesPerPixel * g.codedWidth,
                         kBytesPerPixel};
    BandImage outputBand{outputBuffer, kBandRows, g.outputWidth, stride, kBytesPerPixel};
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
    if (vector && source.workers != nullptr && source.workers->threads() > 1) {
        tapsPrepared = true;
        status = prepareColumnTaps(cache, heap, ratio, g.outputWidth, g.codedWidth, &taps);
        if (status == StatusOk && writeBandsShared(planes, g, taps, stride, lanes, heap,
                                                   *source.workers, sink, &status)) {
            fetched = g.outputHeight;
        }
    }
    for (int32_t bandRow = fetched; status == StatusOk && bandRow < g.outputHeight;
         bandRow += kBandRows) {
        const int32_t rows =
            g.outputHeight - bandRow < kBandRows ? g.outputHeight - bandRow : kBandRows;
        if (vector && !tapsPrepared) {
            tapsPrepared = true;
            status = prepareColumnTaps(cache, heap, ratio, g.outputWidth, g.codedWidth, &taps);
            if (status != StatusOk) {
                break;
            }
        }
        if (vector && rows == kBandRows && columnBandBytes(g.codedWidth) <= kBandBufferBytes &&
            resamplePlanesBand(planes, fetched, g.codedHeight, g.codedWidth, taps, sourceBuffer,
                               outputBuffer, stride, lanes)) {
            fetched += rows;
        } else {
            const int32_t got = fetchBandRows(planes, sourceBuffer, fetched, g.codedHeight,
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
        status = sink.rows(bandRow, outputBuffer, stride, rows);
    }

    const ConvStatus ended = sink.end(status == StatusOk);
    if (status == StatusOk) {
        status = ended;
    }
    freeBlock(heap, outputBuffer);
    freeBlock(heap, sourceBuffer);
    return status;
}

}  // namespace zeb
