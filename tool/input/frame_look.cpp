/*
 * Fills a FrameLook from the bytes of one DV frame, and measures how far two filled looks differ.
 * Both entry points settle the line system first and pass it to lookAtFrame, which walks the video
 * DIF blocks once in decoding order, writing DCs, loss flags, damage counts and histograms
 * together. pictureChange then needs only the histograms, while dcMotion pairs the stored DCs by
 * macroblock position. Both give -1 for looks without a common system, so a look must be filled
 * before it is compared.
 */
#include "input/frame_look.h"

#include <cstdlib>
#include <cstring>

#include "format/containers.h"

namespace zeb {

namespace {

constexpr int32_t kLumaBlocks = 4;
// Where the areas of Y0..Y3, Cr and Cb begin in a video DIF block (after the
// 3-byte ID and the STA/QNO byte); each starts with its block's 9-bit DC,
// then the DCT mode bit and the 2-bit class.
constexpr int32_t kBlockAreaStart[kBlocksPerMacroblock] = {4, 18, 32, 46, 60, 70};
// A DC byte (-128..127, offset by 128) falls in bin value >> 3 or >> 4.
static_assert(kLumaBins == 256 >> 3 && kChromaBins == 256 >> 4);

// Looks at a frame of `system` (0: none known, nothing read).
void lookAtFrame(const uint8_t* bytes, size_t size, DvSystem system, FrameLook* look) {
    look->system = 0;
    look->aspect = 0;
    look->macroblocks = 0;
    look->lostMacroblocks = 0;
    look->errorBlocks = 0;
    std::memset(look->staCounts, 0, sizeof look->staCounts);
    look->damagedEven = 0;
    look->damagedOdd = 0;
    look->pattern = DamagePattern::None;
    look->blocks248 = 0;
    look->packs = FramePacks{};
    std::memset(&look->histogram, 0, sizeof look->histogram);
    // A look can be reused from frame to frame, as the counters are cleared before this return.
    // The dc and lost arrays are not, so their contents count only when system is nonzero, and
    // only for the first `macroblocks` entries.
    if (bytes == nullptr || (system != kSystem525 && system != kSystem625)) {
        return;
    }
    const bool is625 = system == kSystem625;
    look->system = system;
    const int32_t sequences = is625 ? 12 : 10;
    look->macroblocks = sequences * kMacroblocksPerSequence;

    // Every block is in the bytes of a whole frame.
    const bool whole = size >= static_cast<size_t>(sequences) * kRawSequenceBytes;
    int8_t* dc = look->dc;
    uint8_t* lost = look->lost;
    uint8_t damaged[kMaxMapMacroblocks] = {};
    for (int32_t q = 0; q < sequences; ++q) {
        const size_t sequenceStart = static_cast<size_t>(q) * kRawSequenceBytes;
        for (int32_t v = 0; v < kMacroblocksPerSequence; ++v) {
            const size_t at =
                sequenceStart + static_cast<size_t>(difVideoPlace(v)) * kDifBlockBytes;
            const uint8_t* block = bytes + at;
            // A block reaching past `size` is Lost without being read, and the `continue` below
            // keeps its DC bytes untouched too.
            const BlockState state = whole || at + kDifBlockBytes <= size
                                         ? videoBlockState(block, q, v)
                                         : BlockState::Lost;
            damaged[q * kMacroblocksPerSequence + v] = blockDamaged(state) ? 1 : 0;
            if (blockDamaged(state)) {
                ++(q % 2 == 0 ? look->damagedEven : look->damagedOdd);
            }
            if (state == BlockState::Lost) {
                ++look->lostMacroblocks;
                *lost++ = 1;
                // A lost macroblock still takes its six places, or the DCs after it would no
                // longer sit at m * kBlocksPerMacroblock, where dcMotion looks for them.
                std::memset(dc, 0, kBlocksPerMacroblock);
                dc += kBlocksPerMacroblock;
                continue;
            }
            *lost++ = 0;
            // A block with an error still gives its DCs and enters the histogram; only lost ones
            // are left out.
            if (state != BlockState::Fine) {
                ++look->errorBlocks;
                ++look->staCounts[static_cast<int32_t>(state)];
            }
            // Each block's DC byte offset by 128 (0..255), kept and counted.
            const auto dcOf = [&](int32_t b) {
                const uint8_t* area = block + kBlockAreaStart[b];
                // The signed 16-bit cast lets the shifts keep the DC's sign. Bytes 40 00 (hex)
                // make 16384, then 128 as the 9-bit DC, then 64; the returned 192 falls in luma
                // bin 24.
                const int32_t unit =
                    static_cast<int16_t>(static_cast<uint16_t>((area[0] << 8) | area[1]));
                const int32_t value = (unit >> 7) >> 1;  // -128..127
                *dc++ = static_cast<int8_t>(value);
                look->blocks248 += (area[1] >> 6) & 1;
                return value + 128;
            };
            static_assert(kLumaBlocks == 4 && kBlocksPerMacroblock == 6);
            DcHistogram& histogram = look->histogram;
            // Each call moves `dc` on by one, so the six must run in the order 0 to 5.
            ++histogram.luma[dcOf(0) >> 3];
            ++histogram.luma[dcOf(1) >> 3];
            ++histogram.luma[dcOf(2) >> 3];
            ++histogram.luma[dcOf(3) >> 3];
            ++histogram.cr[dcOf(4) >> 4];
            ++histogram.cb[dcOf(5) >> 4];
            ++histogram.macroblocks;
        }
    }
    look->pattern = classifyDamage(damaged, sequences);
    look->packs = readRawFramePacksAs(bytes, size, system);
    // An aspect of 0 can also mean that this pack was not valid.
    if (look->packs.sourceControl.state == PackState::Valid) {
        look->aspect = look->packs.sourceControl.value.aspect;
    }
}

}  // namespace

void lookAtRawFrame(const uint8_t* bytes, size_t size, FrameLook* look) {
    // Stays 0 when the header test fails; lookAtFrame is still called, to clear the look.
    DvSystem system = 0;
    // The header block of sequence 0 tells the system by its DSF bit.
    if (bytes != nullptr && size >= static_cast<size_t>(kDifBlockBytes) && isFrameStart(bytes)) {
        system = (bytes[3] & 0x80) != 0 ? kSystem625 : kSystem525;
    }
    lookAtFrame(bytes, size, system, look);
}

void lookAtAssembledFrame(const AssembledFrame& frame, FrameLook* look) {
    lookAtFrame(frame.data.data(), frame.data.size(), frame.system, look);
}

double pictureChange(const FrameLook& a, const FrameLook& b) {
    if (a.system == 0 || a.system != b.system || a.histogram.macroblocks <= 0 ||
        b.histogram.macroblocks <= 0) {
        return -1;
    }
    // Each histogram as fractions of its own count, so that macroblocks lost
    // in one frame only do not count as change.
    auto distance = [](const int32_t* x, int64_t xTotal, const int32_t* y, int64_t yTotal,
                       int32_t bins) {
        // Cross-multiplying keeps the sum in integers. Counts {3, 1} of 4 against {1, 1} of 2 give
        // 2 + 2 = 4, and 50 * 4 / 8 = 25 per cent.
        int64_t sum = 0;
        for (int32_t i = 0; i < bins; ++i) {
            sum += std::llabs(x[i] * yTotal - y[i] * xTotal);
        }
        return 50.0 * static_cast<double>(sum) / static_cast<double>(xTotal * yTotal);
    };
    const int64_t na = a.histogram.macroblocks;
    const int64_t nb = b.histogram.macroblocks;
    const double luma =
        distance(a.histogram.luma, kLumaBlocks * na, b.histogram.luma, kLumaBlocks * nb, kLumaBins);
    const double cr = distance(a.histogram.cr, na, b.histogram.cr, nb, kChromaBins);
    const double cb = distance(a.histogram.cb, na, b.histogram.cb, nb, kChromaBins);
    // Equal weights: a luma change of 30 with none in Cr and Cb gives 10.
    return (luma + cr + cb) / 3;
}

double dcMotion(const FrameLook& a, const FrameLook& b) {
    if (a.system == 0 || a.system != b.system || a.macroblocks != b.macroblocks) {
        return -1;
    }
    int64_t sum = 0;
    int64_t count = 0;
    for (int32_t m = 0; m < a.macroblocks; ++m) {
        // Lost macroblocks hold zeros, which would otherwise pass for movement.
        if (a.lost[m] != 0 || b.lost[m] != 0) {
            continue;
        }
        const int8_t* x = a.dc + m * kBlocksPerMacroblock;
        const int8_t* y = b.dc + m * kBlocksPerMacroblock;
        for (int32_t k = 0; k < kLumaBlocks; ++k) {
            sum += std::abs(static_cast<int32_t>(x[k]) - static_cast<int32_t>(y[k]));
        }
        count += kLumaBlocks;
    }
    // With no macroblock present in both frames there is nothing to average, and -1 avoids
    // dividing by zero.
    return count == 0 ? -1 : static_cast<double>(sum) / static_cast<double>(count);
}

}  // namespace zeb
