// The best still of a shot. While a stream is scanned, each shot keeps a few
// candidate frames, ranked by what the quick look tells cheaply: damage
// first (lost macroblocks, error blocks), then motion (blocks the encoder
// coded 2-4-8 because the fields differ, and how far the DC picture moved
// from the frame before). Only the candidates are decoded; each decoded
// picture is scored:
// - fieldDifference: the mean absolute difference between each row and the
//   mean of the rows above and below it, which belong to the other field
//   (combing shows as a large difference), in 8-bit luma levels;
// - detail: the mean absolute difference between neighbouring pixels of a
//   row plus that between a row and the next row of its own field, levels;
// - score = detail - fieldDifference. For a still picture the field
//   difference is about half its vertical detail; where the fields show the
//   picture at two moments it grows past the detail, so uncombed sharp
//   frames score highest.
// A candidate without lost macroblocks or error blocks always wins over a
// damaged one; among damaged ones the fewest lost macroblocks win.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/status.h"
#include "format/frame_check.h"
#include "input/frame_look.h"
#include "picture/dc_thumbnail.h"
#include "pipeline/converter.h"

namespace zeb {

struct StillCandidate {
    int64_t frame = 0;  // in its source
    std::vector<uint8_t> bytes;
    std::unique_ptr<FrameLook> look;  // for its thumbnail
    int32_t lostMacroblocks = 0;
    int32_t errorBlocks = 0;
    double motion = 0;  // the cheap ranking: 2-4-8 blocks in per cent plus dcMotion

    bool damaged() const { return lostMacroblocks > 0 || errorBlocks > 0; }
};

// The motion of the cheap rank: the share of DCT blocks coded 2-4-8 in per
// cent plus dcMotion from `previous`, the frame before in the same shot;
// without one (null, or not comparable) 50 stands for dcMotion.
double motionOf(const FrameLook& look, const FrameLook* previous);

// The best `capacity` frames of a shot by the cheap rank, with copies of
// their bytes: memory is bounded by the capacity whatever the shot's length.
class CandidatePool {
  public:
    explicit CandidatePool(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    // Offers a frame; keeps it when the pool has room or it ranks above the
    // worst kept, which then goes.
    void offer(int64_t frame, const uint8_t* bytes, size_t size, const FrameLook& look,
               double motion);

    // Best first by the cheap rank.
    std::vector<StillCandidate> take();
    bool empty() const { return kept_.empty(); }

  private:
    size_t capacity_;
    std::vector<StillCandidate> kept_;
};

struct StillScore {
    int32_t lostMacroblocks = 0;
    int32_t errorBlocks = 0;         // video blocks the deck flagged (STA)
    int32_t inconsistentBlocks = 0;  // DCT blocks with inconsistent bits, found by decoding
    double fieldDifference = 0;
    double detail = 0;
    double score = 0;
};

// Scores a decoded picture: rows of B, G, R, top first, 3 x width bytes.
StillScore scorePicture(const uint8_t* bgr, int32_t width, int32_t height);

// True when `a` is a better still than `b`: an undamaged one (nothing lost,
// flagged or inconsistent) before a damaged one; among damaged ones fewer
// lost macroblocks, then fewer flagged and inconsistent blocks; then the
// higher score.
bool betterStill(const StillScore& a, const StillScore& b);

struct BestStill {
    size_t candidate = 0;  // index into the candidates
    int64_t frame = 0;
    StillScore score;
    RgbPicture picture;              // the decoded frame at its square-pixel size
    std::vector<StillScore> scores;  // of every candidate, in the candidates' order
    // The chroma siting of the picture kept, when it was found.
    SitingChoice siting;
    // What the decode of the chosen frame found, macroblock by macroblock
    // (for its error map).
    std::shared_ptr<const FrameDamage> damage;
};

// Decodes every candidate (a damaged one with its lost macroblocks
// concealed) with de-interlace `mode` for the picture kept, and picks the
// best. The score is taken of the picture without de-interlacing, as the
// converter's settings make it. With `high`, the picture kept is made
// again at high quality with those options; a siting to be found is found
// once, on the shot's undamaged candidates together. StatusInvalid when
// there is no candidate or none could be decoded.
[[nodiscard]] ConvStatus pickBestStill(Converter& converter,
                                       const std::vector<StillCandidate>& candidates, int32_t mode,
                                       BestStill* best, const HighOptions* high = nullptr);

}  // namespace zeb
