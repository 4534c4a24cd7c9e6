// The scan behind an index of shots: every frame of a source is looked at
// quickly (frame_look.h), compared with the frame before, handed to the shot
// finder, and offered to the open shot's pool of still candidates. A frame
// is handed on one frame late: whether its change of picture is a cut is
// told by the changes around it (the two before it and the one after it
// at rest, kSteadyChange), so that a fade, a dissolve or a flash is no cut.
// Each shot that closes comes out with its summary and its candidates, best
// first by the cheap rank; the scanner then forgets it. A few looks, the
// bytes of the frame held back and the open shot's candidates are all it
// holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "input/frame_look.h"
#include "tape/shot_finder.h"
#include "tape/still_picker.h"

namespace zeb {

struct ScannedShot {
    ShotSummary summary;
    std::vector<StillCandidate> candidates;  // best first by the cheap rank; at least one
                                             // unless no frame of the shot had a header block
};

class ShotScanner {
  public:
    explicit ShotScanner(size_t candidatesPerShot = 4, double cutThreshold = kCutThreshold);

    // The next frame of the source: `size` bytes from its header block (a
    // frame cut short, or one without a header block, is taken as damaged).
    // Returns the shot that a frame closed (the frame before this one, which
    // was held back until this one told whether its change is a cut).
    std::optional<ScannedShot> add(const uint8_t* bytes, size_t size);

    // The next frame as RawFrameAssembler put it together (of no known line
    // system, it is taken as damaged).
    std::optional<ScannedShot> add(const AssembledFrame& frame);

    // The end of the source: returns its last shots (the frame held back may
    // start one of its own, so there may be two); the next frame added
    // starts a new source.
    std::vector<ScannedShot> finish();

    int64_t framesSeen() const { return frames_; }

    // The look at the frame added last (system 0 before the first frame, or
    // when that frame had no header block); it stays until the next add.
    const FrameLook& lastLook() const { return *newest_; }

  private:
    static constexpr int kStepsBefore = 2;  // changes before a cut that must be at rest

    // Goes on once newest_ holds the look at the frame of `size` bytes.
    std::optional<ScannedShot> addLooked(const uint8_t* bytes, size_t size);
    // Hands the frame held back to the finder and the pool, `nextChange`
    // being the change from it to the frame after (negative: none).
    std::optional<ScannedShot> release(double nextChange);

    ShotFinder finder_;
    CandidatePool pool_;
    std::unique_ptr<FrameLook> newest_;
    std::unique_ptr<FrameLook> base_;    // the last frame added with a header block
    std::unique_ptr<FrameLook> held_;    // the frame held back
    std::unique_ptr<FrameLook> before_;  // the last frame with a header block before it
    std::vector<uint8_t> heldBytes_;
    bool hasBase_ = false;
    bool hasHeld_ = false;
    bool hasBefore_ = false;
    double heldChange_ = -1;
    double heldStep_ = -1;  // its change as a step of the picture: -1 to or from damage
    bool heldDamaged_ = false;
    int64_t heldFrame_ = 0;
    double stepsBefore_[kStepsBefore] = {-1, -1};  // the changes before the held frame's
    int64_t frames_ = 0;                           // of the current source
};

}  // namespace zeb
