/*
 * Gathers the damaged frames of one stream into stretches and passes warnings to a callback as it
 * goes. Each frame either extends the open stretch, opens one, or, after enough undamaged frames,
 * closes it; closing decides whether a line is due and counts the stretch either way. The end of
 * the stream has to be announced, or the last stretch and the sum stay untold.
 */
#include "tape/damage_report.h"

#include <utility>

#include "picture/naming.h"
#include "tape/frames.h"

namespace dvstill {

namespace {

std::string count(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The source is held by reference, so it must outlive the report.
DamageReport::DamageReport(const Source& source, DamageUse use, bool verbose,
                           std::function<void(const std::string&)> warn)
    : source_(source), use_(use), verbose_(verbose), warn_(std::move(warn)) {}

std::string DamageReport::frameWarning(const SourceFrame& frame, bool concealed) const {
    if (use_ == DamageUse::Pictures) {
        return damageWarning(source_, frame, concealed);
    }
    return damageText(source_, frame) +
           (frame.frame.videoBlocksLost == 0 ? "; no macroblock was lost" : "");
}

void DamageReport::frame(const SourceFrame& frame, bool concealed) {
    if (open_) {
        ++open_->frames;
    }
    // An undamaged frame counts towards the gap only while a stretch is open; the next damaged
    // frame sets the gap back to zero.
    if (frame.frame.condition == zeb::RawFrameCondition::Complete) {
        if (open_ && ++sinceDamage_ >= kStretchGap) {
            close();
        }
        return;
    }
    const int64_t lost = frame.frame.videoBlocksLost;
    ++damaged_;
    lost_ += lost;
    sinceDamage_ = 0;
    const bool first = damaged_ == 1;
    if (verbose_ || first) {
        warn_(frameWarning(frame, concealed));
        ++toldAlone_;
    }
    const FrameFacts facts = frameFacts(frame);
    if (!open_) {
        open_ = Stretch{};
        open_->first = frame.index;
        open_->frames = 1;
        open_->firstTimecode = facts.timecode;
        open_->told = verbose_ || first;
        // The text is made now because the frame is gone by the time the stretch closes; a second
        // damaged frame clears it.
        if (!open_->told) {
            open_->single = frameWarning(frame, concealed);
        }
    } else {
        open_->single.clear();
    }
    Stretch& stretch = *open_;
    stretch.last = frame.index;
    stretch.lastTimecode = facts.timecode;
    ++stretch.damaged;
    stretch.lost += lost;
    // A frame's losses count as concealed all together or not at all, so only a stretch of several
    // frames can be mixed.
    stretch.concealed += concealed ? lost : 0;
}

void DamageReport::close() {
    if (!open_) {
        return;
    }
    Stretch stretch = std::move(*open_);
    open_.reset();
    // The frames read after its last damaged frame are no part of it.
    stretch.frames -= sinceDamage_;
    sinceDamage_ = 0;
    ++stretches_;
    if (verbose_ || (stretch.damaged == 1 && stretch.told)) {
        return;  // every frame of it told already
    }
    // Stretches past the limit are still counted, for the sum at the end.
    if (stretches_ > kMaxStretchLines) {
        return;
    }
    if (stretch.damaged == 1) {
        warn_(stretch.single);
        ++toldAlone_;
        return;
    }
    std::string line = sourceName(source_.path) + " frames " + std::to_string(stretch.first) + "-" +
                       std::to_string(stretch.last);
    if (stretch.firstTimecode && stretch.lastTimecode) {
        line += " (timecode " + timecodeText(*stretch.firstTimecode) + " to " +
                timecodeText(*stretch.lastTimecode) + ")";
    }
    line += ": " + std::to_string(stretch.damaged) + " of " +
            count(stretch.frames, "frame", "frames") + " damaged, ";
    if (use_ == DamageUse::Scan || stretch.lost == 0) {
        line += count(stretch.lost, "macroblock", "macroblocks") + " lost";
    } else if (stretch.concealed == stretch.lost) {
        line += "their " + std::to_string(stretch.lost) +
                " lost macroblocks concealed from the last undamaged frame";
    } else if (stretch.concealed == 0) {
        line += "their " + std::to_string(stretch.lost) +
                " lost macroblocks filled from the picture around them";
    } else {
        line += std::to_string(stretch.concealed) + " of their " + std::to_string(stretch.lost) +
                " lost macroblocks concealed from the last undamaged frame, the rest filled "
                "from the picture around them";
    }
    warn_(line);
}

void DamageReport::finish() {
    // Closing comes first, as it may still raise the counts of stretches and of frames told alone
    // that the test below reads.
    close();
    // A sum would add nothing to a single stretch, or where every damaged frame had its own line.
    if (verbose_ || stretches_ < 2 || toldAlone_ == damaged_) {
        return;
    }
    std::string line = sourceName(source_.path) + ": " +
                       count(damaged_, "damaged frame", "damaged frames") + " in " +
                       std::to_string(stretches_) + " stretches, " +
                       count(lost_, "macroblock", "macroblocks") + " lost";
    if (stretches_ > kMaxStretchLines) {
        line += " (the first " + std::to_string(kMaxStretchLines) + " stretches told)";
    }
    warn_(line + "; --verbose tells every damaged frame, dvstill info lists them");
}

}  // namespace dvstill
