// Splitting a DV recording into shots, frame by frame as a scan meets them.
// A new shot starts
// - where the line system or the aspect changes;
// - at a break in the recording date and time: a step backwards, or forwards
//   by more than kRecordingJumpSeconds beyond the time the frames in between
//   take (the recorded time has whole seconds, so neighbouring frames of one
//   recording differ by 0 or 1 s);
// - at a timecode discontinuity, as the tape's continuity tells it
//   (continuity.h): a timecode that jumps further than frames dropped in
//   capture or goes back (through midnight, and with drop-frame labels
//   skipped as they are counted), or whose drop-frame flag changes. A few
//   labels skipped within one recording (frames dropped in capture) or the
//   label before repeated (a frame written twice) start no shot;
// - at a picture cut: a change of the DC picture from the frame before above
//   the cut threshold, or, between two frames that both carry a recording
//   date and time or a timecode that did not break, above the higher
//   threshold for recorded frames (frame_look.h). The scanner hands in a
//   change only where the picture rests around it (kSteadyChange), so that
//   fades, dissolves and flashes are no cuts.
// A frame whose packs cannot be read takes nothing away: the next frame that
// carries them is compared with the last one that did. Memory does not grow
// with the recording: only the last readings and the open shot are kept.
#pragma once

#include <cstdint>
#include <optional>

#include "format/dv_packs.h"
#include "format/geometry.h"
#include "input/frame_look.h"
#include "tape/continuity.h"

namespace zeb {

constexpr double kRecordingJumpSeconds = 2.0;

enum class ShotStart : uint8_t {
    First,          // the first frame of a source
    LineSystem,     // 525 after 625 lines or the other way round
    Aspect,         // 16:9 after 4:3 or the other way round
    RecordingTime,  // a break in the recording date and time
    Timecode,       // a timecode discontinuity
    PictureCut,     // a large change of the DC picture, no packs to tell
};

// "first frame", "line system", "aspect", "recording date/time",
// "timecode", "picture cut".
const char* shotStartName(ShotStart start);

struct ShotSummary {
    int64_t firstFrame = 0;  // frame numbers within the source, from 0
    int64_t lastFrame = 0;
    int64_t frames = 0;
    int64_t damagedFrames = 0;  // frames with lost macroblocks or blocks recorded with an error
    // Over the shot's frames: video blocks the deck flagged, by class
    // (indexed by BlockState), damaged video blocks in even and odd DIF
    // sequences, and the frames whose damage is a clogged head's pattern.
    int64_t staCounts[kBlockStateCount] = {};
    int64_t damagedEven = 0;
    int64_t damagedOdd = 0;
    int64_t headClogFrames = 0;
    DvSystem system = 0;
    AspectFlag aspect = 0;
    ShotStart start = ShotStart::First;
    double startChange = -1;  // the picture change at a PictureCut, else -1
    // The first and last readings of the shot's frames; absent when none had one.
    std::optional<Timecode> firstTimecode;
    std::optional<Timecode> lastTimecode;
    std::optional<RecordingDate> firstDate;  // date and time together, from one frame
    std::optional<RecordingTime> firstTime;
    std::optional<RecordingDate> lastDate;
    std::optional<RecordingTime> lastTime;
};

// Seconds from 1970-01-01 00:00:00 to a recorded date and time.
int64_t recordingSeconds(const RecordingDate& date, const RecordingTime& time);

class ShotFinder {
  public:
    // `cutThreshold` applies where a frame or the one before carries no
    // readings; between recorded frames the higher of it and
    // kRecordedCutThreshold.
    explicit ShotFinder(double cutThreshold = kCutThreshold) : cutThreshold_(cutThreshold) {}

    // Takes the next frame of the source: its look, the picture change from
    // the frame before (pictureChange; negative when there was none or they
    // could not be compared) and whether the frame is damaged (lost
    // macroblocks, errors, or no header block). A frame without a header
    // block (look.system 0) stays in the open shot. Returns the shot that
    // this frame closed by starting a new one.
    std::optional<ShotSummary> add(const FrameLook& look, double change, bool damaged);

    // Closes the open shot at the end of the source and returns it (none
    // when no frame was added); the next frame added starts a new source.
    std::optional<ShotSummary> finish();

    // The open shot.
    const ShotSummary& current() const { return shot_; }
    bool open() const { return open_; }

  private:
    struct Reading {
        int64_t frame = -1;  // -1: none read yet
        int64_t value = 0;   // seconds since 1970, or the timecode's frame count
    };
    std::optional<ShotStart> breakBefore(const FrameLook& look, double change,
                                         const dvstill::Continuity& continuity) const;
    void remember(const FrameLook& look);

    double cutThreshold_;
    bool open_ = false;
    int64_t next_ = 0;  // the number of the frame add() takes next
    ShotSummary shot_;
    bool shotAspectKnown_ = false;  // a frame of the open shot had a source-control pack
    Reading recording_;
    dvstill::ContinuityTracker continuity_;
    bool timecodeRead_ = false;  // a frame of the source carried a timecode
    bool timecodeDropFrame_ = false;
    bool previousRecorded_ = false;  // the frame before carried a date and time or a timecode
};

}  // namespace zeb
