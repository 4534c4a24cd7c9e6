/*
 * Locates frames in a regular file of raw DV by positioned reads instead of reading it all.
 * start() must have succeeded before the searches run, for it puts frame 0 into chain_, which they
 * share and grow. Each search looks through the chain first and, where that does not answer, has
 * extendTo() carry it further: probe() reads a frame at a distance, regular() judges whether the
 * gap may be jumped, and walkChain() reads frame by frame where it may not. Searches stop growing
 * the chain once ended_ is set or spent() says that enough was tried.
 */
#include "input/tape_seek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/interrupt.h"
#include "format/calendar.h"

namespace dvstill {

namespace {

// Owns the descriptor from construction on and closes it once, which is why copying is ruled out.
class FileTapeBytes : public TapeBytes {
  public:
    FileTapeBytes(int fd, int64_t size) : fd_(fd), size_(size) {}
    ~FileTapeBytes() override { ::close(fd_); }
    FileTapeBytes(const FileTapeBytes&) = delete;
    FileTapeBytes& operator=(const FileTapeBytes&) = delete;

    int64_t size() const override { return size_; }

    // pread takes its offset with the call and moves no file position, so probes and walks can
    // alternate freely. A call broken off by a signal before it read anything is repeated; a short
    // count is passed on, and probe() loops to fill its window.
    int64_t readAt(int64_t offset, uint8_t* into, size_t wanted) override {
        for (;;) {
            const ssize_t got = ::pread(fd_, into, wanted, static_cast<off_t>(offset));
            if (got >= 0) {
                return got;
            }
            if (errno != EINTR) {
                return -1;
            }
        }
    }

