#include "output/colour.h"

#include "output/colour_matrix.h"
#include "output/fixed_point.h"

namespace zeb {

int32_t fetchBandRows(const PlaneSet& planes, uint8_t* band, int32_t firstRow, int32_t planeHeight,
                      int32_t width, int32_t rowCount, int32_t bytesPerPixel) {
    const RowPlane* sources[3] = {planes.luma, planes.cb, planes.cr};
    if (band == nullptr || width <= 0 || rowCount <= 0 || bytesPerPixel < 3) {
        return 0;
    }
    for (const RowPlane* plane : sources) {
        if (plane == nullptr || plane->rowTable == nullptr || width > plane->rowBytes) {
            return 0;
        }
    }
    const int64_t rowBytes = static_cast<int64_t>(width) * bytesPerPixel;
    int32_t copied = 0;
    for (int32_t k = 0; k < rowCount; ++k) {
        // Band row k is plane row planeHeight-1-firstRow-k: the bands come out
        // bottom row first, the order of a bottom-up bitmap.
        const int64_t r = static_cast<int64_t>(planeHeight) - 1 - firstRow - k;
        if (r < 0 || r >= planes.luma->rowCount || r >= planes.cb->rowCount ||
            r >= planes.cr->rowCount) {
            break;
        }
        const uint8_t* y = planes.luma->rowTable[r];
        const uint8_t* cb = planes.cb->rowTable[r];
        const uint8_t* cr = planes.cr->rowTable[r];
        uint8_t* pixel = band + k * rowBytes;
        for (int32_t x = 0; x < width; ++x) {
            // Copied as stored: Y unsigned, Cb and Cr signed.
            pixel[0] = y[x];
            pixel[1] = cb[x];
            pixel[2] = cr[x];
            pixel += bytesPerPixel;
        }
        ++copied;
    }
    return copied;
}

namespace {

uint8_t clampByte(int64_t value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

}  // namespace

void yccToBgr(int32_t y, int32_t cb, int32_t cr, uint8_t* bgr) {
    if (bgr == nullptr) {
        return;
    }
    // Evaluated in 64 bits so that no input can overflow; the shifts are
    // floor divisions by 65536.
    const YccToRgbFactors& f = kYccToRgb;
    const int64_t yy = (static_cast<int64_t>(y) - f.black) * f.luma;
    const int64_t u = static_cast<int64_t>(cb) - 128;
    const int64_t v = static_cast<int64_t>(cr) - 128;
    const int64_t r = floorShift(yy + f.crToRed * v, kYccToRgbFractionBits);
    const int64_t g = floorShift(yy - f.cbToGreen * u - f.crToGreen * v, kYccToRgbFractionBits);
    const int64_t b = floorShift(yy + f.cbToBlue * u, kYccToRgbFractionBits);
    bgr[0] = clampByte(b);
    bgr[1] = clampByte(g);
    bgr[2] = clampByte(r);
}

}  // namespace zeb
