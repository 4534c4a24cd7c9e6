// Several transfers (passes) of one tape merged into one stream. Each pass
// loses other DIF blocks (a clogged head, a drop-out, a deck that could not
// read a stretch), starts and ends elsewhere, and a capture may drop or
// repeat frames. The merge lines the passes' frames up by what they record
// and by their content, and puts every frame of the tape together block by
// block from the copies the passes hold, each block copied byte for byte.
//
// Alignment. Two frames of two passes are the same frame of the tape when
// their video DIF blocks that both read as recorded (in place, STA 0) are
// byte for byte the same: the passes are copies of one recording, while two
// frames of a camera's picture differ in nearly every block for its grain.
// Where too few blocks can be compared, the timecode (25 frames a second in
// 625 lines; 30000/1001 with drop-frame labels in 525) and the recording
// date and time decide. Each pass is looked at a window of frames ahead,
// never more: a frame of one pass that another holds later in its window
// waits until that pass gets there.
//
// Choice. For each DIF block the copies read as recorded win over those a
// deck flagged or lost; where they differ, the value held by more than half
// of three or more copies wins, else the copy of a pass that holds the
// frame whole, else the copy whose DC picture fits the frame before best.
// Subcode, VAUX, audio and header blocks go by the most copies alike. A
// video block no pass holds is written as a deck writes it: the block of
// its place from the frame before, flagged (STA 0xA), or an unconcealed
// empty block (STA 0xF) when there is none.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/dv_packs.h"
#include "input/raw_stream.h"
#include "input/sources.h"
#include "pipeline/block_bits.h"

namespace dvstill {

// Hands the merge the next frame of a pass; false at its end.
using PassRead = std::function<bool(zeb::AssembledFrame& frame)>;

// One frame of a pass as the merge holds it.
struct PassFrame {
    int64_t index = 0;  // in its pass, counting every frame read
    zeb::AssembledFrame frame;
    std::optional<zeb::Timecode> timecode;
    int32_t timecodeCount = -1;       // frames from 00:00:00:00, -1 without a valid timecode
    std::optional<int64_t> recorded;  // seconds since 1970 of the recording
    // Per video block in decoding order (sequence, then place 0..134): its
    // BlockState, and a hash of its bytes after the ID.
    std::vector<uint8_t> state;
    std::vector<uint64_t> hash;
    int32_t videoBlocks = 0;
    int32_t damagedVideoBlocks = 0;  // lost or flagged
    bool whole = false;              // every block in place, no video block flagged
    int32_t repeats = 0;             // times the capture repeated it after it (dropped)
};

// Fills `out` from a frame of a pass, the `index`-th read of it.
void describePassFrame(zeb::AssembledFrame&& frame, int64_t index, PassFrame* out);
// The same for the frame `out` holds already.
void describeHeldFrame(int64_t index, PassFrame* out);

enum class FrameMatch { Same, Different, Unknown };

// Whether `a` and `b` are the same frame of the tape (see above).
FrameMatch matchFrames(const PassFrame& a, const PassFrame& b);

// What each pass did to a merged frame.
enum class PassRole : uint8_t {
    Held,        // the pass holds the frame
    NotStarted,  // the pass starts later on the tape
    Ended,       // the pass ended before it
    Missing,     // the pass lacks it between frames it holds (dropped, or lost)
};

// One frame of the merged stream and what made it.
struct MergedFrame {
    int64_t index = 0;  // in the merged stream
    zeb::DvSystem system = 0;
    std::vector<uint8_t> data;  // the raw frame, every DIF block in its place
    std::optional<zeb::Timecode> timecode;
    std::optional<int64_t> recorded;
    // Per pass: its role, its frame index (-1 where it holds none), the
    // video blocks taken from it, and its damaged video blocks.
    std::vector<PassRole> roles;
    std::vector<int64_t> passIndex;
    std::vector<int32_t> blocksFrom;
    std::vector<int32_t> passDamaged;
    int32_t videoBlocks = 0;
    // Video blocks that some pass holding the frame lost or had flagged but
    // that came out as recorded.
    int32_t repaired = 0;
    // Video blocks decided among differing copies read as recorded: by
    // their bits (the others' inconsistent), by the majority, by a whole
    // frame's copy, by the fit of their DC picture.
    int32_t byBits = 0;
    int32_t byMajority = 0;
    int32_t byWholeFrame = 0;
    int32_t byFit = 0;
    // Video blocks that no pass holds as recorded, by number (sequence *
    // 135 + place): taken from a deck's concealment, the frame before, or
    // left unconcealed.
    std::vector<int32_t> stillDamaged;
    int32_t otherBlocksLost = 0;  // header, subcode, VAUX and audio blocks no pass holds
    // Frames of the tape just before this one that no pass holds: its
    // timecode runs on from the frame before by more than one.
    int32_t framesMissingBefore = 0;
    // Frames a capture repeated (dropped from the merge), per pass.
    std::vector<int32_t> repeatsDropped;
    int32_t passesHolding() const;
};

// What the merge saw overall.
struct MergeTotals {
    int64_t frames = 0;
    int64_t framesInOnePass = 0;
    int64_t framesInNoPass = 0;  // by the timecode (framesMissingBefore)
    int64_t videoBlocks = 0;
    int64_t repaired = 0;
    int64_t stillDamaged = 0;
    int64_t otherBlocksLost = 0;
    std::vector<int64_t> passFrames;   // frames read per pass
    std::vector<int64_t> repeats;      // frames a capture repeated, per pass
    std::vector<int64_t> missing;      // frames the pass lacks between frames it holds
    std::vector<int64_t> blocksFrom;   // video blocks taken, per pass
    std::vector<int64_t> systemMixed;  // frames left out: another line system than the tape's
};

// The frames each pass is read ahead, at most.
constexpr int32_t kMergeWindow = 25;

class PassMerger {
  public:
    explicit PassMerger(std::vector<PassRead> passes, int32_t window = kMergeWindow);

