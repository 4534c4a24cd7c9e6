/*
 * Reports what a DV file holds as text, JSON or CSV. A raw stream or container goes down one path,
 * a single still or DC preview down another. On the stream path a frame is copied into a
 * FrameReport, judged by its blocks and then by its bits, passed through Summary for the findings
 * that depend on earlier frames, and printed at once, so output grows while the source is still
 * being read. The header waits for the first frame, because line system and aspect come from
 * there. The JSON writers return fragments with commas and brackets left open, which the two print
 * functions join and close, so those pieces must be changed together.
 */
#include "commands/info.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "commands/command.h"
#include "common/interrupt.h"
#include "format/containers.h"
#include "format/geometry.h"
#include "input/sources.h"
#include "picture/exif.h"
#include "picture/naming.h"
#include "pipeline/frame_bits.h"
#include "tape/continuity.h"
#include "tape/frames.h"
#include "tape/siting.h"

namespace dvstill {

namespace {

// One frame as info reports it.
struct FrameReport {
    int64_t index = 0;
    int64_t offset = -1;  // in a raw stream; -1 for a container's frame or a still
    // For a still this is the size of the file on disk, which may be more than the bytes read from
    // it.
    int64_t bytes = 0;
    // Starts from the condition of the blocks and can be withdrawn later: by flagged blocks in a
    // still, by inconsistent bits in a stream's frame.
    bool complete = false;
    std::string reason;                  // why the frame is not complete
    std::optional<zeb::DvFrameInfo> dv;  // what its DIF blocks say, when complete
    // Of a stream's frame.
    bool fromStream = false;
    // Whether seconds means anything; the writers look at this flag first, since 0 is also a real
    // time.
    bool timed = false;
    double seconds = 0;
    int32_t blocksExpected = 0;
    int32_t blocksLost = 0;
    // Taken from the count of lost video DIF blocks: a video DIF block carries one macroblock.
    int32_t macroblocksLost = 0;
    int64_t bytesSkipped = 0;
    std::optional<int64_t> concealedFrom;  // the undamaged frame its lost macroblocks come from
    // The deck's flags (STA) by class, damaged video blocks by parity of DIF
    // sequence, and the pattern they make.
    int32_t flaggedBlocks = 0;
    // Indexed by the value of zeb::BlockState, so a reader casts the state to int to find its
    // count.
    int32_t staCounts[zeb::kBlockStateCount] = {};
    int32_t damagedEven = 0;
    int32_t damagedOdd = 0;
    zeb::DamagePattern pattern = zeb::DamagePattern::None;
    // What the concealing decode finds in its bits and conceals.
    int32_t inconsistentBlocks = 0;
    int32_t concealedMacroblocks = 0;
    // The timecode, the recording time and the packs they were read from; Summary compares these
    // from frame to frame.
    FrameFacts facts;
    bool recordingBreak = false;  // the timecode or the recording time jumps before it
    int64_t droppedBefore = 0;    // frames the timecode skips before it, within a recording
    bool repeated = false;        // it has the timecode of the frame before
};

// One recording of a tape: a run of frames whose timecode and recording
// time go on without a break.
struct Recording {
    int64_t firstFrame = 0;
    // At least 1 once Summary has made the recording, as the frame that opens it is counted at
    // once. The last frame is therefore firstFrame + frames - 1.
    int64_t frames = 0;
    int64_t damaged = 0;
    int64_t dropped = 0;
    int64_t repeated = 0;
    // Set together with lastTimecode, so testing this one is enough before reading both. The same
    // holds for firstRecorded and lastRecorded.
    std::optional<zeb::Timecode> firstTimecode;
    std::optional<zeb::Timecode> lastTimecode;
    std::optional<int64_t> firstRecorded;
    std::optional<int64_t> lastRecorded;
    // 0 while no frame of the recording has told its line system; the writers then print it as
    // unknown or null.
    zeb::DvSystem system = 0;
    // Both this and wide may be set, when the aspect changes within a recording; neither is set
    // when no whole frame was read.
    bool narrow = false;  // a whole frame of it is 4:3
    bool wide = false;    // a whole frame of it is 16:9
};

// What the header of the report says.
struct Report {
    std::string path;
    SourceKind kind = SourceKind::DvStill;
    std::string containerName;
    std::string containerTimecode;
    std::string containerCreated;
    zeb::DvSystem system = 0;
    // Empty until a frame has told it. While it is empty the output size is printed as unknown, or
    // null in JSON.
    std::optional<zeb::AspectFlag> aspect;
    int32_t codedWidth = 0;
    int32_t codedHeight = 0;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
};

// Counts over a stream's frames, and the recording breaks between them.
class Summary {
  public:
    // Counts the frame and also writes into it: recordingBreak, droppedBefore and repeated are
    // filled here. It must therefore run once per frame, in stream order, after complete, reason,
    // dv and facts are final and before the frame is printed.
    void add(FrameReport& frame) {
        ++frames_;
        if (!frame.complete) {
            ++damaged_;
            blocksLost_ += frame.blocksLost;
            macroblocksLost_ += frame.macroblocksLost;
        }
        const zeb::DvSystem system = frame.facts.packs.system;
        // The tracker remembers the frames before this one, so a frame left out or passed twice
        // would change what it finds for the next.
        const Continuity continuity = continuity_.next(frame.index, frame.facts);
        frame.recordingBreak = continuity.recordingBreak;
        frame.droppedBefore = continuity.droppedBefore;
        frame.repeated = continuity.repeated;
        // A frame without a readable timecode leaves both ends as they are, so first and last are
        // the outermost readable ones and not necessarily those of the first and last frame.
        if (frame.facts.timecode) {
            if (!firstTimecode_) {
                firstTimecode_ = frame.facts.timecode;
            }
            lastTimecode_ = frame.facts.timecode;
        }
        if (frame.facts.recorded) {
            if (!firstRecorded_) {
                firstRecorded_ = frame.facts.recorded;
            }
            lastRecorded_ = frame.facts.recorded;
        }
        // Must stay the same text that printStream puts before the reason of a short frame; the
        // match is how the summary learns of a truncated end. The prefix is cut off again because
        // the summary prints its own label.
        static const std::string kTruncated = "truncated: ";
        if (frame.reason.compare(0, kTruncated.size(), kTruncated) == 0) {
            // (The stream ends inside it: the last frame.)
            truncatedFrame_ = frame.index;
            truncatedReason_ = frame.reason.substr(kTruncated.size());
        }
        breaks_ += frame.recordingBreak ? 1 : 0;
        dropped_ += frame.droppedBefore;
        repeated_ += frame.repeated ? 1 : 0;

        // The first frame opens a recording even though nothing broke before it. Later ones are
        // opened by a break, and that frame already belongs to the new recording: with a break at
        // frame 120, the first recording ends at 119.
        if (recordings_.empty() || frame.recordingBreak) {
            recordings_.emplace_back();
            recordings_.back().firstFrame = frame.index;
        }
        Recording& recording = recordings_.back();
        ++recording.frames;
        recording.damaged += frame.complete ? 0 : 1;
        // Frames dropped just before a break frame would count towards the recording that starts
        // there, as the recording has been switched above.
        recording.dropped += frame.droppedBefore;
        recording.repeated += frame.repeated ? 1 : 0;
        if (frame.facts.timecode) {
            if (!recording.firstTimecode) {
                recording.firstTimecode = frame.facts.timecode;
            }
            recording.lastTimecode = frame.facts.timecode;
        }
        if (frame.facts.recorded) {
            if (!recording.firstRecorded) {
                recording.firstRecorded = frame.facts.recorded;
            }
            recording.lastRecorded = frame.facts.recorded;
        }
        // In a stream dv is set for whole frames, so a damaged frame has no say in the aspect. Its
        // line system is taken just as a stopgap while the recording has none, and the next whole
        // frame overwrites it.
        if (frame.dv) {
            recording.system = frame.dv->system;
            recording.narrow |= frame.dv->aspect == 0;
            recording.wide |= frame.dv->aspect != 0;
        } else if (recording.system == 0) {
            recording.system = system;
        }
    }

