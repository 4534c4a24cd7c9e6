/*
 * Feeds frames to the shot finder one frame late, since a picture change counts as a cut only if
 * the picture is steady after it too. Each new frame is measured against the last one with a
 * header block, releases the held frame to the finder and the candidate pool, and is then held
 * itself. A shot closed by frame 100 is therefore returned by the call that adds frame 101, and
 * finish() is needed to release the last frame.
 */
#include "tape/shot_scanner.h"

#include <algorithm>
#include <utility>

namespace zeb {

ShotScanner::ShotScanner(size_t candidatesPerShot, double cutThreshold)
    : finder_(cutThreshold),
      pool_(candidatesPerShot),
      newest_(std::make_unique<FrameLook>()),
      base_(std::make_unique<FrameLook>()),
      held_(std::make_unique<FrameLook>()),
      before_(std::make_unique<FrameLook>()) {}

std::optional<ScannedShot> ShotScanner::add(const uint8_t* bytes, size_t size) {
    lookAtRawFrame(bytes, size, newest_.get());
    return addLooked(bytes, size);
}

std::optional<ScannedShot> ShotScanner::add(const AssembledFrame& frame) {
    lookAtAssembledFrame(frame, newest_.get());
    return addLooked(frame.data.data(), frame.data.size());
}

// Expects the look in newest_, filled by either add(). The held frame is released before its look
// and bytes are overwritten.
std::optional<ScannedShot> ShotScanner::addLooked(const uint8_t* bytes, size_t size) {
    const FrameLook& look = *newest_;
    const double change = look.system != 0 && hasBase_ ? pictureChange(*base_, look) : -1;
    // A step to or from a damaged frame tells its lost blocks as much as
    // the picture: it does not count against the rest around a cut.
    const double step = look.damaged() || (hasBase_ && base_->damaged()) ? -1 : change;
    std::optional<ScannedShot> closed;
    if (hasHeld_) {
        closed = release(step);
    }
    heldStep_ = step;
    *held_ = look;
    // Copied because the pool gets these bytes in a later call, when the caller's buffer may hold
    // another frame.
    heldBytes_.assign(bytes, bytes + size);
    heldChange_ = change;
    heldDamaged_ = look.system == 0 || look.damaged();
    heldFrame_ = frames_;
    hasHeld_ = true;
    if (look.system != 0) {
        *base_ = look;
        hasBase_ = true;
    }
    ++frames_;
    return closed;
}

std::optional<ScannedShot> ShotScanner::release(double nextChange) {
    // A change counts as a cut's only where the picture rests around it; a
    // change that could not be measured (negative) rests.
    double change = heldChange_;
    const bool restsBefore = std::all_of(std::begin(stepsBefore_), std::end(stepsBefore_),
                                         [](double step) { return step <= kSteadyChange; });
    if (!restsBefore || nextChange > kSteadyChange) {
        change = -1;
    }
    std::optional<ScannedShot> closed;
    const FrameLook* before = hasBefore_ ? before_.get() : nullptr;
    // The finder goes first: if it closes a shot, the pool is emptied for that shot before this
    // frame is offered, so the frame becomes a candidate of the new one.
    if (std::optional<ShotSummary> summary = finder_.add(*held_, change, heldDamaged_)) {
        closed.emplace();
        closed->summary = std::move(*summary);
        closed->candidates = pool_.take();
        before = nullptr;  // motion across the cut says nothing of this frame
    }
    pool_.offer(heldFrame_, heldBytes_.data(), heldBytes_.size(), *held_, motionOf(*held_, before));
    // Drops the oldest step and appends this frame's own, after the test above, so that a cut does
    // not count against itself but does against the frames that follow.
    std::copy(std::begin(stepsBefore_) + 1, std::end(stepsBefore_), std::begin(stepsBefore_));
    stepsBefore_[kStepsBefore - 1] = heldStep_;
    if (held_->system != 0) {
        // Exchanges the pointers instead of copying the look, once motionOf() has used both; the
        // stale look left in held_ is overwritten by the next frame.
        std::swap(held_, before_);
        hasBefore_ = true;
    }
    hasHeld_ = false;
    return closed;
}

// Can return two shots: the last frame may close one and open another, which then ends with the
// source. The -1 passed on counts as rest, so a cut at the last frame can still be found.
std::vector<ScannedShot> ShotScanner::finish() {
    std::vector<ScannedShot> closed;
    if (hasHeld_) {
        if (std::optional<ScannedShot> shot = release(-1)) {
            closed.push_back(std::move(*shot));
        }
    }
    if (std::optional<ShotSummary> summary = finder_.finish()) {
        closed.emplace_back();
        closed.back().summary = std::move(*summary);
        closed.back().candidates = pool_.take();
    }
    hasBase_ = false;
    hasBefore_ = false;
    std::fill(std::begin(stepsBefore_), std::end(stepsBefore_), -1);
    frames_ = 0;
    return closed;
}

}  // namespace zeb
