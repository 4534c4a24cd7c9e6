/*
 * Measures the chroma siting of a source on a few of its frames and writes the result into picture
 * options. Frames reach the surveyor either in stream order through offer, which picks those that
 * are due, or straight through add, from a still or from positions sought in a raw file. All of
 * them feed one evidence record, which choice turns into a siting at the end.
 */
#include "tape/siting.h"

#include "common/common.h"
#include "input/tape_seek.h"
#include "pipeline/siting_survey.h"

namespace dvstill {

bool findsSiting(const PictureOptions& options) {
    return options.outputQuality == zeb::OutputQuality::High && options.high.findSiting;
}

bool SitingSurveyor::offer(const SourceFrame& frame) {
    if (evidence_.frames >= kFrames) {
        return false;
    }
    const zeb::AssembledFrame& raw = frame.frame;
    int64_t step = raw.system == zeb::kSystem525 ? 30 : 25;
    // A short stream gets a smaller step: 60 expected frames give 60 / 5 = 12, so frames 0, 12,
    // 24, 36 and 48 are due. Below ten frames the step is 1.
    if (expectedFrames_ >= 0 && expectedFrames_ < kFrames * step) {
        step = expectedFrames_ / kFrames > 1 ? expectedFrames_ / kFrames : 1;
    }
    // The test is "at or after" the due index: when the due frame is incomplete, the next complete
    // one takes its place.
    if (raw.condition == zeb::RawFrameCondition::Complete && raw.system != 0 &&
        frame.index >= offered_ * step) {
        add(raw.system, raw.data);
        // Counts frames handed to add, measured or not, so the due index moves on even after a
        // failure.
        ++offered_;
    }
    return evidence_.frames < kFrames;
}

void SitingSurveyor::add(zeb::DvSystem system, const Bytes& bytes) {
    try {
        loadMap(converter_, system);
    } catch (const Failure& failure) {
        problem_ = failure.what();
        return;
    }
    // A failure is noted only while no frame has been measured; choice drops the note once one
    // has.
    if (zeb::addSitingEvidence(converter_, bytes.data(), bytes.size(), evidence_) !=
            zeb::StatusOk &&
        evidence_.frames == 0) {
        problem_ = "its frames could not be decoded";
    }
}

zeb::SitingChoice SitingSurveyor::choice() const {
    zeb::SitingChoice choice = zeb::chooseSiting(evidence_);
    if (evidence_.frames == 0 && !problem_.empty()) {
        choice.reason = "dv: not measured (" + problem_ + "), DV's own siting";
    }
    return choice;
}

zeb::SitingChoice surveySource(zeb::Converter& converter, const Source& source) {
    SitingSurveyor surveyor(converter, source.expectedFrames);
    switch (source.kind) {
        case SourceKind::DvStill: {
            const PictureInput input = readStillInput(source);
            surveyor.add(input.system, input.bytes);
            break;
        }
        case SourceKind::RawStream:
        case SourceKind::Container:
            if (source.stream == nullptr) {
                // What the survey passes over is told by the conversion's
                // reading of the stream, not here too.
                readSourceFrames(
                    source, [&](SourceFrame& frame) { return surveyor.offer(frame); },
                    [](const std::string&) {});
            }
            break;
        case SourceKind::DcPreview:
            break;
    }
    return surveyor.choice();
}

zeb::SitingChoice surveyFrom(zeb::Converter& converter, const Source& source, int64_t offset) {
    std::unique_ptr<TapeBytes> bytes = openTapeBytes(source);
    if (bytes == nullptr || offset < 0) {
        return surveySource(converter, source);
    }
    TapeSeeker seeker(std::move(bytes), sourceName(source.path), source.system);
    SitingSurveyor surveyor(converter);
    const int64_t frameBytes = seeker.frameBytes();
    if (frameBytes <= 0) {
        return surveyor.choice();
    }
    // Frames left, rounded up so that a cut last frame counts: 250 bytes in frames of 100 give 349
    // / 100 = 3.
    const int64_t left = (seeker.size() - offset + frameBytes - 1) / frameBytes;
    int64_t step = source.system == zeb::kSystem525 ? 30 : 25;
    if (left < SitingSurveyor::kFrames * step) {
        step = left / SitingSurveyor::kFrames > 1 ? left / SitingSurveyor::kFrames : 1;
    }
    SourceFrame frame;
    for (int32_t k = 0; k < SitingSurveyor::kFrames; ++k) {
        const int64_t at = offset + k * step * frameBytes;
        // An offset at or past the end stops on the first turn, and the choice then has no frames.
        if (at >= seeker.size()) {
            break;
        }
        // A position that yields no frame is not made up for, so fewer than five may be measured.
        if (seeker.frameNear(at, &frame)) {
            surveyor.add(frame.frame.system, frame.frame.data);
        }
    }
    return surveyor.choice();
}

PictureOptions withSiting(const PictureOptions& options, const zeb::SitingChoice& choice) {
    PictureOptions fixed = options;
    if (findsSiting(options) && choice.frames > 0) {
        fixed.high.siting = choice.siting;
        fixed.high.findSiting = false;
    }
    return fixed;
}

}  // namespace dvstill