    // The totals are public because the text and JSON writers read them directly; add is the one
    // place that changes them.
    int64_t dropped_ = 0;
    int64_t repeated_ = 0;
    std::vector<Recording> recordings_;

    int64_t frames_ = 0;
    int64_t damaged_ = 0;
    int64_t blocksLost_ = 0;
    int64_t macroblocksLost_ = 0;
    int64_t breaks_ = 0;
    // The frame the stream ends inside, and how far it goes.
    std::optional<int64_t> truncatedFrame_;
    std::string truncatedReason_;
    std::optional<zeb::Timecode> firstTimecode_;
    std::optional<zeb::Timecode> lastTimecode_;
    std::optional<int64_t> firstRecorded_;
    std::optional<int64_t> lastRecorded_;

  private:
    // Private, unlike the totals: its state makes sense just for the next call of add.
    ContinuityTracker continuity_;
};

const char* aspectName(zeb::AspectFlag aspect) {
    return aspect == 1 ? "16:9" : "4:3";
}

zeb::DvFrameInfo inspect(const uint8_t* dvf, size_t bytes) {
    zeb::DvFrameInfo info;
    // The caller has recognised the header and holds sequence 0: this succeeds.
    (void)zeb::inspectDvfFrame(dvf, bytes, &info);
    return info;
}

// Fills the sizes from the line system and the aspect, so both must be in the report before the
// call. The output size of a DV picture is left at 0 while the aspect is unknown, and the writers
// test the aspect before they print it.
void fillGeometry(Report& report) {
    if (report.kind == SourceKind::DcPreview) {
        // One pixel per 8x8 block, resampled to a 4:3 thumbnail.
        const bool is625 = report.system == zeb::kSystem625;
        // 720 coded pixels / 8 = 90 across; 576 / 8 = 72 or 480 / 8 = 60 down. The height is kept
        // and the width resampled to square pixels: 72 * 4 / 3 = 96 and 60 * 4 / 3 = 80.
        report.codedWidth = 90;
        report.codedHeight = is625 ? 72 : 60;
        report.outputWidth = is625 ? 96 : 80;
        report.outputHeight = report.codedHeight;
        return;
    }
    // The coded size does not need the aspect, so an unknown one is passed as 0 here and the
    // output size that results from it is not used.
    zeb::PictureGeometry geometry{};
    (void)zeb::fillPictureGeometry(report.system, report.aspect.value_or(0), &geometry);
    report.codedWidth = geometry.codedWidth;
    report.codedHeight = geometry.codedHeight;
    if (report.aspect) {
        report.outputWidth = geometry.outputWidth;
        report.outputHeight = geometry.outputHeight;
    }
}

// Judges a single still in steps, where the first objection wins: the size of the file, the number
// of DIF sequences in it, then the blocks the deck flagged. It also sets the aspect in the report,
// which fillGeometry needs afterwards.
FrameReport stillFrame(const Source& source, Report& report) {
    const Bytes bytes = sourceBytes(source, zeb::kDvfFileBytes625);
    std::error_code ec;
    // The bytes read stop at the size of a 625-line still, so the true size is asked of the file
    // system. A source read from a stream has no such size, and neither has a file whose query
    // fails; the bytes read then count instead.
    const uintmax_t size =
        source.stream == nullptr ? std::filesystem::file_size(source.path, ec) : bytes.size();
    FrameReport frame;
    frame.bytes = ec ? static_cast<int64_t>(bytes.size()) : static_cast<int64_t>(size);
    // The converter takes a file of at least a 625-line still's size, or of
    // exactly a 525-line still's size.
    const bool accepted = bytes.size() == static_cast<size_t>(zeb::kDvfFileBytes625) ||
                          frame.bytes == zeb::kDvfFileBytes525;
    // The line system comes from the source as it was recognised: 12 DIF sequences make a 625-line
    // frame, 10 a 525-line one.
    const int32_t needed = source.system == zeb::kSystem625 ? 12 : 10;
    // Whole sequences after the header; the division drops a partial one. By the two sizes in the
    // message below, 32 header bytes and 11920 a sequence: (119232 - 32) / 11920 = 10 and (143072
    // - 32) / 11920 = 12.
    const int32_t present =
        static_cast<int32_t>((bytes.size() - zeb::kHeaderBytes) / zeb::kSequenceBytes);
    // The size is tested first, as a wrong size says more than a sequence count. The second test
    // catches a file of an accepted size whose line system needs more: a file of 119232 bytes
    // recognised as 625 lines gives "only 10 of 12 DIF sequences".
    if (!accepted) {
        frame.reason = "the file holds " + std::to_string(frame.bytes) +
                       " bytes; a DV still holds 119232 (525 lines) or 143072 (625 lines)";
    } else if (present < needed) {
        frame.reason =
            "only " + std::to_string(present) + " of " + std::to_string(needed) + " DIF sequences";
    }
    frame.complete = frame.reason.empty();
    // One sequence is enough to inspect, so an incomplete still can also tell its aspect and pack,
    // unlike a damaged frame of a stream. With none, dv stays empty and the aspect unknown.
    if (present > 0) {
        frame.dv = inspect(bytes.data(), bytes.size());
        report.aspect = frame.dv->aspect;
        // Blocks the deck flagged make a still damaged, as a stream's frame.
        if (frame.complete && frame.dv->errorBlocks > 0) {
            frame.complete = false;
            frame.reason = "damaged: video DIF blocks flagged by the deck";
        }
    }
    return frame;
}

// The caller has to pass a value that is meant for the valid state; for the other two states value
// is ignored and may be empty.
std::string readingText(zeb::PackState state, const std::string& name, const std::string& value) {
    switch (state) {
        case zeb::PackState::Valid:
            return value;
        case zeb::PackState::Invalid:
            return name + " invalid";
        case zeb::PackState::Absent:
            break;
    }
    return "no " + name;
}

// Date and time come in separate packs but are reported as one reading. It is valid or absent just
// when both packs are; a mix, such as a valid date with no time, counts as invalid.
zeb::PackState recordedState(const FrameFacts& facts) {
    const zeb::PackState date = facts.packs.date.state;
    const zeb::PackState time = facts.packs.time.state;
    if (date == zeb::PackState::Valid && time == zeb::PackState::Valid) {
        return zeb::PackState::Valid;
    }
    if (date == zeb::PackState::Absent && time == zeb::PackState::Absent) {
        return zeb::PackState::Absent;
    }
    return zeb::PackState::Invalid;
}

// The line of a frame in the text report. A still ends after what its DIF blocks say; the rest
// needs the stream fields and the findings of Summary, so add must have run on a stream's frame
// before.
std::string frameText(const FrameReport& frame) {
    std::string text;
    if (frame.fromStream) {
        text = "frame " + std::to_string(frame.index) + ": ";
        // A raw stream is located by byte offset. A container's frame has none (-1) and is located
        // by its time, if it has one.
        if (frame.offset >= 0) {
            text += "offset " + std::to_string(frame.offset) + ", ";
        } else if (frame.timed) {
            char when[48];
            std::snprintf(when, sizeof when, "at %.3f s, ", frame.seconds);
            text += when;
        }
    }
    text += frame.complete ? "complete" : frame.reason;
    if (frame.dv) {
        text += std::string(", ") + std::to_string(frame.dv->system) + " lines, " +
                aspectName(frame.dv->aspect) + ", source-control pack " +
                (frame.dv->sourceControlFound ? "found" : "not found") + ", " +
                std::to_string(frame.dv->errorBlocks) + " of " +
                std::to_string(frame.dv->videoBlocks) + " video DIF blocks with non-zero STA";
    }
    if (!frame.fromStream) {
        return text;
    }
    if (!frame.complete) {
        // A damaged frame's reason counts its lost blocks already.
        if (frame.reason.find(" DIF blocks lost") == std::string::npos) {
            text += ", " + std::to_string(frame.blocksLost) + " of " +
                    std::to_string(frame.blocksExpected) + " DIF blocks lost";
        }
        if (frame.inconsistentBlocks > 0) {
            text += ", " + std::to_string(frame.inconsistentBlocks) +
                    " DCT blocks with inconsistent bits";
        }
        // The count is that of lost macroblocks, and concealedFrom decides the wording: without an
        // earlier whole frame of the same line system there is nothing to name as their origin.
        text += ", " + std::to_string(frame.macroblocksLost) + " macroblocks ";
        text += frame.concealedFrom ? "concealed from frame " + std::to_string(*frame.concealedFrom)
                                    : std::string("filled from the picture around them");
    }
    if (frame.bytesSkipped > 0) {
        text += ", " + std::to_string(frame.bytesSkipped) + " bytes that are no DIF block skipped";
    }
    const FrameFacts& facts = frame.facts;
    // The value is built just when the optional holds one, so that an absent timecode is not
    // dereferenced; readingText then picks the words from the state of the pack.
    text += ", " + readingText(facts.packs.timecode.state, "timecode",
                               facts.timecode ? "timecode " + timecodeText(*facts.timecode) : "");
    text += ", " + readingText(recordedState(facts), "recording time",
                               facts.recorded ? "recorded " + recordedText(*facts.recorded) : "");
    const std::string camera = cameraText(facts.packs);
    if (!camera.empty()) {
        text += ", camera " + camera;
    }
    if (frame.recordingBreak) {
        text += ", after a recording break";
    }
    if (frame.droppedBefore > 0) {
        text += ", after " + std::to_string(frame.droppedBefore) +
                (frame.droppedBefore == 1 ? " dropped frame" : " dropped frames");
    }
    if (frame.repeated) {
        text += ", a repeated frame";
    }
    return text;
}

// The camera packs as JSON: null when the frame has none that reads well;
// each field null where the camera recorded no value.
std::string jsonCamera(const zeb::FramePacks& packs) {
    const bool camera = packs.camera.state == zeb::PackState::Valid;
    const bool shutter = packs.shutter.state == zeb::PackState::Valid;
    // A lens pack may read well and still record nothing; it then counts as no pack, so that it
    // does not by itself produce an object full of nulls.
    const bool lens =
        packs.lens.state == zeb::PackState::Valid && zeb::lensRecordsAnything(packs.lens.value);
    if (!camera && !shutter && !lens) {
        return "null";
    }
    // A negative setting means that the camera recorded no value, and becomes null; 0 is a real
    // value and is printed.
    const auto number = [](int32_t value) {
        return value >= 0 ? std::to_string(value) : std::string("null");
    };
    // One good pack is enough for an object, so the others may be unreadable. Default settings
    // stand in for them, to let the members below be written by the same code in any case.
    const zeb::CameraSettings settings = camera ? packs.camera.value : zeb::CameraSettings{};
    std::string out = "{\"shutterSpeed\": " + number(shutter ? packs.shutter.value.speed : -1);
    // Starts as the word null and is overwritten when the iris gives an f-number above 0, so the
    // member can be appended unquoted either way.
    char fNumber[32] = "null";
    if (zeb::irisFNumber(settings.iris) > 0) {
        std::snprintf(fNumber, sizeof fNumber, "%.1f", zeb::irisFNumber(settings.iris));
    }
    out += ", \"iris\": " + number(settings.iris) + ", \"fNumber\": " + fNumber;
    out += ", \"exposureMode\": " + number(settings.exposureMode);
    out += ", \"gain\": " + number(settings.gain);
    out += ", \"whiteBalanceMode\": " + number(settings.whiteBalanceMode);
    out += ", \"whiteBalance\": " + number(settings.whiteBalance);
    // A plain yes or no has no negative value to stand for "not recorded", so null is decided by
    // the pack itself.
    out += std::string(", \"manualFocus\": ") +
           (camera ? (settings.manualFocus != 0 ? "true" : "false") : "null");
    out += ", \"focusDistanceCm\": " + number(settings.focusDistance);
    // The lens pack; panning speeds signed: negative to the left or upwards.
    const zeb::CameraLens optics = lens ? packs.lens.value : zeb::CameraLens{};
    // The pack keeps speed and direction apart. A speed of 5 to the left becomes -5, to the right
    // 5; a negative speed means none recorded and becomes null, so the sign in the JSON always
    // means direction.
    const auto panning = [&](int32_t speed, bool against) {
        return speed >= 0 ? std::to_string(against ? -speed : speed) : std::string("null");
    };
    // The zoom is held in tenths and split with integer arithmetic: 15 becomes 15 / 10 = 1 and 15
    // % 10 = 5, printed as 1.5.
    char zoom[32] = "null";
    if (optics.electronicZoom >= 0) {
        std::snprintf(zoom, sizeof zoom, "%d.%d", optics.electronicZoom / 10,
                      optics.electronicZoom % 10);
    }
    out += ", \"focalLength35mm\": " + number(optics.focalLength) +
           ", \"electronicZoom\": " + zoom +
           ", \"imageStabiliser\": " + (lens ? (optics.stabiliser ? "true" : "false") : "null") +
           ", \"horizontalPanning\": " + panning(optics.horizontalPanning, optics.panningLeft) +
           ", \"verticalPanning\": " + panning(optics.verticalPanning, optics.panningUp);
    return out + ", \"text\": " + jsonString(cameraText(packs)) + "}";
}

void printTextHeader(const Report& report) {
    const bool known = report.aspect.has_value();
    std::printf("file:         %s\n", report.path.c_str());
    std::printf("kind:         %s\n", kindName(report.kind));
    if (!report.containerName.empty()) {
        std::printf("container:    %s\n", report.containerName.c_str());
        // What the container records of itself, beside the stream's packs.
        if (!report.containerTimecode.empty()) {
            std::printf("  timecode:   %s\n", report.containerTimecode.c_str());
        }
        if (!report.containerCreated.empty()) {
            std::printf("  date:       %s\n", report.containerCreated.c_str());
        }
    }
    std::printf("line system:  %d\n", report.system);
    std::printf("aspect:       %s\n", known ? aspectName(*report.aspect) : "unknown");
    std::printf("coded size:   %dx%d\n", report.codedWidth, report.codedHeight);
    if (known) {
        std::printf("output size:  %dx%d\n", report.outputWidth, report.outputHeight);
    } else {
        std::printf("output size:  unknown\n");
    }
}

// A span of seconds as "h:mm:ss".
std::string span(int64_t seconds) {
    char text[48];
    // Hours are not wrapped into days. For 3725 seconds: 3725 / 3600 = 1, 3725 / 60 % 60 = 62 % 60
    // = 2, 3725 % 60 = 5, giving "1:02:05".
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

// Judged on whole frames, as Summary sets the two flags from those. A recording with damaged
// frames alone has neither flag and reads "aspect unknown".
std::string aspectsOf(const Recording& recording) {
    if (recording.narrow && recording.wide) {
        return "4:3 and 16:9";
    }
    return recording.wide ? "16:9" : recording.narrow ? "4:3" : "aspect unknown";
}

std::string recordingText(const Recording& r) {
    // The range includes its last frame: firstFrame 100 with 50 frames reads "frames 100-149".
    // This relies on the frame indexes being consecutive.
    std::string text = "frames " + std::to_string(r.firstFrame) + "-" +
                       std::to_string(r.firstFrame + r.frames - 1) + ", " +
                       lengthText(r.frames, r.system) + " (" + std::to_string(r.frames) +
                       (r.frames == 1 ? " frame" : " frames") + "), ";
    text += r.firstTimecode ? "timecode " + timecodeText(*r.firstTimecode) + " to " +
                                  timecodeText(*r.lastTimecode)
                            : std::string("no timecode");
    text += r.firstRecorded ? ", recorded " + recordedText(*r.firstRecorded) + " to " +
                                  recordedText(*r.lastRecorded)
                            : std::string(", recording time unknown");
    text += ", " + std::to_string(r.damaged) + " damaged";
    if (r.dropped > 0) {
        text += ", " + std::to_string(r.dropped) + " dropped";
    }
    if (r.repeated > 0) {
        text += ", " + std::to_string(r.repeated) + " repeated";
    }
    text += ", " + (r.system != 0 ? std::to_string(r.system) + " lines" : "system unknown") + " " +
            aspectsOf(r);
    return text;
}

void printTextSummary(const Summary& summary) {
    std::printf("frames:       %lld\n", static_cast<long long>(summary.frames_));
    std::printf("damaged:      %lld frames", static_cast<long long>(summary.damaged_));
    if (summary.damaged_ > 0) {
        std::printf(", %lld DIF blocks and %lld macroblocks lost",
                    static_cast<long long>(summary.blocksLost_),
                    static_cast<long long>(summary.macroblocksLost_));
    }
    std::printf("\n");
    if (summary.truncatedFrame_) {
        // The frame the stream ends inside is counted as damaged, so it is not among the whole
        // ones.
        const int64_t whole = summary.frames_ - summary.damaged_;
        std::printf("truncated:    frame %lld: %s; %lld whole %s\n",
                    static_cast<long long>(*summary.truncatedFrame_),
                    summary.truncatedReason_.c_str(), static_cast<long long>(whole),
                    whole == 1 ? "frame" : "frames");
    }
    if (summary.firstTimecode_) {
        std::printf("timecode:     %s to %s\n", timecodeText(*summary.firstTimecode_).c_str(),
                    timecodeText(*summary.lastTimecode_).c_str());
    } else {
        std::printf("timecode:     none\n");
    }
    // The span is the difference between the last and the first readable recording time, not the
    // length of the footage: the hours between two recordings on a tape are part of it.
    if (summary.firstRecorded_) {
        std::printf("recorded:     %s to %s (%s)\n", recordedText(*summary.firstRecorded_).c_str(),
                    recordedText(*summary.lastRecorded_).c_str(),
                    span(*summary.lastRecorded_ - *summary.firstRecorded_).c_str());
    } else {
        std::printf("recorded:     unknown\n");
    }
    std::printf("dropped:      %lld %s, %lld repeated\n", static_cast<long long>(summary.dropped_),
                summary.dropped_ == 1 ? "frame" : "frames",
                static_cast<long long>(summary.repeated_));
    std::printf("recordings:   %zu\n", summary.recordings_.size());
    for (size_t i = 0; i < summary.recordings_.size(); ++i) {
        std::printf("  %zu: %s\n", i + 1, recordingText(summary.recordings_[i]).c_str());
    }
}

// The names used in JSON. They are kept apart from the wording of the text report, because
// programs that read the JSON compare them; renaming one changes the output format.
const char* kindKey(SourceKind kind) {
    switch (kind) {
        case SourceKind::DvStill:
            return "dv-still";
        case SourceKind::DcPreview:
            return "dc-preview";
        case SourceKind::RawStream:
            return "raw-stream";
        case SourceKind::Container:
            return "container";
    }
    return "unknown";
}

const char* stateKey(zeb::PackState state) {
    switch (state) {
        case zeb::PackState::Valid:
            return "valid";
        case zeb::PackState::Invalid:
            return "invalid";
        case zeb::PackState::Absent:
            break;
    }
    return "absent";
}

// Opens the object and ends with a comma after its last member, so the caller must write at least
// one more member and the closing brace.
std::string jsonHeader(const Report& report) {
    const bool known = report.aspect.has_value();
    std::string out = "{\n";
    out += "  " + jsonPathMember("file", report.path) + ",\n";
    out += std::string("  \"kind\": \"") + kindKey(report.kind) + "\",\n";
    // The three container members are left out entirely for other sources, while a container that
    // records no timecode or date has them as null.
    if (!report.containerName.empty()) {
        out += "  \"container\": " + jsonString(report.containerName) + ",\n";
        const auto orNull = [](const std::string& value) {
            return value.empty() ? std::string("null") : jsonString(value);
        };
        out += "  \"containerTimecode\": " + orNull(report.containerTimecode) + ",\n";
        out += "  \"containerCreated\": " + orNull(report.containerCreated) + ",\n";
    }
    out += "  \"system\": " + std::to_string(report.system) + ",\n";
    out += std::string("  \"aspect\": ") +
           (known ? jsonString(aspectName(*report.aspect)) : "null") + ",\n";
    out += "  \"codedWidth\": " + std::to_string(report.codedWidth) + ",\n";
    out += "  \"codedHeight\": " + std::to_string(report.codedHeight) + ",\n";
    out += "  \"outputWidth\": " + (known ? std::to_string(report.outputWidth) : "null") + ",\n";
    out += "  \"outputHeight\": " + (known ? std::to_string(report.outputHeight) : "null") + ",\n";
    return out;
}

// One object on one line, without separator. Its shape depends on the frame: the DIF members are
// there when dv is set, a still ends after them, and seconds appears just for a timed frame.
std::string jsonFrame(const FrameReport& frame) {
    std::string out = "{\"index\": " + std::to_string(frame.index);
    out += ", \"offset\": " + (frame.offset >= 0 ? std::to_string(frame.offset) : "null");
    out += ", \"bytes\": " + std::to_string(frame.bytes);
    out += std::string(", \"complete\": ") + (frame.complete ? "true" : "false");
    out += ", \"reason\": " + jsonString(frame.reason);
    if (frame.dv) {
        out += ", \"system\": " + std::to_string(frame.dv->system);
        out += std::string(", \"aspect\": ") + jsonString(aspectName(frame.dv->aspect));
        out += std::string(", \"sourceControl\": ") +
               (frame.dv->sourceControlFound ? "true" : "false");
        out += ", \"videoBlocks\": " + std::to_string(frame.dv->videoBlocks);
        out += ", \"errorBlocks\": " + std::to_string(frame.dv->errorBlocks);
    }
    if (!frame.fromStream) {
        return out + "}";
    }
    if (frame.timed) {
        char when[48];
        std::snprintf(when, sizeof when, "%.6f", frame.seconds);
        out += std::string(", \"seconds\": ") + when;
    }
    out += ", \"blocksExpected\": " + std::to_string(frame.blocksExpected);
    out += ", \"blocksLost\": " + std::to_string(frame.blocksLost);
    out += ", \"macroblocksLost\": " + std::to_string(frame.macroblocksLost);
    // The same number as macroblocksLost, since the lost macroblocks are the ones replaced.
    // concealedMacroblocks further down is another count: what the inspection of the bits reports
    // as concealed.
    out += ", \"macroblocksConcealed\": " + std::to_string(frame.macroblocksLost);
    out += ", \"flaggedBlocks\": " + std::to_string(frame.flaggedBlocks);
    out += ", \"staPrevious\": " +
           std::to_string(frame.staCounts[static_cast<int>(zeb::BlockState::FromPrevious)]);
    out += ", \"staNext\": " +
           std::to_string(frame.staCounts[static_cast<int>(zeb::BlockState::FromNext)]);
    out += ", \"staOther\": " +
           std::to_string(frame.staCounts[static_cast<int>(zeb::BlockState::ConcealedOther)]);
    out += ", \"staUnconcealed\": " +
           std::to_string(frame.staCounts[static_cast<int>(zeb::BlockState::Unconcealed)]);
    out += ", \"damagedEven\": " + std::to_string(frame.damagedEven);
    out += ", \"damagedOdd\": " + std::to_string(frame.damagedOdd);
    out += ", \"pattern\": " + jsonString(zeb::damagePatternName(frame.pattern));
    out += ", \"inconsistentBlocks\": " + std::to_string(frame.inconsistentBlocks);
    out += ", \"concealedMacroblocks\": " + std::to_string(frame.concealedMacroblocks);
    out += ", \"concealedFrom\": " +
           (frame.concealedFrom ? std::to_string(*frame.concealedFrom) : std::string("null"));
    out += ", \"bytesSkipped\": " + std::to_string(frame.bytesSkipped);
    const FrameFacts& facts = frame.facts;
    out += std::string(", \"timecodeState\": \"") + stateKey(facts.packs.timecode.state) + "\"";
    out += ", \"timecode\": " +
           (facts.timecode ? jsonString(timecodeText(*facts.timecode)) : std::string("null"));
    out += std::string(", \"recordedState\": \"") + stateKey(recordedState(facts)) + "\"";
    out += ", \"recorded\": " +
           (facts.recorded ? jsonString(recordedText(*facts.recorded)) : std::string("null"));
    out += ", \"camera\": " + jsonCamera(facts.packs);
    out += std::string(", \"recordingBreak\": ") + (frame.recordingBreak ? "true" : "false");
    out += ", \"droppedBefore\": " + std::to_string(frame.droppedBefore);
    out += std::string(", \"repeated\": ") + (frame.repeated ? "true" : "false");
    return out + "}";
}

// Returns the member without a comma or line break after it; printStream adds them and puts the
// siting behind it.
std::string jsonSummary(const Summary& summary) {
    auto timecode = [](const std::optional<zeb::Timecode>& value) {
        return value ? jsonString(timecodeText(*value)) : std::string("null");
    };
    auto recorded = [](const std::optional<int64_t>& value) {
        return value ? jsonString(recordedText(*value)) : std::string("null");
    };
    std::string out = "  \"summary\": {";
    out += "\"frames\": " + std::to_string(summary.frames_);
    out += ", \"damagedFrames\": " + std::to_string(summary.damaged_);
    out += ", \"wholeFrames\": " + std::to_string(summary.frames_ - summary.damaged_);
    out +=
        ", \"truncated\": " +
        (summary.truncatedFrame_ ? "{\"frame\": " + std::to_string(*summary.truncatedFrame_) +
                                       ", \"reason\": " + jsonString(summary.truncatedReason_) + "}"
                                 : std::string("null"));
    out += ", \"blocksLost\": " + std::to_string(summary.blocksLost_);
    out += ", \"macroblocksLost\": " + std::to_string(summary.macroblocksLost_);
    out += ", \"firstTimecode\": " + timecode(summary.firstTimecode_);
    out += ", \"lastTimecode\": " + timecode(summary.lastTimecode_);
    out += ", \"recordingStart\": " + recorded(summary.firstRecorded_);
    out += ", \"recordingEnd\": " + recorded(summary.lastRecorded_);
    // firstRecorded_ and lastRecorded_ are set together, so the test of the first covers both.
    out +=
        ", \"recordingSeconds\": " +
        (summary.firstRecorded_ ? std::to_string(*summary.lastRecorded_ - *summary.firstRecorded_)
                                : std::string("null"));
    out += ", \"recordingBreaks\": " + std::to_string(summary.breaks_);
    out += ", \"droppedFrames\": " + std::to_string(summary.dropped_);
    out += ", \"repeatedFrames\": " + std::to_string(summary.repeated_);
    out += ", \"recordings\": [";
    for (size_t i = 0; i < summary.recordings_.size(); ++i) {
        const Recording& r = summary.recordings_[i];
        out += std::string(i == 0 ? "" : ", ") + "{\"firstFrame\": " + std::to_string(r.firstFrame);
        out += ", \"frames\": " + std::to_string(r.frames);
        out += ", \"length\": " + jsonString(lengthText(r.frames, r.system));
        out += ", \"damagedFrames\": " + std::to_string(r.damaged);
        out += ", \"droppedFrames\": " + std::to_string(r.dropped);
        out += ", \"repeatedFrames\": " + std::to_string(r.repeated);
        out += ", \"firstTimecode\": " + timecode(r.firstTimecode);
        out += ", \"lastTimecode\": " + timecode(r.lastTimecode);
        out += ", \"recordingStart\": " + recorded(r.firstRecorded);
        out += ", \"recordingEnd\": " + recorded(r.lastRecorded);
        out += ", \"system\": " + (r.system != 0 ? std::to_string(r.system) : std::string("null"));
        out += ", \"aspect\": " + jsonString(aspectsOf(r)) + "}";
    }
    out += "]";
    return out + "}";
}

// The siting line of the text report and the member of the JSON one.
void printSitingText(const zeb::SitingChoice& choice) {
    std::printf("chroma siting: %s\n", choice.reason.c_str());
}

// Returns the bare member without indentation or separator, as one caller puts a comma before it
// and the other has written one already.
std::string jsonSiting(const zeb::SitingChoice& choice) {
    char confidence[32];
    std::snprintf(confidence, sizeof confidence, "%.2f", choice.confidence);
    return std::string("\"chromaSiting\": {\"siting\": \"") + zeb::sitingName(choice.siting) +
           "\", \"found\": " + (choice.decided ? "true" : "false") +
           ", \"confidence\": " + confidence + ", \"frames\": " + std::to_string(choice.frames) +
           ", \"reason\": " + jsonString(choice.reason) + "}";
}

// Copies what recognising the source has told. Aspect and sizes stay open: they need a look at the
// frame and then fillGeometry.
Report headerOf(const Source& source) {
    Report report;
    report.path = source.path;
    report.kind = source.kind;
    report.system = source.system;
    report.containerName = source.containerName;
    report.containerTimecode = source.containerTimecode;
    report.containerCreated = source.containerCreated;
    return report;
}

// The report of a still or a DC preview. A preview gets neither a frame entry nor a chroma siting,
// so both are optional throughout and their lines or members are left out.
void printSingle(const Source& source, bool json, const std::string& mapFolder) {
    Report report = headerOf(source);
    std::optional<zeb::SitingChoice> siting;
    if (source.kind == SourceKind::DvStill) {
        zeb::Converter converter(mapFolder);
        siting = surveySource(converter, source);
    }
    std::optional<FrameReport> frame;
    if (source.kind == SourceKind::DvStill) {
        frame = stillFrame(source, report);
    } else {
        report.aspect = 0;  // a DC preview carries no aspect: its thumbnail is 4:3
    }
    // Has to come after the branch above, which sets the aspect from the still's frame or fixes it
    // for a preview.
    fillGeometry(report);
    if (!json) {
        printTextHeader(report);
        if (frame) {
            std::printf("frame:        %s\n", frameText(*frame).c_str());
        }
        if (siting) {
            printSitingText(*siting);
        }
        return;
    }
    std::string out = jsonHeader(report);
    // jsonHeader has ended with a comma, so this member needs none before it; the optional ones
    // that follow bring their own in front, which keeps the JSON valid whichever are present.
    out += "  \"frameCount\": 1";
    if (frame) {
        out += ",\n  \"frames\": [\n    " + jsonFrame(*frame) + "\n  ]";
    }
    if (siting) {
        out += ",\n  " + jsonSiting(*siting);
    }
    out += "\n}\n";
    std::fputs(out.c_str(), stdout);
}

// A stream's report, printed as its frames are read: the header once the
// first frame tells the line system and aspect, then a line per frame, then
// the summary.
// One CSV field: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text) {
    // Most fields pass unchanged. Otherwise the field is quoted and quotes inside it are doubled:
    // a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c == '"' ? "\"\"" : std::string(1, c);
    }
    return out + "\"";
}

// The thirteen columns must stay in the order in which csvRow writes them; nothing checks one
// against the other.
constexpr const char* kCsvHeader =
    "frame,timecode,recorded,blocks_lost,sta_previous,sta_next,sta_other,sta_unconcealed,"
    "damaged_even,damaged_odd,inconsistent_blocks,concealed_macroblocks,pattern\n";

// A timecode or recording time that could not be read gives an empty field, with its comma kept so
// that the columns do not shift.
std::string csvRow(const FrameReport& frame) {
    const FrameFacts& facts = frame.facts;
    const auto sta = [&](zeb::BlockState state) {
        return std::to_string(frame.staCounts[static_cast<int>(state)]);
    };
    std::string row = std::to_string(frame.index) + ",";
    row += (facts.timecode ? csvField(timecodeText(*facts.timecode)) : std::string()) + ",";
    row += (facts.recorded ? csvField(recordedText(*facts.recorded)) : std::string()) + ",";
    row += std::to_string(frame.blocksLost) + "," + sta(zeb::BlockState::FromPrevious) + "," +
           sta(zeb::BlockState::FromNext) + "," + sta(zeb::BlockState::ConcealedOther) + "," +
           sta(zeb::BlockState::Unconcealed) + ",";
    row += std::to_string(frame.damagedEven) + "," + std::to_string(frame.damagedOdd) + ",";
    row += std::to_string(frame.inconsistentBlocks) + "," +
           std::to_string(frame.concealedMacroblocks) + ",";
    row += csvField(zeb::damagePatternName(frame.pattern)) + "\n";
    return row;
}

// Reads the stream once and prints as it goes. For a frame the order matters: copy the assembled
// data, let the bits correct complete, then set dv and the source of concealment, then Summary,
// then print. The frames flag has no effect on CSV, which lists the frames in any case.
void printStream(const Source& source, bool json, bool csv, bool frames,
                 const std::string& mapFolder) {
    Report report = headerOf(source);
    // The siting is judged on the frames as they pass, as a batch judges it.
    zeb::Converter converter(mapFolder);
    SitingSurveyor surveyor(converter, source.expectedFrames);
    bool headerShown = false;
    // Prints the header once, whoever calls first: the end of the first frame, or the code after
    // the loop when there was no frame. In JSON it also opens the frames array when frames are
    // asked for, which the end of this function closes.
    auto showHeader = [&]() {
        if (headerShown) {
            return;
        }
        headerShown = true;
        fillGeometry(report);
        if (csv) {
            std::fputs(kCsvHeader, stdout);
        } else if (json) {
            std::fputs((jsonHeader(report) + (frames ? "  \"frames\": [" : "")).c_str(), stdout);
        } else {
            printTextHeader(report);
        }
    };
    Summary summary;
    // Kept apart by line system, so that a damaged frame is never said to be concealed from a
    // picture of another size.
    std::optional<int64_t> lastWhole[2];  // of 525 and 625 lines
    readSourceFrames(
        source,
        [&](SourceFrame& read) {
            const zeb::AssembledFrame& raw = read.frame;
            FrameReport frame;
            frame.fromStream = true;
            frame.index = read.index;
            frame.offset = raw.offset;
            frame.bytes = raw.bytes;
            frame.timed = read.timed;
            frame.seconds = read.seconds;
            frame.complete = raw.condition == zeb::RawFrameCondition::Complete;
            // These prefixes are more than wording: Summary recognises the frame the stream ends
            // inside by "truncated: ".
            if (raw.condition == zeb::RawFrameCondition::Short) {
                frame.reason = "truncated: " + raw.reason;
            } else if (raw.condition == zeb::RawFrameCondition::Damaged) {
                frame.reason = "damaged: " + raw.reason;
            }
            frame.blocksExpected = raw.blocksExpected;
            frame.blocksLost = raw.blocksLost;
            frame.macroblocksLost = raw.videoBlocksLost;
            frame.flaggedBlocks = raw.flaggedBlocks;
            std::copy(std::begin(raw.staCounts), std::end(raw.staCounts), frame.staCounts);
            frame.damagedEven = raw.damagedEven;
            frame.damagedOdd = raw.damagedOdd;
            frame.pattern = raw.pattern;
            // Bytes skipped before the frame are added to those skipped within it, so that a gap
            // between two frames shows up at the frame after it.
            frame.bytesSkipped = raw.bytesSkipped + raw.bytesSkippedBefore;
            frame.facts = frameFacts(read);
            // Frames are offered while they are at hand, so the siting needs no second pass; this
            // also works for standard input, which cannot be read again.
            surveyor.offer(read);
            // Null when the line system is unknown. Such a frame neither becomes a source of
            // concealment nor names one.
            std::optional<int64_t>* whole = raw.system == zeb::kSystem525   ? &lastWhole[0]
                                            : raw.system == zeb::kSystem625 ? &lastWhole[1]
                                                                            : nullptr;
            if (raw.system != 0) {
                // The bits too: a frame whose bits are inconsistent is damaged.
                auto bits = std::make_unique<zeb::FrameDamage>();
                if (zeb::inspectFrameBits(raw.system, raw.data.data(), raw.data.size(),
                                          bits.get()) == zeb::StatusOk) {
                    frame.inconsistentBlocks = bits->inconsistentBlocks;
                    frame.concealedMacroblocks = bits->concealedMacroblocks;
                    // A frame with its blocks in place can still hold bits that do not decode. It
                    // has to lose complete here, before dv, lastWhole and the summary rely on it.
                    // A frame already damaged or truncated keeps its first reason, and with it the
                    // prefix Summary looks for.
                    if (frame.complete && frame.inconsistentBlocks > 0) {
                        frame.complete = false;
                        frame.reason = "damaged: " + std::to_string(frame.inconsistentBlocks) +
                                       " DCT blocks with inconsistent bits";
                    }
                }
            }
            if (raw.system != 0) {
                const Bytes dvf = dvfOfRawFrame(raw.system, raw.data);
                const zeb::DvFrameInfo info = inspect(dvf.data(), dvf.size());
                // Damaged frames get no dv, which is why their lines lack the DIF details and why
                // they do not count towards a recording's aspect.
                if (frame.complete) {
                    frame.dv = info;
                }
                // The first frame may give the aspect even when damaged, because the header is
                // printed at the end of this call and cannot wait for a whole one. Its line system
                // then replaces the one from recognising the source.
                if (!report.aspect && (frame.complete || !headerShown)) {
                    report.aspect = info.aspect;
                    report.system = raw.system;
                }
            }
            // Names the last whole frame before this one, however far back: after a whole frame
            // 10, damaged frames 11 and 12 both name 10.
            if (!frame.complete && whole != nullptr && *whole) {
                frame.concealedFrom = **whole;
            }
            if (frame.complete && whole != nullptr) {
                *whole = frame.index;
            }
            // Must precede the printing below: it fills in breaks, dropped and repeated frames,
            // and its frame count decides whether a JSON entry needs a comma before it.
            summary.add(frame);
            showHeader();
            if (csv) {
                std::fputs(csvRow(frame).c_str(), stdout);
            } else if (!frames) {
                // Only the summary.
            } else if (json) {
                // frames_ already includes this frame, so 1 means the first entry, which has no
                // comma in front.
                std::fputs(
                    ((summary.frames_ == 1 ? "\n    " : ",\n    ") + jsonFrame(frame)).c_str(),
                    stdout);
            } else {
                std::printf("%s\n", frameText(frame).c_str());
            }
            // Asked after the frame has been counted and printed, so an interrupt never leaves
            // half a line or half a JSON entry behind.
            return !interrupted();
        },
        [&](const std::string& warning) {
            // Standard output is buffered and standard error is not; without the flush a warning
            // could appear ahead of the lines of frames read before it.
            std::fflush(stdout);
            std::fprintf(stderr, "dvstill: warning: %s\n", warning.c_str());
        });
    // Does nothing unless the stream held no frame; then the header still has to come out, with
    // the aspect unknown, before the summary or the end of the CSV.
    showHeader();
    if (csv) {
        return;
    }
    if (json) {
        std::string out;
        if (frames) {
            // With no entries the array closes directly as "[]"; otherwise the bracket goes on a
            // line of its own after the last entry.
            out = summary.frames_ == 0 ? "]" : "\n  ]";
            out += ",\n";
        }
        out += "  \"frameCount\": " + std::to_string(summary.frames_) + ",\n";
        out += jsonSummary(summary) + ",\n  " + jsonSiting(surveyor.choice()) + "\n}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        printTextSummary(summary);
        printSitingText(surveyor.choice());
    }
}

}  // namespace

