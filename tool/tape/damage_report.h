// The warnings for the damaged frames of a stream, told as the frames are
// read. A long damaged tape would bury everything else under one line per
// frame, so damaged frames close together are told as one stretch:
// - the first damaged frame of a stream on a line of its own, at once, as
//   convert tells it;
// - then damaged frames with fewer than kStretchGap undamaged frames between
//   them make one stretch, told in one line when it ends (frames, timecodes,
//   how many were damaged and the macroblocks they lost); a stretch of one
//   frame is told as that frame;
// - at most kMaxStretchLines stretches a stream; at the end a sum of the
//   stream when not every damaged frame was told on its own line.
// With `verbose` every damaged frame is told on its own line instead. Each
// frame stays listed by `dvstill info` (and --json) with what it lost.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "format/dv_packs.h"
#include "input/sources.h"

namespace dvstill {

constexpr int64_t kStretchGap = 25;       // undamaged frames that end a stretch
constexpr int64_t kMaxStretchLines = 20;  // stretches told a stream

// What becomes of the damaged frames: pictures with their lost macroblocks
// concealed (convert, batch), or frames only looked at (index).
enum class DamageUse { Pictures, Scan };

// The help of --verbose.
constexpr const char* kVerboseHelp =
    "a warning for every damaged frame (by default damaged frames close together are told in "
    "one line), and the container library's own messages";

class DamageReport {
  public:
    // `warn` is given each warning, without the "warning: " before it.
    DamageReport(const Source& source, DamageUse use, bool verbose,
                 std::function<void(const std::string&)> warn);

    // The next frame of the stream (in order; frames left out may be
    // skipped). `concealed`: its lost macroblocks are concealed from an
    // earlier frame rather than filled from the picture around them.
    void frame(const SourceFrame& frame, bool concealed);

    // The end of the stream: the open stretch and the sum are told.
    void finish();

    int64_t damagedFrames() const { return damaged_; }

  private:
    struct Stretch {
        int64_t first = 0;  // frame indices of its first and last damaged frame
        int64_t last = 0;
        int64_t frames = 0;   // frames from its first to its last damaged one, read
        int64_t damaged = 0;  // of those, the damaged ones
        int64_t lost = 0;     // macroblocks lost
        int64_t concealed = 0;
        std::optional<zeb::Timecode> firstTimecode;
        std::optional<zeb::Timecode> lastTimecode;
        std::string single;  // the warning of its frame, while it has one
        bool told = false;   // its first frame was told on a line of its own
    };

    void close();
    std::string frameWarning(const SourceFrame& frame, bool concealed) const;

    const Source& source_;
    DamageUse use_;
    bool verbose_;
    std::function<void(const std::string&)> warn_;
    std::optional<Stretch> open_;
    int64_t sinceDamage_ = 0;  // frames read after the last damaged one
    int64_t damaged_ = 0;
    int64_t lost_ = 0;
    int64_t stretches_ = 0;
    int64_t toldAlone_ = 0;  // damaged frames told on a line of their own
};

}  // namespace dvstill
