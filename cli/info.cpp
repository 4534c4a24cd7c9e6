/*
 * Tells what one source holds, as text or JSON on stdout. printInfo has the source recognised,
 * makeReport gathers everything into one Report, and one of the two printers writes it out. Stills
 * and raw frames both end in inspect, because a complete raw frame is first wrapped into the form
 * that inspect reads. The aspect is optional throughout: while no DIF data could be inspected it
 * stays empty, and both printers then withhold the output size. Printing starts only after the
 * Report is finished, so a Failure while reading leaves stdout empty.
 */
#include "info.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "format/containers.h"
#include "format/geometry.h"
#include "sources.h"

namespace dvstill {

namespace {

// One frame as info reports it.
struct FrameReport {
    int64_t index = 0;
    int64_t offset = 0;
    // For a still this is the size of the file on disk, which can exceed what was read from it.
    int64_t bytes = 0;
    bool complete = false;
    std::string reason;                  // why the frame is not complete
    std::optional<zeb::DvFrameInfo> dv;  // what its DIF blocks say, when complete
};

// The output size counts only when aspect has a value; makeReport leaves it 0x0 otherwise.
struct Report {
    std::string path;
    SourceKind kind = SourceKind::DvStill;
    // 0 means not settled yet; makeReport then takes the line system that recognition found.
    zeb::DvSystem system = 0;
    std::optional<zeb::AspectFlag> aspect;
    int32_t codedWidth = 0;
    int32_t codedHeight = 0;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    // Kept apart from frames.size(), since a DC preview counts as 1 frame but has no entry in
    // frames.
    int64_t frameCount = 0;
    std::vector<FrameReport> frames;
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

// Reads at most a 625-line still's size, so a longer file costs no more memory, and asks the file
// system for the true size. When that question fails, the number of bytes read stands in for it.
// The line system is left at 0 for makeReport to fill.
Report stillReport(const Source& source) {
    Report report;
    const Bytes bytes = readFileBytes(source.path, zeb::kDvfFileBytes625);
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(source.path, ec);
    FrameReport frame;
    frame.bytes = ec ? static_cast<int64_t>(bytes.size()) : static_cast<int64_t>(size);
    // The converter takes a file of at least a 625-line still's size, or of
    // exactly a 525-line still's size.
    const bool accepted = bytes.size() == static_cast<size_t>(zeb::kDvfFileBytes625) ||
                          frame.bytes == zeb::kDvfFileBytes525;
    // A still needs 12 DIF sequences for 625 lines and 10 for 525. The integer division below
    // counts whole sequences only, so a partly stored last one does not count.
    const int32_t needed = source.system == zeb::kSystem625 ? 12 : 10;
    const int32_t present =
        static_cast<int32_t>((bytes.size() - zeb::kHeaderBytes) / zeb::kSequenceBytes);
    // The size is judged first, so its message wins over the sequence count. The second message is
    // for a file of exactly 119232 bytes whose recognised system is 625 lines: it reads "only 10
    // of 12 DIF sequences".
    if (!accepted) {
        frame.reason = "the file holds " + std::to_string(frame.bytes) +
                       " bytes; a DV still holds 119232 (525 lines) or 143072 (625 lines)";
    } else if (present < needed) {
        frame.reason =
            "only " + std::to_string(present) + " of " + std::to_string(needed) + " DIF sequences";
    }
    frame.complete = frame.reason.empty();
    // One whole sequence is enough to inspect, so an incomplete still can carry both a reason and
    // DIF details.
    if (present > 0) {
        frame.dv = inspect(bytes.data(), bytes.size());
        report.aspect = frame.dv->aspect;
    }
    report.frameCount = 1;
    report.frames.push_back(frame);
    return report;
}

// Scans the whole stream once and builds one entry per visited frame. Short and damaged frames are
// listed with their reason but never inspected, so the report's aspect and system come from the
// first complete frame that wraps successfully.
Report rawReport(const Source& source) {
    Report report;
    std::vector<zeb::RawFrame> frames;
    auto visit = [&](const zeb::RawFrame& frame, const uint8_t* bytes) {
        FrameReport entry;
        // The entry is not pushed yet, so the current size is this frame's index, counting from 0.
        entry.index = static_cast<int64_t>(report.frames.size());
        entry.offset = frame.offset;
        entry.bytes = frame.bytes;
        entry.complete = frame.condition == zeb::RawFrameCondition::Complete;
        if (frame.condition == zeb::RawFrameCondition::Short) {
            entry.reason = "truncated: " + frame.reason;
        } else if (frame.condition == zeb::RawFrameCondition::Damaged) {
            entry.reason = "damaged: " + frame.reason;
        }
        // inspect needs the header in front of the DIF data, which a raw frame lacks until
        // wrapFrame has made a DvfFile of it.
        Bytes dvf;
        if (entry.complete &&
            zeb::wrapFrame(bytes, static_cast<size_t>(frame.bytes), &dvf) == zeb::StatusOk) {
            entry.dv = inspect(dvf.data(), dvf.size());
            if (!report.aspect) {
                report.aspect = entry.dv->aspect;
                report.system = entry.dv->system;
            }
        }
        report.frames.push_back(std::move(entry));
    };
    // Cleared first so that a failed open is not explained by an errno left over from an earlier
    // call.
    errno = 0;
    const zeb::ConvStatus status = zeb::scanRawStream(source.path.c_str(), &frames, 0, visit);
    if (status == zeb::StatusOpenFailed) {
        failOpen(source.path, errno);
    }
    if (status != zeb::StatusOk) {
        throw Failure("cannot read " + quote(source.path) + ": " + zeb::describeStatus(status));
    }
    report.frameCount = static_cast<int64_t>(frames.size());
    return report;
}

// The kind-specific function returns a fresh Report that replaces the whole object, so path, kind
// and the fallback system must be set after it.
Report makeReport(const Source& source) {
    Report report;
    if (source.kind == SourceKind::DvStill) {
        report = stillReport(source);
    } else if (source.kind == SourceKind::RawStream) {
        report = rawReport(source);
    } else {
        report.aspect = 0;  // a DC preview carries no aspect: its thumbnail is 4:3
        report.frameCount = 1;
    }
    report.path = source.path;
    report.kind = source.kind;
    if (report.system == 0) {
        report.system = source.system;
    }
    // 720 columns in blocks of 8 give 90, and 576 or 480 lines give 72 or 60. The height is kept
    // and the width resampled to 4:3: 72 * 4 / 3 = 96 and 60 * 4 / 3 = 80.
    if (source.kind == SourceKind::DcPreview) {
        // One pixel per 8x8 block, resampled to a 4:3 thumbnail.
        const bool is625 = report.system == zeb::kSystem625;
        report.codedWidth = 90;
        report.codedHeight = is625 ? 72 : 60;
        report.outputWidth = is625 ? 96 : 80;
        report.outputHeight = report.codedHeight;
        return report;
    }
    // The coded size is reported even without an aspect, so 0 is passed just to get the geometry;
    // the output size does depend on the aspect and is copied only when that is known.
    zeb::PictureGeometry geometry{};
    (void)zeb::fillPictureGeometry(report.system, report.aspect.value_or(0), &geometry);
    report.codedWidth = geometry.codedWidth;
    report.codedHeight = geometry.codedHeight;
    if (report.aspect) {
        report.outputWidth = geometry.outputWidth;
        report.outputHeight = geometry.outputHeight;
    }
    return report;
}

// Index and offset are printed for raw streams only. The DIF details follow whenever dv is set,
// even after a reason.
std::string frameText(const FrameReport& frame, bool raw) {
    std::string text;
    if (raw) {
        text = "frame " + std::to_string(frame.index) + ": offset " + std::to_string(frame.offset) +
               ", ";
    }
    text += frame.complete ? "complete" : frame.reason;
    if (frame.dv) {
        text += std::string(", ") + std::to_string(frame.dv->system) + " lines, " +
                aspectName(frame.dv->aspect) + ", source-control pack " +
                (frame.dv->sourceControlFound ? "found" : "not found") + ", " +
                std::to_string(frame.dv->errorBlocks) + " of " +
                std::to_string(frame.dv->videoBlocks) + " video DIF blocks with non-zero STA";
    }
    return text;
}

void printText(const Report& report) {
    const bool known = report.aspect.has_value();
    std::printf("file:         %s\n", report.path.c_str());
    std::printf("kind:         %s\n", kindName(report.kind));
    std::printf("line system:  %d\n", report.system);
    std::printf("aspect:       %s\n", known ? aspectName(*report.aspect) : "unknown");
    std::printf("coded size:   %dx%d\n", report.codedWidth, report.codedHeight);
    if (known) {
        std::printf("output size:  %dx%d\n", report.outputWidth, report.outputHeight);
    } else {
        std::printf("output size:  unknown\n");
    }
    if (report.kind == SourceKind::RawStream) {
        std::printf("frames:       %lld\n", static_cast<long long>(report.frameCount));
        for (const FrameReport& frame : report.frames) {
            std::printf("%s\n", frameText(frame, true).c_str());
        }
    } else if (report.kind == SourceKind::DvStill) {
        // front() relies on stillReport having pushed exactly one frame.
        std::printf("frame:        %s\n", frameText(report.frames.front(), false).c_str());
    }
}

// Quotes and escapes text for JSON. Bytes from 0x80 up, as in UTF-8 names, pass unchanged; reading
// them as unsigned char keeps them from looking negative and being taken for control characters.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// These keys are values in the JSON output, separate from kindName's wording for people, so
// scripts may depend on them.
const char* kindKey(SourceKind kind) {
    switch (kind) {
        case SourceKind::DvStill:
            return "dv-still";
        case SourceKind::DcPreview:
            return "dc-preview";
        case SourceKind::RawStream:
            return "raw-stream";
    }
    return "unknown";
}

void printJson(const Report& report) {
    const bool known = report.aspect.has_value();
    std::string out = "{\n";
    out += "  \"file\": " + jsonString(report.path) + ",\n";
    out += std::string("  \"kind\": \"") + kindKey(report.kind) + "\",\n";
    out += "  \"system\": " + std::to_string(report.system) + ",\n";
    out += std::string("  \"aspect\": ") +
           (known ? jsonString(aspectName(*report.aspect)) : "null") + ",\n";
    out += "  \"codedWidth\": " + std::to_string(report.codedWidth) + ",\n";
    out += "  \"codedHeight\": " + std::to_string(report.codedHeight) + ",\n";
    out += "  \"outputWidth\": " + (known ? std::to_string(report.outputWidth) : "null") + ",\n";
    out += "  \"outputHeight\": " + (known ? std::to_string(report.outputHeight) : "null") + ",\n";
    // No comma yet: it is written only if a frames array follows, which keeps the JSON valid for a
    // DC preview.
    out += "  \"frameCount\": " + std::to_string(report.frameCount);
    if (report.kind != SourceKind::DcPreview) {
        out += ",\n  \"frames\": [";
        for (size_t i = 0; i < report.frames.size(); ++i) {
            const FrameReport& frame = report.frames[i];
            out += i == 0 ? "\n" : ",\n";
            out += "    {\"index\": " + std::to_string(frame.index);
            out += ", \"offset\": " + std::to_string(frame.offset);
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
            out += "}";
        }
        // An empty list closes on the same line as its opening bracket.
        out += report.frames.empty() ? "]" : "\n  ]";
    }
    out += "\n}\n";
    std::fputs(out.c_str(), stdout);
}

}  // namespace

void printInfo(const std::string& path, bool json) {
    const Report report = makeReport(recogniseSource(path));
    if (json) {
        printJson(report);
    } else {
        printText(report);
    }
}

}  // namespace dvstill