// Recognises the source and picks the path for it. CSV lists frames, so a still or a preview ends
// in a usage failure before anything is printed; the frames flag has no effect on those two kinds.
void printInfo(const std::string& path, InfoFormat format, bool frames,
               const std::string& mapFolder) {
    const Source source = recogniseSource(path);
    if (source.kind == SourceKind::RawStream || source.kind == SourceKind::Container) {
        printStream(source, format == InfoFormat::Json, format == InfoFormat::Csv, frames,
                    mapFolder);
    } else if (format == InfoFormat::Csv) {
        throw Failure("--csv lists the frames of a stream; " + sourceName(path) + " is " +
                          (source.kind == SourceKind::DvStill ? "a DV still" : "a DC preview") +
                          " (dvstill info --json tells it)",
                      kExitUsage);
    } else {
        printSingle(source, format == InfoFormat::Json, mapFolder);
    }
}

namespace {

// Ties the options to the members below and hands them to printInfo. The option parser keeps
// references to these members and writes to them while parsing, so the object must stay in place
// from its construction until the command line has been read.
class InfoCommand : public Command {
  public:
    explicit InfoCommand(CLI::App& app) {
        command_ = app.add_subcommand("info", "tell what a DV file holds");
        command_
            ->add_option("SRC", source_,
                         "a DvfFile, a DcFile, a raw DV stream (- for standard input) or DV in a "
                         "container")
            ->type_name("FILE")
            ->required();
        // Kept in a variable because the CSV flag below names it as its opposite; the JSON flag
        // therefore has to be added first.
        CLI::Option* json = command_->add_flag("--json", json_, "print JSON");
        command_
            ->add_flag("--csv", csv_,
                       "a stream's frames as CSV, one row each: frame, timecode, recording date "
                       "and time, DIF blocks lost, the deck's STA by class, damaged blocks in "
                       "even and odd DIF sequences, inconsistent blocks, concealed macroblocks, "
                       "pattern")
            ->excludes(json);
        command_->add_flag("--frames", frames_,
                           "a line (an entry of \"frames\" in JSON) for each frame of a stream, "
                           "before the summary");
    }

    int run(const ToolContext& context) override {
        // Installed before the reading starts, so that an interrupt during a long stream is
        // noticed between frames by interrupted() and the report can be ended in order.
        installInterruptHandler();
        printInfo(source_,
                  csv_    ? InfoFormat::Csv
                  : json_ ? InfoFormat::Json
                          : InfoFormat::Text,
                  frames_, findMapFolder(context.maps));
        return kExitOk;
    }

  private:
    std::string source_;
    bool json_ = false;
    bool frames_ = false;
    bool csv_ = false;
};

}  // namespace

// Made on the heap, which keeps the address of the members fixed when the pointer is handed on.
// The caller must keep the command alive while the app parses.
std::unique_ptr<Command> makeInfoCommand(CLI::App& app) {
    return std::make_unique<InfoCommand>(app);
}

}  // namespace dvstill