    // The next frame of the merged stream; false when every pass is spent.
    bool next(MergedFrame* out);

    const MergeTotals& totals() const { return totals_; }

  private:
    struct Pass {
        PassRead read;
        std::deque<std::unique_ptr<PassFrame>> window;
        std::unique_ptr<PassFrame> last;  // a copy of the facts of the frame read last, for repeats
        bool ended = false;
        bool started = false;  // a frame of it went into the merge
        int64_t read_count = 0;
    };
    void fill(size_t p);
    // Whether pass q holds the head of pass p further on than its own head.
    bool heldLater(size_t p, size_t q) const;
    // The pass whose head comes first on the tape, of the passes in `heads`.
    size_t leadingPass(const std::vector<size_t>& heads) const;
    // The passes whose heads are the lead's frame, and each pass's role.
    void findHolders(size_t lead, MergedFrame& merged, std::vector<size_t>* holders,
                     std::vector<const PassFrame*>* copies);
    void countFramesInNoPass(const PassFrame& leader, MergedFrame& merged);
    // Credits the merged frame's blocks to their passes and moves past it.
    void takeFrame(const std::vector<size_t>& holders, MergedFrame& merged);
    void chooseBlocks(const std::vector<const PassFrame*>& copies,
                      const std::vector<const PassFrame*>& after, MergedFrame* out);
    size_t chooseAmong(const std::vector<const uint8_t*>& found, const std::vector<int32_t>& votes,
                       const std::vector<bool>& wholeValue, int32_t sequence, int32_t number,
                       const std::vector<const PassFrame*>& after, MergedFrame* out);

    std::vector<Pass> passes_;
    size_t window_;
    MergeTotals totals_;
    std::vector<uint8_t> previous_;                  // the merged frame before, empty at the start
    std::vector<std::unique_ptr<PassFrame>> spare_;  // frames merged, their buffers kept
    zeb::DvSystem previousSystem_ = 0;
    int64_t emitted_ = 0;
    int32_t lastTimecodeCount_ = -1;  // of the merged frame before
    bool lastDropFrame_ = false;
    std::optional<int64_t> lastRecorded_;
    zeb::BlockBitsCheck bits_;
};

// A PassRead over a raw stream in memory (tests, fuzzing).
PassRead memoryPass(const uint8_t* bytes, size_t size);

// A PassRead over a raw stream (read as the merge pulls it) or a container
// (a thread reads it a couple of frames ahead: libavformat's packets are
// pushed). A failure of the reading (or an interrupt) is thrown by
// the call that would have had the next frame.
PassRead sourcePass(const Source& source);

// Makes `source` (a stream) read as the merge of itself and `passes`, other
// passes of the same tape, frame by frame in memory: every command that
// reads its frames then sees the merged ones (convert, batch, index and
// --best with --pass). Each reading merges afresh. Throws a Failure naming
// a pass that is no stream.
void mergeWithPasses(Source& source, const std::vector<std::string>& passes);

// The merge report: a text block per frame with anything to say, and the
// summary line; the same as JSON and CSV.
std::string mergeFrameText(const MergedFrame& frame, const std::vector<std::string>& passNames);
std::string mergeSummaryLine(const MergeTotals& totals);
std::string mergeFrameCsvHeader(size_t passes);
std::string mergeFrameCsv(const MergedFrame& frame);
std::string mergeFrameJson(const MergedFrame& frame);
std::string mergeTotalsJson(const MergeTotals& totals, const std::vector<std::string>& passNames);

}  // namespace dvstill
