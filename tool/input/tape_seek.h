// Reaching a frame far into a raw DV file in a few reads, however long the
// tape, by its number, its timecode or its recording time.
//
// A raw stream keeps no index, but a stretch of tape captured without a
// hitch is regular: whole frames back to back, each one frame's bytes long,
// the timecode counting up by one from frame to frame. Two whole frames at
// offsets a whole number k of frames apart, whose timecodes are k apart too
// (and whose recording times agree with k frames), are taken as the ends of
// such a stretch: the k - 1 frames between them are whole, their numbers
// and timecodes follow. Where two frames read disagree (a frame dropped in
// capture, bytes lost or inserted, a new recording, damage), the stretch
// between them is halved until it is a few frames long and those are read
// one after the other. So the seeker keeps a chain of frames from frame 0,
// each told from the one before by a regular stretch or by reading every
// frame between: every frame up to the chain's end is known, its number as
// a reading from the start gives it, and a timecode or recording time is
// looked up in the chain, not guessed. The guesses (where a frame number,
// a timecode or a time should lie) only say where to read next.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/dv_packs.h"
#include "input/sources.h"

namespace dvstill {

// The bytes of a raw stream that can be read at any offset.
class TapeBytes {
  public:
    virtual ~TapeBytes() = default;
    virtual int64_t size() const = 0;
    // Up to `wanted` bytes from `offset` into `into`, fewer only at the end
    // of the stream; -1 when reading failed (the reason in errno).
    virtual int64_t readAt(int64_t offset, uint8_t* into, size_t wanted) = 0;
};

// The bytes of `source` when it is a raw DV stream in a regular file, read
// as they are (no passes merged into it, not standard input); null otherwise.
std::unique_ptr<TapeBytes> openTapeBytes(const Source& source);

// A frame whose place in the stream is known.
struct TapeFrame {
    int64_t index = 0;   // as a reading of the stream from its start numbers it
    int64_t offset = 0;  // of its first DIF block
    zeb::DvSystem system = 0;
    bool whole = false;               // every DIF block found in its place, none flagged
    int32_t timecode = -1;            // frames since 00:00:00:00, -1 without a valid timecode
    zeb::Timecode label;              // that timecode as recorded
    std::optional<int64_t> recorded;  // seconds since 1970 of its recording date and time
};

class TapeSeeker {
  public:
    // `name` names the stream in messages; `system` is the line system of
    // its first frame.
    TapeSeeker(std::unique_ptr<TapeBytes> bytes, std::string name, zeb::DvSystem system);

    // Reads frame 0; false when the stream gives no footing to seek on
    // (frame 0 is not whole, of another line system or without a valid
    // timecode): then read it from the start. The searches below need it;
    // frameNear() does not. Throws a Failure when reading fails.
    bool start();

    // A frame at or before frame `index`, as near to it as the stream
    // allows (the last frame when the stream has fewer). nullopt when the
    // chain could not be taken so far in a reasonable number of reads.
    std::optional<TapeFrame> atOrBefore(int64_t index);

    // Where a search by timecode or recording time ends.
    struct Search {
        bool settled = false;  // false: read the stream from the start
        bool found = false;    // else the stream holds no such frame
        // When found: a frame at or before the first that matches, at most
        // a few frames before it (the match itself, by timecode).
        TapeFrame frame;
        int64_t frames = 0;  // the stream's frames, when none matches
    };
    // The first frame whose timecode lies from `low` to `high` (drop-frame
    // flags aside; the same timecode twice: that one).
    Search firstWithTimecode(const zeb::Timecode& low, const zeb::Timecode& high);
    // The first frame recorded from `low` to `high` seconds since 1970.
    Search firstRecordedFrom(int64_t low, int64_t high = INT64_MAX);

    // Whether a frame after frame `index` may have a timecode from `low`
    // to `high` (drop-frame flags aside), or have been recorded from `low`
    // to `high` seconds (frame `index` itself at `recorded`): false only
    // where the chain, taken to the stream's end, shows that none has.
    bool timecodeLater(int64_t index, const zeb::Timecode& low, const zeb::Timecode& high);
    bool recordedLater(int64_t index, int64_t recorded, int64_t low, int64_t high);

    // Reads the frames from `from` (a frame the seeker gave) on, one after
    // the other, as a reading from the start gives them, numbered from
    // from.index; `visit` returns false to stop. False, having visited
    // nothing, when no whole frame starts at from.offset.
    bool walk(const TapeFrame& from, const std::function<bool(SourceFrame&)>& visit);

    // Whether `frame` (one the seeker gave) is whole: a frame inside a
    // regular stretch is taken for whole until it is read, and a deck's
    // damage in place keeps a stretch regular.
    bool wholeAt(const TapeFrame& frame);

    // The first whole frame that starts at `offset` or within a frame's
    // bytes after it, into `frame` (its index -1: not known); false when
    // there is none.
    bool frameNear(int64_t offset, SourceFrame* frame);

    // The bytes of one frame of the stream's line system.
    int64_t frameBytes() const { return frameBytes_; }
    int64_t size() const { return size_; }
    // Reads of the stream so far.
    int64_t reads() const { return reads_; }
    // What the frames read one after the other (by walk() and in the
    // chain) showed of bytes that are no DIF block, as a reading tells it;
    // "" when they showed none.
    std::string skippedText() const { return skipped_.text(name_); }

  private:
    struct Probe;
    // The first whole frame starting within a frame's bytes from `offset`;
    // with `timed`, the first with a valid timecode too.
    bool probe(int64_t offset, Probe* found, bool timed = true);
    bool regular(const TapeFrame& from, const TapeFrame& to) const;
    // Takes the chain on to the frame found at `offset` (or past it).
    void extendTo(int64_t offset);
    // Reads on from the chain's end, adding each frame, until a whole frame
    // with a timecode at or past `offset` is added, or the stream ends.
    void walkChain(int64_t offset);
    int64_t read(int64_t offset, uint8_t* into, size_t wanted);
    // Takes the chain to the stream's end; false when it could not be.
    bool chainToEnd();
    bool spent() const;

    std::unique_ptr<TapeBytes> bytes_;
    std::string name_;
    int64_t size_ = 0;
    zeb::DvSystem system_ = 0;
    int64_t frameBytes_ = 0;
    int32_t framesPerDay_ = 0;
    bool dropFrame_ = false;
    std::vector<TapeFrame> chain_;
    bool ended_ = false;  // the chain reaches the stream's last frame
    bool stuck_ = false;  // a frame read once was not found again: search no more
    int64_t reads_ = 0;
    int32_t probes_ = 0;
    SkippedBytes skipped_;
    int64_t toldUpTo_ = -1;  // the last frame whose skipped bytes were counted
};

}  // namespace dvstill
