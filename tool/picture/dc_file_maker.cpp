#include "picture/dc_file_maker.h"

#include <cstring>

#include "format/containers.h"

namespace zeb {

namespace {

// Video DIF blocks follow the two subcode and three VAUX blocks, with one
// audio block before every run of 15 video blocks: block 6 of the sequence
// (byte 480) is the first video block.
constexpr int32_t kFirstVideoBlock = 480;
// Where the areas of Y0..Y3, Cr and Cb begin in a video DIF block (after the
// 3-byte ID and the STA/QNO byte); each starts with the block's 9-bit DC.
constexpr int32_t kBlockAreaStart[kBlocksPerMacroblock] = {4, 18, 32, 46, 60, 70};

bool sameBytes(const uint8_t* bytes, const char* text, size_t count) {
    return std::memcmp(bytes, text, count) == 0;
}

// The 9-bit DC of a block (-256..255) is the top of its first 16-bit unit;
// halved it fits the DcFile's signed byte.
uint8_t dcByteOf(const uint8_t* area) {
    const int16_t unit = static_cast<int16_t>(static_cast<uint16_t>((area[0] << 8) | area[1]));
    const int32_t dc = unit >> 7;
    return static_cast<uint8_t>(static_cast<int8_t>(dc >> 1));
}

}  // namespace

ConvStatus makeDcFile(const uint8_t* dvf, size_t dvfBytes, std::vector<uint8_t>* dcFile) {
    if (dcFile == nullptr) {
        return StatusFailed;
    }
    dcFile->clear();
    if (dvf == nullptr || dvfBytes < static_cast<size_t>(kHeaderBytes)) {
        return StatusInvalid;
    }
    if (!sameBytes(dvf, "DVF", 3) || !sameBytes(dvf + 4, "1.00", 4)) {
        return StatusInvalid;
    }
    int32_t sequences = 0;
    size_t completeBytes = 0;
    if (sameBytes(dvf + 8, "SD5", 3)) {
        sequences = 10;
        completeBytes = kDvfFileBytes525;
    } else if (sameBytes(dvf + 8, "SD6", 3)) {
        sequences = 12;
        completeBytes = kDvfFileBytes625;
    } else {
        return StatusInvalid;
    }
    if (dvfBytes != completeBytes) {
        return StatusInvalid;
    }

    const size_t macroblocks =
        static_cast<size_t>(sequences) * kSegmentsPerSequence * kMacroblocksPerSegment;
    dcFile->reserve(kHeaderBytes + macroblocks * kBlocksPerMacroblock);
    dcFile->assign(dvf, dvf + kHeaderBytes);
    std::memcpy(dcFile->data(), "DC ", 3);
    for (int32_t q = 0; q < sequences; ++q) {
        const uint8_t* sequence = dvf + kHeaderBytes + static_cast<size_t>(q) * kSequenceBytes;
        for (int32_t s = 0; s < kSegmentsPerSequence; ++s) {
            for (int32_t k = 0; k < kMacroblocksPerSegment; ++k) {
                const int32_t videoBlock = kMacroblocksPerSegment * s + k;
                const uint8_t* difBlock =
                    sequence + kFirstVideoBlock + kDifBlockBytes * (videoBlock + s / 3);
                for (int32_t b = 0; b < kBlocksPerMacroblock; ++b) {
                    dcFile->push_back(dcByteOf(difBlock + kBlockAreaStart[b]));
                }
            }
        }
    }
    return StatusOk;
}

}  // namespace zeb
