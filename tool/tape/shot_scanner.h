// The scan behind an index of shots: every frame of a source is looked at
// quickly (frame_look.h), compared with the frame before, handed to the shot
// finder, and offered to the open shot's pool of still candidates. Each
// shot that closes comes out with its summary and its candidates, best
// first by the cheap rank; the scanner then forgets it. Two looks and the
// open shot's candidates are all it holds.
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
    // Returns the shot that this frame closed.
    std::optional<ScannedShot> add(const uint8_t* bytes, size_t size);

    // The next frame as RawFrameAssembler put it together (of no known line
    // system, it is taken as damaged).
    std::optional<ScannedShot> add(const AssembledFrame& frame);

    // The end of the source: returns its last shot; the next frame added
    // starts a new source.
    std::optional<ScannedShot> finish();

    int64_t framesSeen() const { return frames_; }

    // The look at the frame added last, as the scan used it (system 0 before
    // the first frame, or when that frame had no header block); it stays
    // until the next add.
    const FrameLook& lastLook() const { return lastHadSystem_ ? *previous_ : *current_; }

  private:
    // Goes on once current_ holds the look at the frame of `size` bytes.
    std::optional<ScannedShot> addLooked(const uint8_t* bytes, size_t size);

    ShotFinder finder_;
    CandidatePool pool_;
    std::unique_ptr<FrameLook> current_;
    std::unique_ptr<FrameLook> previous_;  // the last frame with a header block, if any
    bool hasPrevious_ = false;
    bool lastHadSystem_ = false;  // the look added last went to previous_
    int64_t frames_ = 0;          // of the current source
};

}  // namespace zeb