  private:
    int fd_;
    int64_t size_;
};

// A stretch shorter than this many frames is read frame by frame rather
// than halved again.
constexpr int64_t kWalkFrames = 4;
// Past this many probes a search gives up and the stream is read from the
// start: a tape broken in hundreds of places is read faster that way.
constexpr int32_t kMostProbes = 400;

// What the packs of an assembled frame say of its place in time.
void readFacts(const zeb::AssembledFrame& raw, TapeFrame* frame) {
    frame->system = raw.system;
    frame->whole = raw.condition == zeb::RawFrameCondition::Complete;
    // Cleared first because probe() reuses one TapeFrame for several candidates. The label is not
    // cleared, so it means something only while timecode is 0 or more.
    frame->timecode = -1;
    frame->recorded.reset();
    if (raw.system == 0) {
        return;
    }
    const zeb::FramePacks packs =
        zeb::readRawFramePacksAs(raw.data.data(), raw.data.size(), raw.system);
    if (packs.timecode.state == zeb::PackState::Valid) {
        frame->label = packs.timecode.value;
        frame->timecode = zeb::timecodeToFrames(packs.timecode.value, raw.system);
    }
    if (packs.date.state == zeb::PackState::Valid && packs.time.state == zeb::PackState::Valid) {
        const zeb::RecordingDate& date = packs.date.value;
        const zeb::RecordingTime& time = packs.time.value;
        // The recorder's date and clock are taken as they stand, with no time zone applied: 2
        // January 1970, 00:01:05 gives 1 * 86400 + 65 = 86465.
        frame->recorded = zeb::daysFromCivil(date.year, date.month, date.day) * 86400 +
                          time.hours * 3600 + time.minutes * 60 + time.seconds;
    }
}

// What a frame needs to serve as either end of a regular stretch: without a timecode there is
// nothing to check the distance against.
bool good(const TapeFrame& frame) {
    return frame.whole && frame.timecode >= 0;
}

}  // namespace

std::unique_ptr<TapeBytes> openTapeBytes(const Source& source) {
    // An open stream has already given up bytes that cannot be read again, and a feed's frames are
    // not those of the file, so offsets into the path would not fit either.
    if (source.kind != SourceKind::RawStream || source.stream != nullptr || source.path == "-" ||
        source.feed) {
        return nullptr;
    }
    const int fd = ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    // The type is asked of the open descriptor, not of the path, so the file that was checked is
    // the one that gets read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileTapeBytes>(fd, static_cast<int64_t>(info.st_size));
}

// A frame found away from the chain. After a successful probe() both offsets count from the start
// of the stream, but frame.index is still unset: the caller works it out from the distance to a
// known frame.
struct TapeSeeker::Probe {
    TapeFrame frame;
    zeb::AssembledFrame raw;
};

// `bytes` must not be null. size_ is taken from the member bytes_, since the parameter has been
// moved from by then; this relies on bytes_ being declared before size_.
TapeSeeker::TapeSeeker(std::unique_ptr<TapeBytes> bytes, std::string name, zeb::DvSystem system)
    : bytes_(std::move(bytes)),
      name_(std::move(name)),
      size_(bytes_->size()),
      system_(system),
      frameBytes_(zeb::rawFrameBytes(system)) {}

// Both probes and walks read through here, so an interrupt is noticed before each read and a
// failed one becomes a Failure. A result of 0 is the end of the stream, not an error.
int64_t TapeSeeker::read(int64_t offset, uint8_t* into, size_t wanted) {
    stopWhenInterrupted();
    ++reads_;
    const int64_t got = bytes_->readAt(offset, into, wanted);
    if (got < 0) {
        // Saved before the message is built, because the string work may change errno.
        const int error = errno;
        throw Failure("cannot read " + name_ + " at offset " + std::to_string(offset) + ": " +
                      std::strerror(error));
    }
    return got;
}

// probes_ is not reset between searches, so the limit covers them all together, with wholeAt() and
// frameNear() counting too. Reads made by walk() do not count.
bool TapeSeeker::spent() const {
    return stuck_ || probes_ > kMostProbes;
}

// Walks from offset 0 and stops at the first frame, wherever it begins, so leading bytes that are
// no DIF block do not matter.
bool TapeSeeker::start() {
    SourceFrame first;
    const TapeFrame zero;
    if (!walk(zero, [&](SourceFrame& frame) {
            first = std::move(frame);
            return false;
        })) {
        return false;
    }
    TapeFrame frame;
    frame.index = 0;
    frame.offset = first.frame.offset;
    readFacts(first.frame, &frame);
    if (!good(frame) || frame.system != system_) {
        return false;
    }
    // Frame 0 settles the drop-frame counting for the whole seeker: the length of a day and the
    // reading of the timecodes searched for both follow from it.
    dropFrame_ = frame.label.dropFrame;
    framesPerDay_ = zeb::framesPerDay(frame.system, dropFrame_);
    // Both are divisors later on, in regular() and in the offset arithmetic.
    if (frameBytes_ <= 0 || framesPerDay_ <= 0) {
        return false;
    }
    // From here on the chain is never empty, which the calls of chain_.back() depend on.
    // Neighbours whose indexes differ by more than one are the good ends of a regular stretch; the
    // others were read one after the other.
    chain_.assign(1, frame);
    return true;
}

// Runs a fresh assembler over the bytes from from.offset. The assembler counts offsets from where
// it was started, so from.offset is added to each frame before it is used.
bool TapeSeeker::walk(const TapeFrame& from, const std::function<bool(SourceFrame&)>& visit) {
    int64_t position = from.offset;
    zeb::RawFrameAssembler assembler([this, &position](uint8_t* into, size_t wanted) -> int64_t {
        if (position >= size_) {
            return 0;
        }
        const int64_t got = read(position, into, wanted);
        position += got;
        return got;
    });
    SourceFrame frame;
    frame.index = from.index;
    bool first = true;
    while (!interrupted() && assembler.next(&frame.frame)) {
        // Frame 0 may lie after bytes that are no DIF block; any other
        // frame handed in starts where it was found.
        if (first && frame.frame.offset != 0 && from.offset != 0) {
            return false;
        }
        first = false;
        frame.frame.offset += from.offset;
        // The same frames may be walked more than once, by the chain and by a caller. Counting
        // only past the highest index told keeps their skipped bytes from being added twice: after
        // frames 0 to 9, a walk from 8 counts again from 10.
        if (frame.index > toldUpTo_) {
            skipped_.frame(frame.frame, frame.index);
            toldUpTo_ = frame.index;
        }
        if (!visit(frame)) {
            break;
        }
        ++frame.index;
    }
    // Throws if the loop was left because of a signal, so that a reading broken off is not taken
    // for the end of the stream.
    stopWhenInterrupted();
    return !first;
}

// Tries the frames that begin in the window in turn and takes the first that qualifies, so the one
// found may lie later than `offset`; callers that need an exact place compare offsets. On false,
// `found` may hold a rejected frame.
bool TapeSeeker::probe(int64_t offset, Probe* found, bool timed) {
    ++probes_;
    if (frameBytes_ <= 0) {
        return false;
    }
    // Two frames and a few blocks: a whole frame starts in the first.
    const int64_t window =
        std::min<int64_t>(2 * frameBytes_ + 3 * zeb::kDifBlockBytes, size_ - offset);
    if (window <= 0) {
        return false;
    }
    Bytes bytes(static_cast<size_t>(window));
    size_t held = 0;
    while (held < bytes.size()) {
        const int64_t got =
            read(offset + static_cast<int64_t>(held), bytes.data() + held, bytes.size() - held);
        // The file gave less than its size promised; the assembler works with what was read.
        if (got == 0) {
            break;
        }
        held += static_cast<size_t>(got);
    }
    zeb::RawFrameAssembler assembler(zeb::memoryStreamRead(bytes.data(), held));
    while (assembler.next(&found->raw)) {
        // Offsets here count from the window's start. A frame beginning a full frame's length in
        // or later belongs to a probe further on.
        if (found->raw.offset >= frameBytes_) {
            break;
        }
        readFacts(found->raw, &found->frame);
        if (found->frame.whole && (found->frame.timecode >= 0 || !timed) &&
            found->raw.headerFound && found->frame.system == system_) {
            found->frame.offset = offset + found->raw.offset;
            found->raw.offset = found->frame.offset;
            return true;
        }
    }
    return false;
}

// Compares distance in bytes, timecode and recording clock, and any disagreement refuses the
// stretch. Neither frame's index is used, since that of a probed frame is not known yet.
bool TapeSeeker::regular(const TapeFrame& from, const TapeFrame& to) const {
    if (!good(from) || !good(to) || from.system != to.system ||
        from.label.dropFrame != to.label.dropFrame) {
        return false;
    }
    const int64_t apart = to.offset - from.offset;
    if (apart <= 0 || apart % frameBytes_ != 0) {
        return false;
    }
    const int64_t frames = apart / frameBytes_;
    // The remainder carries the count through midnight: with 2160000 frames a day, timecode
    // 2159990 and 20 frames on must give 10.
    if ((from.timecode + frames) % framesPerDay_ != to.timecode) {
        return false;
    }
    if (from.recorded.has_value() != to.recorded.has_value()) {
        return false;
    }
    if (from.recorded) {
        // Within a recording its clock runs with the frames: a second per
        // 25 frames (29.97 for 525 lines), and one more where the stretch
        // crosses into the next second.
        const int64_t seconds = *to.recorded - *from.recorded;
        // 29 rather than 29.97 keeps this in whole numbers and errs on the wide side: 300 frames
        // of 525 lines may move the clock by up to 300 / 29 + 1 = 11 seconds.
        const int64_t perSecond = from.system == zeb::kSystem525 ? 29 : 25;
        if (seconds < 0 || seconds > frames / perSecond + 1) {
            return false;
        }
    }
    return true;
}

void TapeSeeker::walkChain(int64_t offset) {
    // A copy, because push_back below may move the chain's storage.
    const TapeFrame from = chain_.back();
    bool more = false;
    const bool walked = walk(from, [&](SourceFrame& frame) {
        // The walk begins with the chain's own last frame, which is already in it.
        if (frame.index == from.index) {
            return true;
        }
        TapeFrame next;
        next.index = frame.index;
        next.offset = frame.frame.offset;
        readFacts(frame.frame, &next);
        chain_.push_back(next);
        // Going on past `offset` until a good frame comes leaves the chain, unless the stream ends
        // first, on a frame that can begin a regular stretch.
        more = next.offset < offset || !good(next);
        return more;
    });
    if (!walked) {
        // No frame starts where one was found: the chain goes no further.
        stuck_ = true;
    } else if (more || chain_.back().index == from.index) {
        // Either the walk ran out while it still wanted frames, or nothing followed the chain's
        // last frame. Only here is the end of the stream established.
        ended_ = true;
    }
}

void TapeSeeker::extendTo(int64_t offset) {
    const int64_t window = 2 * frameBytes_ + 3 * zeb::kDifBlockBytes;
    // Leaves room for a full probe window before the end, so passing size_ means "as far as
    // possible". The last frames are then added by walkChain(), one per call where they are good,
    // until it finds no more.
    offset = std::min(offset, std::max<int64_t>(0, size_ - window));
    TapeFrame last = chain_.back();
    if (offset <= last.offset + kWalkFrames * frameBytes_) {
        walkChain(offset);
        return;
    }
    Probe target;
    // Nothing usable ahead, or only what the chain already covers: reading on is the way left to
    // make progress.
    if (!probe(offset, &target) || target.frame.offset <= last.offset) {
        walkChain(offset);
        return;
    }
    while (!spent() && !ended_) {
        last = chain_.back();
        if (last.offset >= target.frame.offset) {
            return;
        }
        // Tried anew after each break that was walked over, since the rest up to the target is
        // often regular again and can then be jumped at once.
        if (regular(last, target.frame)) {
            target.frame.index = last.index + (target.frame.offset - last.offset) / frameBytes_;
            chain_.push_back(target.frame);
            return;
        }
        // Halve the stretch to the frame that disagrees until it is short.
        TapeFrame low = last;
        TapeFrame high = target.frame;
        // `low` is always the chain's last frame. Say the target is 1000 frames on and the
        // timecode jumps at frame 701: 500 agrees, 750 does not, 625 and 687 agree, 718 and 702 do
        // not, 694 and 698 agree. That leaves 4 frames, and walkChain() reads from 698 to 702.
        while (!spent() && high.offset - low.offset > kWalkFrames * frameBytes_) {
            const int64_t half = (high.offset - low.offset) / frameBytes_ / 2;
            Probe middle;
            // A probe passes over damaged frames and may come out at or beyond `high`; only a
            // frame strictly between the two narrows the stretch.
            if (!probe(low.offset + half * frameBytes_, &middle) ||
                middle.frame.offset >= high.offset || middle.frame.offset <= low.offset) {
                break;
            }
            if (regular(low, middle.frame)) {
                middle.frame.index = low.index + (middle.frame.offset - low.offset) / frameBytes_;
                chain_.push_back(middle.frame);
                low = middle.frame;
            } else {
                high = middle.frame;
            }
        }
        walkChain(high.offset);
    }
}

// `index` must be 0 or more. The chain is first taken far enough, each time aiming where the frame
// would lie if no bytes were lost or added on the way.
std::optional<TapeFrame> TapeSeeker::atOrBefore(int64_t index) {
    while (chain_.back().index < index && !ended_ && !spent()) {
        const TapeFrame& last = chain_.back();
        extendTo(last.offset + (index - last.index) * frameBytes_);
    }
    if (chain_.back().index <= index) {
        // Short of the frame without having seen the stream's end, the chain cannot say whether
        // the frame exists. With the end seen, its last frame is the answer.
        if (chain_.back().index < index && !ended_) {
            return std::nullopt;
        }
        return chain_.back();
    }
    // The last frame of the chain at or before it: the frame itself, or the
    // start of the regular stretch that passes it.
    const auto after = std::upper_bound(
        chain_.begin(), chain_.end(), index,
        [](int64_t wanted, const TapeFrame& known) { return wanted < known.index; });
    // There is always an entry before `after`, because the chain begins with frame 0.
    const TapeFrame& known = *(after - 1);
    if (known.index == index) {
        return known;
    }
    // Worked out, not read: 30 frames past a known one, with frames of 144000 bytes, the offset is
    // 4320000 higher and the timecode 30 further, wrapped at midnight. The recording time is
    // dropped, since the ends do not tell in which frame the second changes.
    TapeFrame inside = known;
    const int64_t ahead = index - known.index;
    inside.index = index;
    inside.offset = known.offset + ahead * frameBytes_;
    inside.timecode = static_cast<int32_t>((known.timecode + ahead) % framesPerDay_);
    (void)zeb::framesToTimecode(inside.timecode, inside.system, dropFrame_, &inside.label);
    inside.recorded.reset();
    return inside;
}

TapeSeeker::Search TapeSeeker::firstWithTimecode(const zeb::Timecode& low,
                                                 const zeb::Timecode& high) {
    Search result;
    zeb::Timecode from = low;
    zeb::Timecode to = high;
    // Both limits take the stream's own drop-frame flag, so that their frame counts compare with
    // those in the chain.
    from.dropFrame = to.dropFrame = dropFrame_;
    const int64_t first = zeb::timecodeToFrames(from, system_);
    const int64_t last = zeb::timecodeToFrames(to, system_);
    if (first < 0 || last < first) {
        return result;
    }
    // The first of `span` frames whose timecodes count up from `start`
    // (none past midnight) that lies in the range: how far into them.
    const auto firstOf = [&](int64_t start, int64_t span) -> std::optional<int64_t> {
        // With the range 1200 to 1300, frames counting from 1000 enter it 200 frames in, provided
        // the span is longer than that; frames counting from 1250 are in it at once.
        const int64_t ahead = std::max<int64_t>(0, first - start);
        if (ahead < span && start + ahead <= last) {
            return ahead;
        }
        return std::nullopt;
    };
    const auto found = [&](const TapeFrame& frame) {
        result.settled = result.found = true;
        result.frame = frame;
        return result;
    };
    size_t checked = 0;  // chain entries looked at
    for (;;) {
        // `checked` outlives the growth of the chain, so each entry is looked at once and in
        // stream order, which makes the first match the earliest.
        for (; checked < chain_.size(); ++checked) {
            const TapeFrame& known = chain_[checked];
            if (checked > 0 && known.index > chain_[checked - 1].index + 1) {
                // A regular stretch: the timecodes from the frame before on,
                // through midnight where it passes it.
                const TapeFrame& before = chain_[checked - 1];
                const int64_t inside = known.index - before.index - 1;
                // Frames inside the stretch that come before midnight: after timecode 2159997 of
                // 2160000 there are two, 2159998 and 2159999. The rest count from 0 and are
                // searched separately.
                const int64_t toMidnight =
                    std::min<int64_t>(inside, framesPerDay_ - 1 - before.timecode);
                std::optional<int64_t> ahead = firstOf(before.timecode + 1, toMidnight);
                if (!ahead && inside > toMidnight) {
                    ahead = firstOf(0, inside - toMidnight);
                    if (ahead) {
                        *ahead += toMidnight;
                    }
                }
                if (ahead) {
                    const std::optional<TapeFrame> frame = atOrBefore(before.index + 1 + *ahead);
                    return frame ? found(*frame) : result;
                }
            }
            // Looked at after the stretch that leads up to it, whose frames come earlier in the
            // stream. A frame without a timecode holds -1 and cannot match, as `first` is at least
            // 0.
            if (known.timecode >= first && known.timecode <= last) {
                return found(known);
            }
        }
        if (ended_) {
            result.settled = true;
            result.frames = chain_.back().index + 1;
            return result;
        }
        if (spent()) {
            return result;
        }
        const TapeFrame& end = chain_.back();
        // Where the range would begin if the timecode ran on without a
        // break; a range behind the chain's end can lie only after a
        // restart, somewhere up to the end.
        if (end.timecode >= 0 && first > end.timecode) {
            extendTo(end.offset + (first - end.timecode) * frameBytes_);
        } else {
            extendTo(size_);
        }
    }
}

// Goes through the chain as firstWithTimecode() does, but a stretch tells recording times only at
// its ends, so the place where the clock reaches `low` has to be probed for.
TapeSeeker::Search TapeSeeker::firstRecordedFrom(int64_t low, int64_t high) {
    Search result;
    size_t checked = 0;
    for (;;) {
        for (; checked < chain_.size(); ++checked) {
            const TapeFrame& known = chain_[checked];
            const TapeFrame* before = checked > 0 ? &chain_[checked - 1] : nullptr;
            if (before != nullptr && known.index > before->index + 1 && before->recorded &&
                known.recorded && *before->recorded < low && *known.recorded >= low) {
                // Inside a regular stretch the clock runs forward: halve it
                // to the last frame recorded before, a few frames short.
                TapeFrame below = *before;
                int64_t above = known.index;
                // `below` stays a frame recorded before `low` and `above` one recorded at or after
                // it. Stopping early therefore only leaves the result further ahead of the match,
                // never past it.
                while (above - below.index > 2 && !spent()) {
                    const int64_t middle = below.index + (above - below.index) / 2;
                    Probe probed;
                    const int64_t offset = below.offset + (middle - below.index) * frameBytes_;
                    // A frame found at another offset means the one asked for could not be used,
                    // so `middle` would not be its number.
                    if (!probe(offset, &probed) || probed.frame.offset != offset ||
                        !probed.frame.recorded) {
                        break;
                    }
                    if (*probed.frame.recorded < low) {
                        probed.frame.index = middle;
                        below = probed.frame;
                    } else {
                        above = middle;
                    }
                }
                result.settled = result.found = true;
                result.frame = below;
                return result;
            }
            if (known.recorded && *known.recorded >= low && *known.recorded <= high) {
                result.settled = result.found = true;
                result.frame = known;
                return result;
            }
        }
        if (ended_) {
            result.settled = true;
            result.frames = chain_.back().index + 1;
            return result;
        }
        if (spent()) {
            return result;
        }
        const TapeFrame& end = chain_.back();
        if (end.recorded && low > *end.recorded) {
            const int64_t ahead = low - *end.recorded;
            // Seconds turned into frames, rounded down: 10 seconds are 299 frames for 525 lines
            // and 250 otherwise. This only chooses where to read next.
            extendTo(end.offset + (system_ == zeb::kSystem525 ? ahead * 30000 / 1001 : ahead * 25) *
                                      frameBytes_);
        } else {
            extendTo(size_);
        }
    }
}

// Repeats because one call may add a single frame near the end. False means that the search was
// spent first.
bool TapeSeeker::chainToEnd() {
    while (!ended_ && !spent()) {
        extendTo(size_);
    }
    return ended_;
}

bool TapeSeeker::timecodeLater(int64_t index, const zeb::Timecode& low, const zeb::Timecode& high) {
    zeb::Timecode from = low;
    zeb::Timecode to = high;
    from.dropFrame = to.dropFrame = dropFrame_;
    const int32_t first = zeb::timecodeToFrames(from, system_);
    const int32_t last = zeb::timecodeToFrames(to, system_);
    // Any doubt is answered with true: a limit that is no timecode, or a chain that did not reach
    // the end, proves nothing about later frames.
    if (first < 0 || last < 0 || !chainToEnd()) {
        return true;
    }
    for (size_t i = 1; i < chain_.size(); ++i) {
        const TapeFrame& before = chain_[i - 1];
        const TapeFrame& known = chain_[i];
        if (known.index <= index) {
            continue;
        }
        if (known.index == before.index + 1) {
            if (known.timecode >= first && known.timecode <= last) {
                return true;
            }
            continue;
        }
        // A regular stretch: the timecodes of its frames after `index`.
        const int64_t start = std::max(before.index + 1, index + 1) - before.index;
        // With the stretch from frame 100 (timecode 5000) to 200 and `index` 150, the frames after
        // it run from 5051, that of frame 151, to 5100, that of frame 200 itself.
        const int64_t lowest = before.timecode + start;
        const int64_t highest = before.timecode + (known.index - before.index);
        if (highest >= framesPerDay_ || (lowest <= last && highest >= first)) {
            return true;  // (past midnight: taken for a yes)
        }
    }
    return false;
}

bool TapeSeeker::recordedLater(int64_t index, int64_t recorded, int64_t low, int64_t high) {
    if (!chainToEnd()) {
        return true;
    }
    for (size_t i = 1; i < chain_.size(); ++i) {
        const TapeFrame& before = chain_[i - 1];
        const TapeFrame& known = chain_[i];
        if (known.index <= index) {
            continue;
        }
        if (known.index == before.index + 1) {
            if (known.recorded && *known.recorded >= low && *known.recorded <= high) {
                return true;
            }
            continue;
        }
        // A regular stretch: its clock runs from the one to the other, in
        // the stretch that holds frame `index` from that frame's time on.
        if (!before.recorded || !known.recorded) {
            // regular() lets both ends have a recording time or neither, so this stretch offers no
            // time to compare.
            continue;
        }
        // Frames after `index` in its own stretch are not recorded before it. If the stretch runs
        // from 1000 to 1020 seconds and frame `index` is at 1010, a range of 1000 to 1005 is
        // already behind it.
        const int64_t from =
            before.index < index ? std::max(*before.recorded, recorded) : *before.recorded;
        if (from <= high && *known.recorded >= low) {
            return true;
        }
    }
    return false;
}

bool TapeSeeker::wholeAt(const TapeFrame& frame) {
    Probe found;
    // The timecode is not asked for, as it has no bearing on wholeness. The offsets must agree,
    // because a probe that meets a damaged frame goes on to the next.
    return probe(frame.offset, &found, false) && found.frame.offset == frame.offset;
}

bool TapeSeeker::frameNear(int64_t offset, SourceFrame* frame) {
    Probe found;
    if (!probe(offset, &found, false)) {
        return false;
    }
    // The raw frame's offset already counts from the start of the stream, set so by probe().
    frame->index = -1;
    frame->frame = std::move(found.raw);
    return true;
}

}  // namespace dvstill
