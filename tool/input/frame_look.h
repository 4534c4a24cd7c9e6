// A quick look at one raw DV frame without decoding it: the DC coefficient
// of every DCT block, read straight from the start of each block area of the
// video DIF blocks, which blocks were lost, how many blocks the encoder
// coded in 2-4-8 mode (where it found the two fields apart), and the packs.
// Scanning a stream this way touches a few bytes of each video block and
// the auxiliary blocks, and does no variable-length decoding.
//
// The DCs are the frame's picture at one value per 8 x 8 block. Their
// histograms tell a cut from a camera movement: a pan, a tilt, a zoom or
// grain moves the picture across the blocks, which changes every block's DC
// but hardly the histogram, while a cut to another scene changes the mix of
// brightness and colour. bench/cut_survey.sh measures both on photographs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/block_map.h"
#include "format/dif_damage.h"
#include "format/dv_packs.h"
#include "format/geometry.h"
#include "input/raw_stream.h"

namespace zeb {

// Histograms of the DCs of the macroblocks present: 32 bins of luma (8
// levels each), 16 of Cr and 16 of Cb.
constexpr int32_t kLumaBins = 32;
constexpr int32_t kChromaBins = 16;
struct DcHistogram {
    int32_t luma[kLumaBins];
    int32_t cr[kChromaBins];
    int32_t cb[kChromaBins];
    int32_t macroblocks;  // counted: each adds 4 luma values and one of Cr and Cb
};

// The change of the DC picture between two frames above which they are
// taken to belong to two shots (a picture cut), in per cent: pictureChange
// within shots of eight camera movements over twelve photographs stays at
// or below 6.0 (99.9 % of pairs below 5.7), cuts between them are 24.8 or
// more (99.9 % above 25.9); 15 leaves 2.5 times the largest change within a
// shot and two thirds of the smallest cut.
constexpr double kCutThreshold = 15.0;

// The same between two frames whose packs say one recording goes on (a
// timecode that runs on, a recording time within a second or two): an edit
// dubbed with continuous timecode, or a camera stopped and started within two
// seconds. The packs weigh against a cut, so the picture must change more:
// 20 is 3.3 times the largest change within a shot and four fifths of the
// smallest cut of the survey.
constexpr double kRecordedCutThreshold = 20.0;

// The most the DC picture may change between neighbouring frames that are
// taken to be at rest around a cut. A cut is one large step: the two
// changes before it and the one after it stay at or below this. A fade or a
// dissolve spreads its change over many frames (each step of a 15-frame
// fade-in from black changes 8 to 53, a dissolve 6 to 20), and a flash, one
// bright frame, changes as much again on the frame after it, so neither is
// taken for a cut. 8 is a third above the largest change within a shot of
// the survey (6.0) and about half the cut threshold.
constexpr double kSteadyChange = 8.0;

struct FrameLook {
    // 525 or 625 from the header block's DSF bit; 0 when the frame starts
    // with no header block, in which case nothing else was read.
    DvSystem system = 0;
    AspectFlag aspect = 0;        // 1 for 16:9, from the source-control pack when valid
    int32_t macroblocks = 0;      // 1350 or 1620
    int32_t lostMacroblocks = 0;  // video DIF blocks whose ID does not name their place
    int32_t errorBlocks = 0;      // video blocks in place whose STA reports an error
    // errorBlocks by class (indexed by BlockState), damaged video blocks
    // (lost or flagged) by parity of DIF sequence, and how they lie.
    int32_t staCounts[kBlockStateCount] = {};
    int32_t damagedEven = 0;
    int32_t damagedOdd = 0;
    DamagePattern pattern = DamagePattern::None;
    int32_t blocks248 = 0;  // DCT blocks of the macroblocks in place coded 2-4-8
    FramePacks packs;
    // Six values per macroblock in decoding order (Y0..Y3, Cr, Cb): the
    // 9-bit DC halved to a signed byte, as a DcFile payload holds it; 0 for
    // the blocks of a lost macroblock.
    int8_t dc[kMaxMapMacroblocks * kBlocksPerMacroblock];
    // 1 for each macroblock lost, in the same order.
    uint8_t lost[kMaxMapMacroblocks];
    DcHistogram histogram;

    // Lost macroblocks or blocks recorded with an error.
    bool damaged() const { return lostMacroblocks > 0 || errorBlocks > 0; }
};

// Looks at the raw frame of `size` bytes at `bytes` (its first DIF block
// the header block of sequence 0). Every block is read only where `size`
// covers it: the video blocks of a frame cut short count as lost. A frame
// without a header block leaves look->system 0.
void lookAtRawFrame(const uint8_t* bytes, size_t size, FrameLook* look);

// The same look at a frame that RawFrameAssembler put together: its line
// system is the one the assembler found from all its header blocks (zeros
// stand where a lost header block of sequence 0 was), and a frame of no
// known system leaves look->system 0.
void lookAtAssembledFrame(const AssembledFrame& frame, FrameLook* look);

// How much the DC picture changed from `a` to `b`: half the L1 distance of
// their normalised histograms, averaged over luma, Cr and Cb, in per cent
// (0 the same mix of values, 100 none in common). Negative when the two
// cannot be compared: another line system, or a frame with no macroblock.
double pictureChange(const FrameLook& a, const FrameLook& b);

// How far the picture moved from `a` to `b`: the mean absolute difference
// of their luma DCs, block by block, over the macroblocks present in both,
// in 8-bit levels. Negative when the two cannot be compared.
double dcMotion(const FrameLook& a, const FrameLook& b);

}  // namespace zeb
