/*
 * Derives a still's block, sequence and picture sizes from its line system and aspect; the aspect
 * changes only the output width, never the coded 720.
 */
#include "format/geometry.h"

namespace zeb {

ConvStatus fillPictureGeometry(DvSystem system, AspectFlag aspect, PictureGeometry* geometry) {
    if (geometry == nullptr) {
        return StatusFailed;
    }
    geometry->system = system;
    geometry->aspect = aspect;
    geometry->blocksPerMacroblock = 6;
    static constexpr int32_t kAreaWords[6] = {7, 7, 7, 7, 5, 5};
    for (int b = 0; b < 6; ++b) {
        geometry->blockAreaWords[b] = kAreaWords[b];
    }
    geometry->codedWidth = 720;
    if (system == kSystem525) {
        geometry->sequenceCount = 10;
        geometry->codedHeight = 480;
        geometry->outputWidth = aspect == 1 ? 852 : 640;
    } else {
        // Any system other than 525, even 0, gets the 625-line figures.
        geometry->sequenceCount = 12;
        geometry->codedHeight = 576;
        // Output pixels are square: 576 * 16 / 9 = 1024, 576 * 4 / 3 = 768.
        geometry->outputWidth = aspect == 1 ? 1024 : 768;
    }
    geometry->outputHeight = geometry->codedHeight;
    return StatusOk;
}

}  // namespace zeb
