// Frames of streams: what their packs say (timecode, recording date and
// time), choosing one by index, timecode or recording time, selecting runs
// of them for a batch, and converting one, damaged or not, into a picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "format/dv_packs.h"
#include "input/sources.h"
#include "input/tape_seek.h"
#include "picture/picture.h"
#include "pipeline/salvage.h"

namespace dvstill {

// What the packs of a frame say, where the reading is valid.
struct FrameFacts {
    zeb::FramePacks packs;
    std::optional<zeb::Timecode> timecode;
    std::optional<int64_t> recorded;  // seconds since 1970-01-01 00:00:00 of the recording
};

FrameFacts frameFacts(const SourceFrame& frame);

// "2001-07-04 10:20:30".
std::string recordedText(int64_t seconds);

// The length of `frames` frames as "h:mm:ss.ff": hours, minutes, seconds
// and the frames left over, counted at the frame rate's whole labels (25
// for 625 lines, 30 for 525).
std::string lengthText(int64_t frames, zeb::DvSystem system);

// -1, 0 or 1 as `a`'s label comes before, is or comes after `b`'s (the
// drop-frame flag aside).
int compareTimecodes(const zeb::Timecode& a, const zeb::Timecode& b);

// Where in a stream: a frame index, a timecode or a recording time.
struct FramePoint {
    enum class By { Index, Timecode, Recorded } by = By::Index;
    int64_t index = 0;
    zeb::Timecode timecode;
    int64_t recorded = 0;     // the first second it takes
    int64_t recordedEnd = 0;  // the last: a date alone takes the whole day
    std::string text;         // as given
};

// The one frame that convert, wrap and thumb take: --frame N (by index),
// --timecode (the first frame of that timecode) or --at (the first frame
// recorded then or later).
FramePoint frameAtIndex(int64_t index);
FramePoint frameAtTimecode(const std::string& text);  // usage failure when no timecode
// A date alone ("2004-05-06") is the day from its start.
FramePoint frameRecordedAt(const std::string& text);  // usage failure when no date (and time)

// Where a reading of a raw file for `point` may begin instead of at its
// start: `before` frames before the first frame that `point` names (or at
// frame 0), or further back at the last whole frame there. `last`: the end
// of a range from `point` (null: `point` alone, as findFrame takes it: a
// timecode exactly, a recording time then or later). With `none`, no frame
// matches, and `frames` is the stream's length. Null when the file offers
// no footing to seek on (see TapeSeeker), or is no raw file that can be
// read anywhere: then read from the start.
struct SeekStart {
    std::unique_ptr<TapeSeeker> seeker;
    TapeFrame from;
    bool none = false;
    int64_t frames = 0;
};
std::unique_ptr<SeekStart> seekStart(const Source& source, const FramePoint& point, int64_t before,
                                     const FramePoint* last);

// The frames just before and after one of a stream, where they are whole,
// of its line system and next to it in time; null otherwise.
struct FrameNeighbours {
    std::shared_ptr<const SourceFrame> previous;
    std::shared_ptr<const SourceFrame> next;
};

// Whether `later` follows `earlier` in its stream with no frame between
// them (a container's times say so where it gives them), of the same line
// system: a frame that can stand beside `earlier` in time (the callers ask
// the neighbour to be whole).
bool nextToEachOther(const SourceFrame& earlier, const SourceFrame& later);

// Whether pictures of `options` look at the frames around: high quality,
// and an adaptive de-interlace or the averaging of the frames around.
bool usesNeighbours(const PictureOptions& options);

// The frame found, the last frame before it whose blocks were all found (to
// conceal what the chosen one lost), and its neighbours when asked for.
struct ChosenFrame {
    SourceFrame frame;
    std::shared_ptr<const zeb::AssembledFrame> reference;
    FrameNeighbours neighbours;
};

// Reads `source` up to the frame `point` names, and one frame beyond it
// with `withNeighbours`. Throws a Failure when there is none ("has 4
// frames: there is no frame 9").
ChosenFrame findFrame(const Source& source, const FramePoint& point, bool withNeighbours = false);

// The frames a batch takes of each stream: all, or from one point to
// another of the same kind (inclusive).
struct FrameSelection {
    bool all = true;
    FramePoint first;
    FramePoint last;
    std::string text;
};

// "all", "N", "A-B", a timecode or two ("01:02:03:04-01:02:03:10"), a
// recording time or two ("2001-07-04 10:20:30-2001-07-04 10:21:00"), each
// of which may be a date alone (the whole day); a usage failure otherwise.
FrameSelection parseFrameSelection(const std::string& text);

// Applies a selection to the frames of one stream as they come. By index:
// the frames of the range, and none once past it. By timecode or recording
// time: every frame whose reading lies within the range, with the frames
// between them whose reading is missing or invalid.
class FrameSelector {
  public:
    explicit FrameSelector(const FrameSelection& selection) : selection_(selection) {}
    bool wants(const SourceFrame& frame, const FrameFacts& facts);
    // No later frame can be wanted.
    bool finished(int64_t index) const;
    // Of a range by timecode or recording time: `frame`'s reading lies
    // past its end.
    bool past(const SourceFrame& frame, const FrameFacts& facts) const;
    const FrameSelection& selection() const { return selection_; }
    int64_t taken() const { return taken_; }
    // Why nothing was taken of a stream of `frames` frames.
    std::string nothingTaken(const Source& source, int64_t frames) const;
    // A warning when a range of frame numbers reaches past the end of a
    // stream of `frames` frames, of which some were taken; "" otherwise.
    std::string pastTheEnd(const Source& source, int64_t frames) const;

