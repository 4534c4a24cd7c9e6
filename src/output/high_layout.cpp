/*
 * Turns the line system, picture aspect and options into output dimensions, pixel aspect and the
 * source-column mapping that writeHighPicture builds its taps from. Native returns early with the
 * coded columns; the square-pixel cases set a step, and the Itu case also an origin.
 */
#include <cmath>
#include <numeric>

#include "output/high_options.h"

namespace zeb {
namespace {

constexpr int32_t kCodedColumns = 720;

struct Ratio {
    int32_t numerator;
    int32_t denominator;
};

Ratio reduced(int32_t numerator, int32_t denominator) {
    const int32_t g = std::gcd(numerator, denominator);
    return {numerator / g, denominator / g};
}

// BT.601's pixel aspect of each system and picture aspect.
Ratio ituPixelAspect(DvSystem system, AspectFlag aspect) {
    // Any aspect flag other than 1 counts as 4:3.
    if (system == kSystem625) {
        return aspect == 1 ? Ratio{118, 81} : Ratio{59, 54};
    }
    return aspect == 1 ? Ratio{40, 33} : Ratio{10, 11};
}

}  // namespace

HighLayout highLayout(DvSystem system, AspectFlag aspect, const HighOptions& options) {
    HighLayout layout;
    if (system != kSystem525 && system != kSystem625) {
        // The width is still zero here, which writeHighPicture turns into StatusInvalid.
        return layout;
    }
    const bool pal = system == kSystem625;
    const bool wide = aspect == 1;
    layout.height = pal ? 576 : 480;
    const int32_t fullWidth = pal ? (wide ? 1024 : 768) : (wide ? 852 : 640);
    const int32_t activeColumns = pal ? 702 : 704;
    const Ratio itu = ituPixelAspect(system, aspect);
    const bool fullAspect = options.aspect == PictureAspect::Full;

    if (options.size == PictureSize::Native) {
        // For 625 lines at 4:3, 768/720 reduces to 16/15.
        const Ratio par = fullAspect ? reduced(fullWidth, kCodedColumns) : itu;
        layout.width = kCodedColumns;
        layout.pixelAspectNumerator = par.numerator;
        layout.pixelAspectDenominator = par.denominator;
        return layout;
    }
    layout.resample = true;
    if (fullAspect) {
        layout.width = fullWidth;
        layout.step = static_cast<double>(kCodedColumns) / fullWidth;
        return layout;
    }
    // The active picture at its exact pixel aspect, centred on the coded
    // line's centre (column 359.5).
    layout.width = static_cast<int32_t>(
        std::lround(static_cast<double>(activeColumns) * itu.numerator / itu.denominator));
    // Taken from the ratio, not activeColumns / width, so rounding the width leaves the pixel
    // aspect exact.
    layout.step = static_cast<double>(itu.denominator) / itu.numerator;
    // Measured from column 0's left edge, hence 360 for the centre: 767 columns at step 54/59 span
    // 702, giving origin 9.
    layout.origin = kCodedColumns / 2.0 - layout.width * layout.step / 2.0;
    return layout;
}

}  // namespace zeb
