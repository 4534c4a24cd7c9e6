#include "tape/frames.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "format/calendar.h"
#include "picture/error_map.h"
#include "pipeline/picture_sinks.h"
#include "tape/shot_finder.h"

namespace dvstill {

namespace {

bool parseIndex(const std::string& text, int64_t* value) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

bool parsePoint(const std::string& text, FramePoint* point) {
    FramePoint parsed;
    parsed.text = text;
    zeb::RecordingDate date;
    zeb::RecordingTime time;
    if (parseIndex(text, &parsed.index)) {
        parsed.by = FramePoint::By::Index;
    } else if (zeb::parseTimecode(text.c_str(), text.size(), &parsed.timecode)) {
        parsed.by = FramePoint::By::Timecode;
    } else if (zeb::parseDateTime(text.c_str(), text.size(), &date, &time)) {
        parsed.by = FramePoint::By::Recorded;
        parsed.recorded = zeb::recordingSeconds(date, time);
        parsed.recordedEnd = parsed.recorded;
    } else if (const std::string day = text + " 00:00:00";
               text.size() == 10 && zeb::parseDateTime(day.c_str(), day.size(), &date, &time)) {
        parsed.by = FramePoint::By::Recorded;
        parsed.recorded = zeb::recordingSeconds(date, time);
        parsed.recordedEnd = parsed.recorded + 86399;
    } else {
        return false;
    }
    *point = parsed;
    return true;
}

// -1, 0 or 1 as `frame`'s reading of the kind of `point` comes before, is
// or comes after it; nullopt when the frame has no valid reading of it.
std::optional<int> compareToPoint(const SourceFrame& frame, const FrameFacts& facts,
                                  const FramePoint& point) {
    switch (point.by) {
        case FramePoint::By::Index:
            return frame.index < point.index ? -1 : frame.index > point.index ? 1 : 0;
        case FramePoint::By::Timecode:
            if (!facts.timecode) {
                return std::nullopt;
            }
            return compareTimecodes(*facts.timecode, point.timecode);
        case FramePoint::By::Recorded:
            if (!facts.recorded) {
                return std::nullopt;
            }
            return *facts.recorded < point.recorded      ? -1
                   : *facts.recorded > point.recordedEnd ? 1
                                                         : 0;
    }
    return std::nullopt;
}

}  // namespace

std::string recordedText(int64_t seconds) {
    const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const int64_t inDay = seconds - days * 86400;
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 0;
    zeb::civilFromDays(days, &year, &month, &day);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(inDay / 3600),
                  static_cast<long long>(inDay / 60 % 60), static_cast<long long>(inDay % 60));
    return text;
}

std::string lengthText(int64_t frames, zeb::DvSystem system) {
    const int64_t rate = system == zeb::kSystem525 ? 30 : 25;
    const int64_t seconds = frames / rate;
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60), static_cast<long long>(frames % rate));
    return text;
}

