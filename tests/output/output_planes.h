// Decoder-sized picture planes (576 rows of 736 bytes, made by createRowPlane
// on a counting heap) that the output tests fill by hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/memory.h"
#include "format/geometry.h"
#include "output/band_writer.h"
#include "pipeline/picture_sinks.h"
#include "reconstruct/planes.h"
#include "reconstruct/row_plane.h"

namespace zeb::test {

// writeBands into the BMP file at `path`, as a conversion writes it.
inline ConvStatus writeBandsToFile(const BandSource& source, ResamplerCache& cache, int32_t mode,
                                   const char* path, BandPath bandPath = BandPath::Vector) {
    BmpFileSink sink(path);
    return writeBands(source, cache, mode, sink, bandPath);
}

class OutputPlanes {
  public:
    explicit OutputPlanes(Heap& heap) : heap_(heap) {
        ConvStatus status = StatusOk;
        set_.luma = createRowPlane(heap_, kPlaneRowBytes, kPlaneRows, &status);
        set_.cb = createRowPlane(heap_, kPlaneRowBytes, kPlaneRows, &status);
        set_.cr = createRowPlane(heap_, kPlaneRowBytes, kPlaneRows, &status);
        EXPECT_TRUE(set_.luma != nullptr && set_.cb != nullptr && set_.cr != nullptr);
    }
    ~OutputPlanes() {
        destroyRowPlane(heap_, set_.luma);
        destroyRowPlane(heap_, set_.cb);
        destroyRowPlane(heap_, set_.cr);
    }
    OutputPlanes(const OutputPlanes&) = delete;
    OutputPlanes& operator=(const OutputPlanes&) = delete;

    PlaneSet& set() { return set_; }

    uint8_t& y(int32_t row, int32_t x) { return set_.luma->rowTable[row][x]; }
    uint8_t& cb(int32_t row, int32_t x) { return set_.cb->rowTable[row][x]; }
    uint8_t& cr(int32_t row, int32_t x) { return set_.cr->rowTable[row][x]; }
    int8_t cbSigned(int32_t row, int32_t x) { return static_cast<int8_t>(cb(row, x)); }

    // Every byte of every row (all 736 columns) set to one Y, Cb, Cr.
    void fill(uint8_t yValue, int8_t cbValue, int8_t crValue) {
        for (int32_t r = 0; r < kPlaneRows; ++r) {
            fillRow(r, yValue, cbValue, crValue);
        }
    }
    void fillRow(int32_t row, uint8_t yValue, int8_t cbValue, int8_t crValue) {
        for (int32_t x = 0; x < kPlaneRowBytes; ++x) {
            setPixel(row, x, yValue, cbValue, crValue);
        }
    }
    void setPixel(int32_t row, int32_t x, uint8_t yValue, int8_t cbValue, int8_t crValue) {
        y(row, x) = yValue;
        cb(row, x) = static_cast<uint8_t>(cbValue);
        cr(row, x) = static_cast<uint8_t>(crValue);
    }

    // Deterministic noise in all three planes, every byte.
    void fillNoise(uint32_t seed) {
        uint32_t state = seed;
        for (RowPlane* plane : {set_.luma, set_.cb, set_.cr}) {
            for (int32_t r = 0; r < kPlaneRows; ++r) {
                for (int32_t x = 0; x < kPlaneRowBytes; ++x) {
                    state = state * 1664525u + 1013904223u;
                    plane->rowTable[r][x] = static_cast<uint8_t>(state >> 24);
                }
            }
        }
    }

    // Every byte of `other`'s three planes.
    void copyFrom(const OutputPlanes& other) {
        RowPlane* mine[3] = {set_.luma, set_.cb, set_.cr};
        for (int32_t plane = 0; plane < 3; ++plane) {
            for (int32_t r = 0; r < kPlaneRows; ++r) {
                const std::vector<uint8_t> bytes = other.row(plane, r);
                std::copy(bytes.begin(), bytes.end(), mine[plane]->rowTable[r]);
            }
        }
    }

    // One plane row (all 736 bytes) of plane 0 (Y), 1 (Cb) or 2 (Cr).
    std::vector<uint8_t> row(int32_t plane, int32_t r) const {
        const RowPlane* p = plane == 0 ? set_.luma : (plane == 1 ? set_.cb : set_.cr);
        return std::vector<uint8_t>(p->rowTable[r], p->rowTable[r] + kPlaneRowBytes);
    }

    // All bytes of the three planes, row after row.
    std::vector<uint8_t> snapshot() const {
        std::vector<uint8_t> bytes;
        bytes.reserve(3 * kPlaneRows * kPlaneRowBytes);
        for (int32_t plane = 0; plane < 3; ++plane) {
            for (int32_t r = 0; r < kPlaneRows; ++r) {
                std::vector<uint8_t> one = row(plane, r);
                bytes.insert(bytes.end(), one.begin(), one.end());
            }
        }
        return bytes;
    }

  private:
    Heap& heap_;
    PlaneSet set_{};
};

}  // namespace zeb::test