  private:
    FrameSelection selection_;
    bool inside_ = false;
    int64_t taken_ = 0;
};

// Makes `salvager` keep `frame` (when undamaged) to conceal later frames'
// losses from, decoded as pictures of `options` are. A map that cannot be
// loaded is left for the frame being converted to report.
void rememberFrame(zeb::Converter& converter, zeb::FrameSalvager& salvager,
                   const zeb::AssembledFrame& frame, const PictureOptions& options);

// The warning for a frame converted although blocks were lost, or "" for
// an undamaged one. `concealed`: from an earlier frame, else from the picture around it.
std::string damageWarning(const Source& source, const SourceFrame& frame, bool concealed);

// The warning for a frame converted through the salvager, from what the
// conversion found (`damage`, may be null): the frame's damage, its
// inconsistent blocks, and where its concealed macroblocks came from (or
// that it was decoded as it is, without `conceal`); "" for an undamaged
// frame.
std::string damageWarning(const Source& source, const SourceFrame& frame,
                          const zeb::FrameDamage* damage, bool conceal);

// Converts `frame` of `source` into the picture at `destination`. Through
// `salvager` when given (it keeps an undamaged frame to conceal later ones
// from): lost macroblocks are concealed from the last undamaged frame the
// salvager saw, else filled from the picture around them. Without one, an undamaged frame is
// converted as its DvfFile is, and a damaged one through a salvager that
// has seen nothing. `strict` refuses a frame that lost anything instead.
// `neighbours` go to the high-quality path (usesNeighbours).
// Returns the warning for a damaged frame, "" for an undamaged one; throws a
// Failure naming the frame. `buffers` as writePicture takes them.
std::string convertSourceFrame(zeb::Converter& converter, zeb::FrameSalvager* salvager,
                               const Source& source, const SourceFrame& frame,
                               const std::string& destination, const PictureOptions& options,
                               bool strict, const FrameNeighbours& neighbours = {},
                               PictureBuffers* buffers = nullptr);

// Whether `point` names another frame than the first.
inline bool asksAnotherFrame(const FramePoint& point) {
    return point.by != FramePoint::By::Index || point.index != 0;
}

// The DvfFile bytes of a DV still (the file itself) or of the frame of a
// stream that `point` names, whose blocks must all have been found: a
// DvfFile keeps no record of what a frame lost, so `made` (what is made of
// it, for the message) is made of undamaged frames only.
// With `allowDamaged` a damaged frame whose line system is known is taken
// as it was found, with a warning.
Bytes undamagedStillBytes(const Source& source, const FramePoint& point, const char* made,
                          bool allowDamaged = false);

}  // namespace dvstill