int compareTimecodes(const zeb::Timecode& a, const zeb::Timecode& b) {
    const int32_t left[] = {a.hours, a.minutes, a.seconds, a.frames};
    const int32_t right[] = {b.hours, b.minutes, b.seconds, b.frames};
    for (int i = 0; i < 4; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

FrameFacts frameFacts(const SourceFrame& frame) {
    FrameFacts facts;
    facts.packs = zeb::readRawFramePacksAs(frame.frame.data.data(), frame.frame.data.size(),
                                           frame.frame.system);
    if (facts.packs.timecode.state == zeb::PackState::Valid) {
        facts.timecode = facts.packs.timecode.value;
    }
    if (facts.packs.date.state == zeb::PackState::Valid &&
        facts.packs.time.state == zeb::PackState::Valid) {
        facts.recorded = zeb::recordingSeconds(facts.packs.date.value, facts.packs.time.value);
    }
    return facts;
}

FramePoint frameAtIndex(int64_t index) {
    FramePoint point;
    point.by = FramePoint::By::Index;
    point.index = index;
    point.text = std::to_string(index);
    return point;
}

FramePoint frameAtTimecode(const std::string& text) {
    FramePoint point;
    if (!parsePoint(text, &point) || point.by != FramePoint::By::Timecode) {
        throw Failure("--timecode: " + quote(text) +
                          " is not a timecode HH:MM:SS:FF (HH:MM:SS;FF for drop-frame)",
                      kExitUsage);
    }
    return point;
}

FramePoint frameRecordedAt(const std::string& text) {
    FramePoint point;
    if (!parsePoint(text, &point) || point.by != FramePoint::By::Recorded) {
        throw Failure("--at: " + quote(text) +
                          " is not a recording time YYYY-MM-DD HH:MM:SS or a date YYYY-MM-DD",
                      kExitUsage);
    }
    return point;
}

namespace {

// Past this many damaged frames before the one sought, the stream is read
// from the start instead.
constexpr int32_t kMostDamagedBefore = 8;

}  // namespace

std::unique_ptr<SeekStart> seekStart(const Source& source, const FramePoint& point, int64_t before,
                                     const FramePoint* last) {
    std::unique_ptr<TapeBytes> bytes = openTapeBytes(source);
    if (bytes == nullptr) {
        return nullptr;
    }
    auto start = std::make_unique<SeekStart>();
    start->seeker =
        std::make_unique<TapeSeeker>(std::move(bytes), sourceName(source.path), source.system);
    TapeSeeker& seeker = *start->seeker;
    if (!seeker.start()) {
        return nullptr;
    }
    int64_t first = 0;
    if (point.by == FramePoint::By::Index) {
        first = point.index;
    } else {
        // A range from `point` to `last`; a single point as convert takes
        // it: a timecode exactly, a recording time then or later.
        const TapeSeeker::Search search =
            point.by == FramePoint::By::Timecode
                ? seeker.firstWithTimecode(point.timecode,
                                           last != nullptr ? last->timecode : point.timecode)
                : seeker.firstRecordedFrom(point.recorded,
                                           last != nullptr ? last->recordedEnd : INT64_MAX);
        if (!search.settled) {
            return nullptr;
        }
        if (!search.found) {
            start->none = true;
            start->frames = search.frames;
            return start;
        }
        first = search.frame.index;
    }
    // From a whole frame, as a reading from the start would come to the
    // frame: the last whole frame is what a damaged one is concealed from.
    std::optional<TapeFrame> from = seeker.atOrBefore(std::max<int64_t>(0, first - before));
    for (int32_t back = 0; from && from->index > 0 && !seeker.wholeAt(*from); ++back) {
        if (back == kMostDamagedBefore) {
            return nullptr;
        }
        from = seeker.atOrBefore(from->index - 1);
    }
    if (!from) {
        return nullptr;
    }
    start->from = *from;
    return start;
}

bool nextToEachOther(const SourceFrame& earlier, const SourceFrame& later) {
    const zeb::AssembledFrame& a = earlier.frame;
    const zeb::AssembledFrame& b = later.frame;
    if (a.system != b.system || a.system == 0 || later.index != earlier.index + 1) {
        return false;
    }
    if (!earlier.timed || !later.timed) {
        return true;
    }
    // A container that lost frames between them says so in their times.
    const double period = a.system == zeb::kSystem625 ? 1.0 / 25.0 : 1001.0 / 30000.0;
    const double gap = later.seconds - earlier.seconds;
    return gap > 0.5 * period && gap < 1.5 * period;
}

bool usesNeighbours(const PictureOptions& options) {
    return options.outputQuality == zeb::OutputQuality::High &&
           (options.mode == 2 || options.mode == 3 || options.high.averageFramesAround);
}

namespace {

// Whether `frame` is the one `point` names: a number or a timecode
// exactly; a recording time then or later.
bool namesFrame(const SourceFrame& frame, const FramePoint& point) {
    if (point.by == FramePoint::By::Index) {
        return frame.index == point.index;
    }
    const std::optional<int> order = compareToPoint(frame, frameFacts(frame), point);
    return order && (point.by == FramePoint::By::Timecode ? *order == 0 : *order >= 0);
}

// A reading of a stream for findFrame, frame by frame: up to the chosen
// frame (and the one beyond it with neighbours), with the last whole frame
// before it to conceal from, and how many frames it went through.
struct FrameHunt {
    const FramePoint& point;
    const bool withNeighbours;
    ChosenFrame chosen;
    bool found = false;
    int64_t count = 0;
    std::shared_ptr<const zeb::AssembledFrame> lastWhole;
    std::shared_ptr<const SourceFrame> previous;

    FrameHunt(const FramePoint& point, bool withNeighbours)
        : point(point), withNeighbours(withNeighbours) {}

    // Whether to read on after `frame`.
    bool visit(SourceFrame& frame) {
        count = frame.index + 1;
        if (found) {
            // The one frame read beyond the chosen one.
            // A whole one: the chosen frame may be damaged, and conceals from it.
            if (frame.frame.condition == zeb::RawFrameCondition::Complete &&
                nextToEachOther(chosen.frame, frame)) {
                chosen.neighbours.next = std::make_shared<const SourceFrame>(std::move(frame));
            }
            return false;
        }
        if (namesFrame(frame, point)) {
            // (`previous` is whole.)
            if (withNeighbours && previous != nullptr && nextToEachOther(*previous, frame)) {
                chosen.neighbours.previous = previous;
            }
            chosen.frame = std::move(frame);
            chosen.reference = lastWhole;
            found = true;
            return withNeighbours;
        }
        keepPassed(frame);
        return true;
    }

    // A frame before the chosen one: the last whole one is kept to conceal
    // from, and as the previous neighbour with neighbours.
    void keepPassed(SourceFrame& frame) {
        if (frame.frame.condition == zeb::RawFrameCondition::Complete) {
            if (withNeighbours) {
                // Kept whole for the neighbour; the reference shares its bytes' copy.
                previous = std::make_shared<const SourceFrame>(std::move(frame));
                lastWhole = std::shared_ptr<const zeb::AssembledFrame>(previous, &previous->frame);
            } else {
                lastWhole = std::make_shared<const zeb::AssembledFrame>(std::move(frame.frame));
            }
        } else {
            previous = nullptr;
        }
    }

    // As before any frame was read.
    void restart() {
        chosen = ChosenFrame{};
        found = false;
        count = 0;
        lastWhole = nullptr;
        previous = nullptr;
    }
};

// What a reading from a seek start settled: the frame is chosen, no frame
// matches (the hunt's count is the stream's length), or the stream is to be
// read from its start.
enum class SeekOutcome { Chosen, Counted, ReadFromStart };

SeekOutcome huntFromSeekStart(const Source& source, const SeekStart& start, FrameHunt& hunt) {
    if (start.none) {
        hunt.count = start.frames;
        return SeekOutcome::Counted;
    }
    if (!start.seeker->walk(start.from,
                            [&hunt](SourceFrame& frame) { return hunt.visit(frame); })) {
        return SeekOutcome::ReadFromStart;
    }
    const std::string skipped = start.seeker->skippedText();
    if (!skipped.empty() && !source.skipsTold) {
        std::fprintf(stderr, "dvstill: warning: %s\n", skipped.c_str());
    }
    if (!hunt.found) {
        // By number the walk went to the end of the stream; a timecode
        // or time the chain placed but the frames did not show is
        // looked for from the start.
        if (hunt.point.by == FramePoint::By::Index) {
            return SeekOutcome::Counted;
        }
    } else if (hunt.chosen.frame.frame.condition == zeb::RawFrameCondition::Complete ||
               hunt.chosen.reference != nullptr || start.from.index == 0) {
        return SeekOutcome::Chosen;
    }
    hunt.restart();
    return SeekOutcome::ReadFromStart;
}

// The failure of a stream of `count` frames with none that `point` names.
[[noreturn]] void failNoFrame(const Source& source, const FramePoint& point, int64_t count) {
    const std::string name = sourceName(source.path);
    switch (point.by) {
        case FramePoint::By::Index:
            throw Failure(name + " has " + std::to_string(count) + " frames (" +
                          lengthText(count, source.system) + "): there is no frame " +
                          std::to_string(point.index));
        case FramePoint::By::Timecode:
            throw Failure(name + ": no frame of its " + std::to_string(count) + " has timecode " +
                          point.text);
        case FramePoint::By::Recorded:
            break;
    }
    throw Failure(name + ": no frame of its " + std::to_string(count) + " was recorded at " +
                  point.text + " or later");
}

}  // namespace

ChosenFrame findFrame(const Source& source, const FramePoint& point, bool withNeighbours) {
    FrameHunt hunt(point, withNeighbours);
    // A frame far into a raw file is reached by seeking to the frame before
    // it (the one its losses would be concealed from, and its neighbour).
    // What a reading from the start would give differs only where both it
    // and that frame are damaged: then read from the start.
    const std::unique_ptr<SeekStart> start =
        asksAnotherFrame(point) ? seekStart(source, point, 1, nullptr) : nullptr;
    const SeekOutcome outcome =
        start != nullptr ? huntFromSeekStart(source, *start, hunt) : SeekOutcome::ReadFromStart;
    if (outcome == SeekOutcome::Chosen) {
        return hunt.chosen;
    }
    if (outcome == SeekOutcome::ReadFromStart) {
        readSourceFrames(source, [&hunt](SourceFrame& frame) { return hunt.visit(frame); });
    }
    if (hunt.found) {
        return hunt.chosen;
    }
    failNoFrame(source, point, hunt.count);
}

FrameSelection parseFrameSelection(const std::string& text) {
    FrameSelection selection;
    selection.text = text;
    if (text == "all") {
        return selection;
    }
    selection.all = false;
    if (parsePoint(text, &selection.first)) {
        selection.last = selection.first;
        return selection;
    }
    // A range: the dash whose sides are points of one kind (a recording
    // time has dashes of its own).
    for (size_t dash = text.find('-'); dash != std::string::npos; dash = text.find('-', dash + 1)) {
        FramePoint first;
        FramePoint last;
        if (!parsePoint(text.substr(0, dash), &first) ||
            !parsePoint(text.substr(dash + 1), &last) || first.by != last.by) {
            continue;
        }
        const bool ordered = first.by == FramePoint::By::Index ? first.index <= last.index
                             : first.by == FramePoint::By::Timecode
                                 ? compareTimecodes(first.timecode, last.timecode) <= 0
                                 : first.recorded <= last.recordedEnd;
        if (ordered) {
            selection.first = first;
            selection.last = last;
            return selection;
        }
    }
    throw Failure("--frames: " + quote(text) +
                      " is not 'all', a frame number, a timecode, a recording time or a range "
                      "A-B of one of them",
                  kExitUsage);
}

bool FrameSelector::wants(const SourceFrame& frame, const FrameFacts& facts) {
    if (selection_.all) {
        ++taken_;
        return true;
    }
    const std::optional<int> fromFirst = compareToPoint(frame, facts, selection_.first);
    const std::optional<int> fromLast = compareToPoint(frame, facts, selection_.last);
    if (fromFirst && fromLast) {
        inside_ = *fromFirst >= 0 && *fromLast <= 0;
    }
    // Without a reading the frame goes with the frames around it.
    if (inside_) {
        ++taken_;
    }
    return inside_;
}

bool FrameSelector::finished(int64_t index) const {
    return !selection_.all && selection_.last.by == FramePoint::By::Index &&
           index >= selection_.last.index;
}

bool FrameSelector::past(const SourceFrame& frame, const FrameFacts& facts) const {
    if (selection_.all || selection_.last.by == FramePoint::By::Index) {
        return false;
    }
    const std::optional<int> fromLast = compareToPoint(frame, facts, selection_.last);
    return fromLast && *fromLast > 0;
}

std::string FrameSelector::nothingTaken(const Source& source, int64_t frames) const {
    const std::string name = sourceName(source.path);
    const FramePoint& first = selection_.first;
    const bool one = first.text == selection_.last.text;
    const std::string range = one ? first.text : first.text + " to " + selection_.last.text;
    switch (first.by) {
        case FramePoint::By::Index:
            return name + " has " + std::to_string(frames) + " frames (" +
                   lengthText(frames, source.system) + "): " +
                   (one ? "there is no frame " + first.text
                        : "the frames " + range + " lie past its end");
        case FramePoint::By::Timecode:
            return name + ": no frame of its " + std::to_string(frames) + " has " +
                   (one ? "timecode " : "a timecode from ") + range;
        case FramePoint::By::Recorded:
            break;
    }
    return name + ": no frame of its " + std::to_string(frames) + " was recorded " +
           (one ? "at " : "from ") + range;
}

std::string FrameSelector::pastTheEnd(const Source& source, int64_t frames) const {
    if (selection_.all || selection_.last.by != FramePoint::By::Index ||
        selection_.last.index < frames || taken_ == 0) {
        return "";
    }
    return sourceName(source.path) + " has " + std::to_string(frames) + " frames (" +
           lengthText(frames, source.system) + "): --frames " + selection_.text +
           " reaches past its end; frames " + selection_.first.text + "-" +
           std::to_string(frames - 1) + " taken";
}

void rememberFrame(zeb::Converter& converter, zeb::FrameSalvager& salvager,
                   const zeb::AssembledFrame& frame, const PictureOptions& options) {
    try {
        loadMap(converter, frame.system);
    } catch (const Failure&) {
        return;
    }
    converter.settings.quality = options.outputQuality;
    converter.settings.high = options.high;
    (void)salvager.remember(frame.system, frame.data.data(), frame.data.size());
}

std::string damageWarning(const Source& source, const SourceFrame& frame, bool concealed) {
    const std::string text = damageText(source, frame);
    if (text.empty()) {
        return text;
    }
    const int32_t lost = frame.frame.videoBlocksLost;
    if (lost == 0) {
        return text + (frame.frame.flaggedBlocks > 0
                           ? "; decoded so that no block takes bits of another picture"
                           : "; no macroblock was lost");
    }
    return text + "; its " + std::to_string(lost) + " lost macroblocks are " +
           (concealed ? "concealed from the last undamaged frame"
                      : "filled from the picture around them");
}

std::string damageWarning(const Source& source, const SourceFrame& frame,
                          const zeb::FrameDamage* damage, bool conceal) {
    std::string text = damageText(source, frame);
    if (text.empty() && damage != nullptr && damage->inconsistentBlocks > 0) {
        text = frameLabel(source, frame.index) +
               " is damaged: " + std::to_string(damage->inconsistentBlocks) +
               " DCT blocks with inconsistent bits";
    } else if (!text.empty() && damage != nullptr && damage->inconsistentBlocks > 0) {
        text += ", " + std::to_string(damage->inconsistentBlocks) +
                " DCT blocks with inconsistent bits";
    }
    if (text.empty()) {
        return text;
    }
    if (!conceal) {
        return text + "; decoded as it is (--conceal none)";
    }
    const int32_t concealed = damage != nullptr ? damage->concealedMacroblocks : 0;
    if (concealed == 0) {
        return text + "; decoded so that no block takes bits of another picture";
    }
    const char* from = "";
    switch (damage->concealedFrom) {
        case zeb::ConcealedFrom::PreviousFrame:
        case zeb::ConcealedFrom::LastUndamaged:
            from = "concealed from the last undamaged frame";
            break;
        case zeb::ConcealedFrom::NextFrame:
            from = "concealed from the undamaged frame after it";
            break;
        case zeb::ConcealedFrom::Nothing:
        case zeb::ConcealedFrom::Around:
            from = "filled from the picture around them";
            break;
    }
    return text + "; its " + std::to_string(concealed) + " macroblocks without a picture are " +
           from;
}

namespace {

// The still of a frame once more, into memory, tinted by what happened to
// its macroblocks and written beside `destination`.
void writeFrameErrorMap(zeb::Converter& converter, zeb::FrameSalvager& salvager,
                        const zeb::AssembledFrame& raw, const PictureOptions& options,
                        const zeb::NeighbourBytes& around, const std::string& destination) {
    zeb::MemoryPictureSink sink;
    auto damage = std::make_unique<zeb::FrameDamage>();
    zeb::ConvStatus status = salvager.convert(raw.system, raw.data.data(), raw.data.size(),
                                              options.mode, sink, damage.get(), around);
    const zeb::BlockMap* map = nullptr;
    if (status == zeb::StatusOk) {
        status = converter.maps.get(converter.heap, converter.mapFolder, raw.system, &map);
    }
    uint8_t* pixels = sink.take();
    if (status != zeb::StatusOk || pixels == nullptr) {
        std::free(pixels);
        throw Failure("cannot make the error map of " + quote(destination) + ": " +
                      zeb::describeStatus(status));
    }
    try {
        writeErrorMap(pixels, sink.width(), sink.height(), *map, *damage,
                      errorMapPath(destination));
    } catch (...) {
        std::free(pixels);
        throw;
    }
    std::free(pixels);
}

}  // namespace

std::string convertSourceFrame(zeb::Converter& converter, zeb::FrameSalvager* salvager,
                               const Source& source, const SourceFrame& frame,
                               const std::string& destination, const PictureOptions& options,
                               bool strict, const FrameNeighbours& neighbours,
                               PictureBuffers* buffers) {
    const zeb::AssembledFrame& raw = frame.frame;
    if (strict || raw.system == 0) {
        requireComplete(source, frame);
    }
    if (options.errorMap && destination == "-") {
        throw Failure("--error-map writes beside the still: it needs a file, not standard output",
                      kExitUsage);
    }
    loadMap(converter, raw.system);
    PictureInput input = readFrameInput(source, frame);
    const bool around = usesNeighbours(options);
    const zeb::AssembledFrame* previous =
        neighbours.previous != nullptr ? &neighbours.previous->frame : nullptr;
    const zeb::AssembledFrame* next =
        neighbours.next != nullptr ? &neighbours.next->frame : nullptr;
    if (salvager == nullptr && raw.condition == zeb::RawFrameCondition::Complete &&
        !options.errorMap) {
        if (around && previous != nullptr) {
            input.previous = dvfOfRawFrame(raw.system, previous->data);
        }
        if (around && next != nullptr) {
            input.next = dvfOfRawFrame(raw.system, next->data);
        }
        writePicture(converter, input, destination, options, buffers);
        return "";
    }
    std::optional<zeb::FrameSalvager> fresh;
    if (salvager == nullptr) {
        salvager = &fresh.emplace(converter);
    }
    salvager->setConcealment(options.conceal ? zeb::Concealment::Full : zeb::Concealment::None);
    // The frames around: where what has no picture is concealed from first
    // (and, at high quality, for the adaptive de-interlacing).
    zeb::NeighbourBytes bytesAround;
    if (previous != nullptr) {
        bytesAround.previous = previous->data.data();
        bytesAround.previousSize = previous->data.size();
    }
    if (next != nullptr) {
        bytesAround.next = next->data.data();
        bytesAround.nextSize = next->data.size();
    }
    auto damage = std::make_unique<zeb::FrameDamage>();
    input.convert = [&](zeb::PictureSink& sink) {
        return salvager->convert(raw.system, raw.data.data(), raw.data.size(), options.mode, sink,
                                 damage.get(), bytesAround);
    };
    writePicture(converter, input, destination, options, buffers);
    if (options.errorMap) {
        writeFrameErrorMap(converter, *salvager, raw, options, bytesAround, destination);
    }
    return damageWarning(source, frame, damage.get(), options.conceal);
}

// The DvfFile bytes of a DV still (the file itself) or of the frame of a
// stream that `point` names, whose blocks must all have been found: a
// DvfFile keeps no record of what a frame lost, so `made` (what is made of
// it) is made of undamaged frames only.
Bytes undamagedStillBytes(const Source& source, const FramePoint& point, const char* made,
                          bool allowDamaged) {
    requireSingleFrame(source, asksAnotherFrame(point));
    if (source.kind == SourceKind::DvStill) {
        // As much as the converter reads; a 525-line still ends after 10 sequences.
        Bytes bytes = sourceBytes(source, zeb::kDvfFileBytes625);
        if (source.system == zeb::kSystem525 &&
            bytes.size() > static_cast<size_t>(zeb::kDvfFileBytes525)) {
            bytes.resize(zeb::kDvfFileBytes525);
        }
        return bytes;
    }
    if (source.kind == SourceKind::DcPreview) {
        throw Failure(sourceName(source.path) + " is a DC preview, not a DV frame");
    }
    const ChosenFrame chosen = findFrame(source, point);
    const std::string damage = damageText(source, chosen.frame);
    if (!damage.empty() && (!allowDamaged || chosen.frame.frame.system == 0)) {
        throw Failure(
            damage + "; " + made +
            " is made of undamaged frames only (convert conceals what a frame lost" +
            (chosen.frame.frame.system != 0 ? "; --allow-damaged stores it as it is" : "") + ")");
    }
    if (!damage.empty()) {
        // Its blocks as found: the deck's flags stay in them, lost ones are
        // zeros, which a reader sees as lost.
        std::fprintf(stderr, "dvstill: warning: %s; stored as it is (--allow-damaged)\n",
                     damage.c_str());
        return dvfOfRawFrame(chosen.frame.frame.system, chosen.frame.frame.data);
    }
    return wrapSourceFrame(source, chosen.frame);
}

}  // namespace dvstill
