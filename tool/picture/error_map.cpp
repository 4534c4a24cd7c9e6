/*
 * Marks damaged macroblocks in a packed 24-bit picture and can save the result as PNG. The block
 * map gives each macroblock's area in coded pixels, the damage record its state and decode flags;
 * the area is scaled to the picture's size and blended in place. Saving tints first, so the
 * caller's pixels stay changed afterwards, even when encoding fails.
 */
#include "picture/error_map.h"

#include <filesystem>
#include <vector>

#include "common/common.h"
#include "picture/png_writer.h"
#include "pipeline/salvage.h"

namespace dvstill {
namespace {

struct Tint {
    uint8_t r, g, b;
};

// By BlockState: Fine, FromPrevious, FromNext, ConcealedOther, Unconcealed,
// Lost.
constexpr Tint kStateTints[zeb::kBlockStateCount] = {{0, 0, 0},     {0, 96, 255},  {0, 255, 255},
                                                     {160, 0, 255}, {255, 128, 0}, {255, 0, 0}};
constexpr Tint kInconsistent = {255, 255, 0};
constexpr Tint kConcealed = {0, 255, 0};
constexpr int32_t kFrameWidth = 2;  // of the green frame, in picture pixels

// Weight runs from 0 to 256: 256 replaces the pixel exactly, 128 mixes half and half, so 200 under
// 255 gives (200 + 255) * 128 >> 8 = 227.
void blend(uint8_t* pixel, const Tint& tint, int32_t weight, bool rgb) {  // weight of 256
    const uint8_t bgr[3] = {rgb ? tint.r : tint.b, tint.g, rgb ? tint.b : tint.r};
    for (int32_t i = 0; i < 3; ++i) {
        pixel[i] = static_cast<uint8_t>((pixel[i] * (256 - weight) + bgr[i] * weight) >> 8);
    }
}

}  // namespace

// Only the last extension goes: "a/b.c.png" becomes "a/b.c.errors.png".
std::string errorMapPath(const std::string& still) {
    std::filesystem::path path(still);
    const std::string stem = path.stem().string();
    return (path.parent_path() / (stem + ".errors.png")).string();
}

void tintByDamage(uint8_t* pixels, int32_t width, int32_t height, const zeb::BlockMap& map,
                  const zeb::FrameDamage& damage, bool rgb) {
    const int32_t codedRows = map.system == zeb::kSystem525 ? 480 : 576;
    constexpr int32_t kCodedColumns = 720;
    for (int32_t m = 0; m < map.macroblockCount && m < zeb::kMaxMapMacroblocks; ++m) {
        const auto state = damage.macroblockState[m];
        const bool inconsistent = (damage.macroblockDecode[m] & zeb::kMacroblockInconsistent) != 0;
        const bool concealed = (damage.macroblockDecode[m] & zeb::kMacroblockConcealed) != 0;
        if (state == 0 && !inconsistent && !concealed) {
            continue;
        }
        // A nonzero state wins over inconsistent bits. A macroblock that is only concealed also
        // gets yellow here, but the loop below never paints it.
        const Tint tint =
            state != 0 && state < zeb::kBlockStateCount ? kStateTints[state] : kInconsistent;
        const zeb::MacroblockArea a = zeb::macroblockAreaOf(map, m);
        // The area in the picture's pixels (the still may be resampled).
        const int32_t x0 = a.column * width / kCodedColumns;
        // The end is scaled like the next area's start, so neighbours meet without gap or overlap:
        // at width 768, columns 16 to 32 become 17 to 34.
        const int32_t x1 = (a.column + a.columns) * width / kCodedColumns;
        const int32_t y0 = a.row * height / codedRows;
        const int32_t y1 = (a.row + a.rows) * height / codedRows;
        for (int32_t y = y0; y < y1 && y < height; ++y) {
            for (int32_t x = x0; x < x1 && x < width; ++x) {
                uint8_t* pixel = pixels + (static_cast<size_t>(y) * width + x) * 3;
                const bool edge = x < x0 + kFrameWidth || x >= x1 - kFrameWidth ||
                                  y < y0 + kFrameWidth || y >= y1 - kFrameWidth;
                // The frame covers the tint; inside it, a macroblock that is only concealed keeps
                // its picture.
                if (concealed && edge) {
                    blend(pixel, kConcealed, 256, rgb);
                } else if (state != 0 || inconsistent) {
                    blend(pixel, tint, 128, rgb);
                }
            }
        }
    }
}

void writeErrorMap(uint8_t* pixels, int32_t width, int32_t height, const zeb::BlockMap& map,
                   const zeb::FrameDamage& damage, const std::string& path, bool rgb) {
    tintByDamage(pixels, width, height, map, damage, rgb);
    zeb::PngOptions options;
    options.rgb = rgb;
    std::vector<uint8_t> png;
    std::string reason;
    // Rows are width * 3 bytes without padding, as the tinting also assumes. A failure throws
    // before the path is written.
    if (!zeb::encodePng(pixels, width, height, width * 3, options, &png, &reason)) {
        throw Failure("cannot write " + quote(path) + ": " + reason);
    }
    writeWholeFile(path, png);
}

}  // namespace dvstill
