// The merge report: what each merged frame took from which pass, what no
// pass could give, and what the captures did (frames dropped, repeated, a
// pass starting later or ending earlier), as text, JSON and CSV.
#include <sstream>

#include "common/common.h"
#include "format/dif_layout.h"
#include "tape/frames.h"
#include "tape/pass_merge.h"

namespace dvstill {

namespace {

// The text line never uses these words: they go into the JSON "role" and, for a pass without the
// frame, into the CSV's frame column, so rewording one changes both formats. The switch has no
// default; a role without a case falls through to "".
const char* roleName(PassRole role) {
    switch (role) {
        case PassRole::Held:
            return "held";
        case PassRole::NotStarted:
            return "not started";
        case PassRole::Ended:
            return "ended";
        case PassRole::Missing:
            return "missing";
    }
    return "";
}

// "2.14": DIF sequence and video block (0..134) of a video block number.
std::string blockName(int32_t number) {
    // Quotient and remainder by the macroblocks of one sequence: with blocks 0..134 in each,
    // number 284 gives 284 / 135 = 2 and 284 % 135 = 14, so "2.14".
    return std::to_string(number / zeb::kMacroblocksPerSequence) + "." +
           std::to_string(number % zeb::kMacroblocksPerSequence);
}

// Either reading may be absent: with the recording time alone the text starts at "recorded", and
// with neither it is "", which makes mergeFrameText leave out the brackets.
std::string whenText(const MergedFrame& frame) {
    std::string text;
    if (frame.timecode) {
        text += timecodeText(*frame.timecode);
    }
    if (frame.recorded) {
        // The brackets around the choice are needed: + binds tighter than ?:, so without them the
        // time would be joined to the second wording only.
        text += (text.empty() ? "recorded " : ", recorded ") + recordedText(*frame.recorded);
    }
    return text;
}

}  // namespace

// One line, newline included. `passNames` is indexed by the same pass number as `roles`,
// `blocksFrom`, `repeatsDropped` and `passIndex`, so it needs a name for each role, in the same
// order.
std::string mergeFrameText(const MergedFrame& frame, const std::vector<std::string>& passNames) {
    std::ostringstream out;
    out << "frame " << frame.index;
    const std::string when = whenText(frame);
    if (!when.empty()) {
        out << " (" << when << ")";
    }
    out << ": blocks from";
    for (size_t p = 0; p < frame.roles.size(); ++p) {
        out << " " << passNames[p] << " ";
        // A dash means that the pass has no frame here, while 0 means that it holds the frame but
        // gave no block to it.
        if (frame.roles[p] == PassRole::Held) {
            out << frame.blocksFrom[p];
        } else {
            out << "-";
        }
    }
    out << "; " << frame.repaired << " repaired";
    if (frame.stillDamaged.empty()) {
        out << ", none damaged";
    } else {
        out << ", " << frame.stillDamaged.size() << " still damaged (";
        for (size_t k = 0; k < frame.stillDamaged.size(); ++k) {
            out << (k == 0 ? "" : " ") << blockName(frame.stillDamaged[k]);
        }
        out << ")";
    }
    // Counted apart from the video blocks, so a line can say "none damaged" and still report
    // losses here.
    if (frame.otherBlocksLost > 0) {
        out << ", " << frame.otherBlocksLost << " subcode, VAUX, audio or header blocks lost";
    }
    if (frame.framesMissingBefore > 0) {
        out << "; " << frame.framesMissingBefore
            << (frame.framesMissingBefore == 1 ? " frame" : " frames")
            << " before it in no pass (the timecode jumps)";
    }
    // With a single pass this would be true of every frame it holds and say nothing, hence the
    // test on the number of passes.
    if (frame.roles.size() > 1 && frame.passesHolding() == 1) {
        out << "; only in one pass";
    }
    for (size_t p = 0; p < frame.roles.size(); ++p) {
        // Only a Missing frame gets a note; for a pass not started or already ended the dash above
        // is all the line shows.
        if (frame.roles[p] == PassRole::Missing) {
            out << "; " << passNames[p] << " lacks it (dropped by the capture or lost)";
        }
        if (frame.repeatsDropped[p] > 0) {
            out << "; " << passNames[p] << " frame " << frame.passIndex[p]
                << " repeated by the capture";
            // One dropped repeat reads "repeated by the capture (kept once)", three read "repeated
            // by the capture 3 times (kept once)".
            if (frame.repeatsDropped[p] > 1) {
                out << " " << frame.repeatsDropped[p] << " times";
            }
            out << " (kept once)";
        }
    }
    // The sum only decides whether to print: one count above 0 brings out all four, zeros
    // included.
    if (frame.byBits + frame.byMajority + frame.byWholeFrame + frame.byFit > 0) {
        out << "; copies differed: " << frame.byBits << " by their bits, " << frame.byMajority
            << " by majority, " << frame.byWholeFrame << " by a whole frame, " << frame.byFit
            << " by fit";
    }
    out << "\n";
    return out.str();
}

// Repeats and missing frames are summed over the passes, not over merged frames: 3 missing from
// one pass and 2 from another print as 5, even if some are the same frames. `missing` is read by
// the index of `repeats`, so both need one entry per pass.
std::string mergeSummaryLine(const MergeTotals& totals) {
    int64_t repeats = 0;
    int64_t missing = 0;
    for (size_t p = 0; p < totals.repeats.size(); ++p) {
        repeats += totals.repeats[p];
        missing += totals.missing[p];
    }
    std::ostringstream out;
    out << "merged " << totals.frames << " frames from " << totals.passFrames.size()
        << " passes: " << totals.repaired << " video blocks repaired, " << totals.stillDamaged
        << " still lost; " << totals.framesInOnePass << " frames in one pass only, "
        << totals.framesInNoPass << " in none (by the timecode), " << repeats
        << " repeated frames dropped, " << missing << " frames missing from a pass\n";
    return out.str();
}

// Must match mergeFrameCsv column for column: 3 fields, 3 for each pass, then 9, so 18 for two
// passes. `passes` has to equal the number of roles in the rows. Passes are numbered from 1 here,
// not named.
std::string mergeFrameCsvHeader(size_t passes) {
    std::string header = "frame,timecode,recorded";
    for (size_t p = 0; p < passes; ++p) {
        const std::string n = std::to_string(p + 1);
        header += ",pass" + n + " frame,pass" + n + " blocks,pass" + n + " damaged";
    }
    return header +
           ",missing before,repaired,still damaged,still damaged blocks,other blocks lost,by "
           "bits,by majority,by "
           "whole frame,by fit\n";
}

std::string mergeFrameCsv(const MergedFrame& frame) {
    std::ostringstream out;
    out << frame.index << "," << (frame.timecode ? timecodeText(*frame.timecode) : "") << ","
        << (frame.recorded ? recordedText(*frame.recorded) : "");
    for (size_t p = 0; p < frame.roles.size(); ++p) {
        if (frame.roles[p] == PassRole::Held) {
            out << "," << frame.passIndex[p] << "," << frame.blocksFrom[p] << ","
                << frame.passDamaged[p];
        } else {
            // The role stands in the frame column, and the two commas leave blocks and damaged
            // empty. That keeps three fields per pass, so the later columns stay in line.
            out << "," << roleName(frame.roles[p]) << ",,";
        }
    }
    out << "," << frame.framesMissingBefore << "," << frame.repaired << ","
        << frame.stillDamaged.size() << ",";
    // Spaces, not commas, between the blocks keep the list in one column; with none damaged the
    // field is empty.
    for (size_t k = 0; k < frame.stillDamaged.size(); ++k) {
        out << (k == 0 ? "" : " ") << blockName(frame.stillDamaged[k]);
    }
    out << "," << frame.otherBlocksLost << "," << frame.byBits << "," << frame.byMajority << ","
        << frame.byWholeFrame << "," << frame.byFit << "\n";
    return out.str();
}

// One object without a newline at its end, unlike the text and CSV lines, so separators between
// frames are up to the caller. A missing reading becomes a bare null, not an empty string.
std::string mergeFrameJson(const MergedFrame& frame) {
    std::ostringstream out;
    out << "{\"frame\": " << frame.index << ", \"timecode\": "
        << (frame.timecode ? jsonString(timecodeText(*frame.timecode)) : "null")
        << ", \"recorded\": "
        << (frame.recorded ? jsonString(recordedText(*frame.recorded)) : "null")
        << ", \"passes\": [";
    for (size_t p = 0; p < frame.roles.size(); ++p) {
        out << (p == 0 ? "" : ", ") << "{\"role\": " << jsonString(roleName(frame.roles[p]));
        // These three keys exist only for a held frame, so a reader has to look at "role" first;
        // "repeats" is written for each pass.
        if (frame.roles[p] == PassRole::Held) {
            out << ", \"frame\": " << frame.passIndex[p] << ", \"blocks\": " << frame.blocksFrom[p]
                << ", \"damaged\": " << frame.passDamaged[p];
        }
        out << ", \"repeats\": " << frame.repeatsDropped[p] << "}";
    }
    out << "], \"missingBefore\": " << frame.framesMissingBefore
        << ", \"repaired\": " << frame.repaired << ", \"stillDamaged\": [";
    for (size_t k = 0; k < frame.stillDamaged.size(); ++k) {
        const int32_t number = frame.stillDamaged[k];
        // The same split as blockName, but as two numbers: 284 becomes sequence 2, block 14.
        out << (k == 0 ? "" : ", ") << "{\"sequence\": " << number / zeb::kMacroblocksPerSequence
            << ", \"block\": " << number % zeb::kMacroblocksPerSequence << "}";
    }
    out << "], \"otherBlocksLost\": " << frame.otherBlocksLost << ", \"byBits\": " << frame.byBits
        << ", \"byMajority\": " << frame.byMajority << ", \"byWholeFrame\": " << frame.byWholeFrame
        << ", \"byFit\": " << frame.byFit << "}";
    return out.str();
}

std::string mergeTotalsJson(const MergeTotals& totals, const std::vector<std::string>& passNames) {
    std::ostringstream out;
    out << "{\"frames\": " << totals.frames << ", \"framesInOnePass\": " << totals.framesInOnePass
        << ", \"framesInNoPass\": " << totals.framesInNoPass
        << ", \"videoBlocks\": " << totals.videoBlocks << ", \"repaired\": " << totals.repaired
        << ", \"stillDamaged\": " << totals.stillDamaged
        << ", \"otherBlocksLost\": " << totals.otherBlocksLost << ", \"passes\": [";
    // The names set the number of passes written, so each per-pass vector in `totals` needs at
    // least that many entries, in the same order.
    for (size_t p = 0; p < passNames.size(); ++p) {
        out << (p == 0 ? "" : ", ") << "{\"name\": " << jsonString(passNames[p])
            << ", \"frames\": " << totals.passFrames[p] << ", \"repeats\": " << totals.repeats[p]
            << ", \"missing\": " << totals.missing[p] << ", \"blocks\": " << totals.blocksFrom[p]
            << ", \"otherSystem\": " << totals.systemMixed[p] << "}";
    }
    out << "]}";
    return out.str();
}

}  // namespace dvstill
