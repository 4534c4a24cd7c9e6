#include "tape/shot_scanner.h"

#include <utility>

namespace zeb {

ShotScanner::ShotScanner(size_t candidatesPerShot, double cutThreshold)
    : finder_(cutThreshold),
      pool_(candidatesPerShot),
      current_(std::make_unique<FrameLook>()),
      previous_(std::make_unique<FrameLook>()) {}

std::optional<ScannedShot> ShotScanner::add(const uint8_t* bytes, size_t size) {
    lookAtRawFrame(bytes, size, current_.get());
    return addLooked(bytes, size);
}

std::optional<ScannedShot> ShotScanner::add(const AssembledFrame& frame) {
    lookAtAssembledFrame(frame, current_.get());
    return addLooked(frame.data.data(), frame.data.size());
}

std::optional<ScannedShot> ShotScanner::addLooked(const uint8_t* bytes, size_t size) {
    const FrameLook& look = *current_;
    const FrameLook* before = hasPrevious_ ? previous_.get() : nullptr;
    const double change = before != nullptr ? pictureChange(*before, look) : -1;
    const bool damaged = look.system == 0 || look.damaged();

    std::optional<ScannedShot> closed;
    if (std::optional<ShotSummary> summary = finder_.add(look, change, damaged)) {
        closed.emplace();
        closed->summary = std::move(*summary);
        closed->candidates = pool_.take();
        before = nullptr;  // motion across the cut says nothing of this frame
    }
    pool_.offer(frames_, bytes, size, look, motionOf(look, before));
    lastHadSystem_ = look.system != 0;
    if (lastHadSystem_) {
        std::swap(current_, previous_);
        hasPrevious_ = true;
    }
    ++frames_;
    return closed;
}

std::optional<ScannedShot> ShotScanner::finish() {
    std::optional<ScannedShot> closed;
    if (std::optional<ShotSummary> summary = finder_.finish()) {
        closed.emplace();
        closed->summary = std::move(*summary);
        closed->candidates = pool_.take();
    }
    hasPrevious_ = false;
    frames_ = 0;
    return closed;
}

}  // namespace zeb
