// What dvstill reads: DV stills (DvfFile), DC previews (DcFile), raw DV
// streams and DV in containers (AVI, QuickTime, Matroska), told apart by
// content; the frames of a stream, read one at a time however long it is;
// and the folder of the map files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/common.h"
#include "format/geometry.h"
#include "input/raw_stream.h"

namespace dvstill {

enum class SourceKind { DvStill, DcPreview, RawStream, Container };

// A source that cannot be read twice (standard input, a FIFO, a device):
// the bytes read to recognise it, and the descriptor to read on from.
struct OpenStream;

// Frames handed out in place of a stream's own: the tape room merges other
// passes of the same tape into them (--pass).
class FrameFeed {
  public:
    virtual ~FrameFeed() = default;
    // The next frame, put together in `frame`; false at the end.
    virtual bool next(zeb::AssembledFrame& frame) = 0;
    // Of a merge of passes: whether the first pass held the frame next()
    // gave last with damaged video blocks (lost, flagged by its deck, or
    // misread: another pass's copy taken over its own). False where that
    // pass lacks the frame, and for a feed of one pass.
    virtual bool firstPassDamaged() const { return false; }
};
using FrameFeedMaker = std::function<std::unique_ptr<FrameFeed>()>;

struct Source {
    std::string path;  // "-" for standard input
    SourceKind kind = SourceKind::DvStill;
    zeb::DvSystem system = 0;       // from the header; of a stream, of its first frame
    std::string containerName;      // of a container, as libavformat describes it
    std::string containerTimecode;  // of a container: its own record of the first frame's
    std::string containerCreated;   // and of when it was made; "" when it has none
    // Of a stream: the frames a regular file's size or a container's index
    // promises, -1 when not known.
    int64_t expectedFrames = -1;
    std::shared_ptr<OpenStream> stream;
    // Of a stream: where set, readSourceFrames reads the frames this makes
    // (a feed for each reading) instead of the stream's own.
    FrameFeedMaker feed;
    // The bytes a raw stream's reading passes over were told by an earlier
    // reading of it: they are not told again.
    bool skipsTold = false;
};

// "DV still", "DC preview", "raw DV stream" or "DV container".
const char* kindName(SourceKind kind);

// "standard input" for "-", else the path in quotes.
std::string sourceName(const std::string& path);

// Opens `path` ("-": standard input) and recognises it by content: a DcFile
// header, a DvfFile header, a container (whose video must be DV: "video is
// H.264, not DV"), else the DIF blocks of a raw stream in its first
// megabyte. Anything else is "not DV video". Throws a Failure naming the
// file.
Source recogniseSource(const std::string& path);

// Up to `limit` bytes from the start of a single still or preview (of
// standard input: what recognition read of it).
Bytes sourceBytes(const Source& source, size_t limit);

// "'name.dv' frame 3", or "'name.dvf'" for a single still.
std::string frameLabel(const Source& source, int64_t index);

// One frame of a raw stream or a container, as read.
struct SourceFrame {
    int64_t index = 0;
    zeb::AssembledFrame frame;  // its bytes, blocks placed by their IDs
    // A container's frame: the packet's size, and its time where given.
    bool fromContainer = false;
    bool timed = false;
    double seconds = 0;
    // Read through a feed: what it says of the frame's first pass.
    bool firstPassDamaged = false;
};

// Reads the frames of a raw stream or container in order and hands each to
// `visit`, which returns false to stop. Damage is no failure: every frame is
// handed out with what it lost. `warn` receives what is worth a word on the
// way (a container's missing frames; the bytes of a raw stream that were no
// DIF block, once, where none is given on standard error). Throws a Failure when the stream
// cannot be opened or read on, Interrupted when a signal stops the tool.
void readSourceFrames(const Source& source, const std::function<bool(SourceFrame&)>& visit,
                      const std::function<void(const std::string&)>& warn = {});

// Pulls the frames of a raw stream one at a time, putting each together in
// the frame next() is given (its buffer kept); readSourceFrames is this in
// a loop. Throws as readSourceFrames does.
class RawSourceReader {
  public:
    explicit RawSourceReader(const Source& source);
    ~RawSourceReader();
    RawSourceReader(const RawSourceReader&) = delete;
    RawSourceReader& operator=(const RawSourceReader&) = delete;

    // The next frame; false at the end of the stream.
    bool next(zeb::AssembledFrame& frame);

    // Bytes read so far, and of them those after the last frame that were
    // no DIF block (known once next() gave false).
    int64_t bytesRead() const;
    int64_t bytesSkippedAtEnd() const;

  private:
    std::string path_;
    std::shared_ptr<OpenStream> stream_;
    size_t headUsed_ = 0;
    int64_t frames_ = 0;
    std::unique_ptr<zeb::RawFrameAssembler> assembler_;
};

// The bytes of a raw stream that were no DIF block and were passed over,
// told once the stream is read (frames in the order of the stream): how many in all, and where the
// first few stretches lie.
class SkippedBytes {
  public:
    void frame(const zeb::AssembledFrame& frame, int64_t index) {
        const int64_t start = frame.offset - frame.bytesSkippedBefore;
        const std::string at = " at offset " + std::to_string(start);
        if (frame.condition == zeb::RawFrameCondition::Complete) {
            if (frame.bytesSkippedBefore > 0) {
                add(frame.bytesSkippedBefore, "before frame " + std::to_string(index) + at);
            }
            if (frame.bytesSkipped > 0) {
                add(frame.bytesSkipped, "inside frame " + std::to_string(index));
            }
            return;
        }
        // Before and between the blocks of a damaged frame lie the blocks
        // it lost, which its damage tells; only what they cannot fill is
        // told here.
        const int64_t lost = int64_t{frame.blocksLost} * zeb::kDifBlockBytes;
        const int64_t extra = frame.bytesSkippedBefore + frame.bytesSkipped - lost;
        if (extra > 0) {
            add(extra, "before or inside damaged frame " + std::to_string(index) + at);
        }
    }

    void atEnd(int64_t count, int64_t end) {
        if (count > 0) {
            add(count, "after the last frame at offset " + std::to_string(end - count));
        }
    }

    // "'x.dv': 305000 bytes that are no DIF block skipped: 5000 before frame
    // 4 at offset 576000, 300000 after the last frame at offset 1157000";
    // "" when none were.
    std::string text(const std::string& name) const {
        if (total_ == 0) {
            return "";
        }
        std::string out = name + ": " + std::to_string(total_) +
                          (total_ == 1 ? " byte that is" : " bytes that are") +
                          " no DIF block skipped: ";
        for (size_t i = 0; i < places_.size(); ++i) {
            out += (i == 0 ? "" : ", ") + places_[i];
        }
        if (stretches_ > static_cast<int64_t>(places_.size())) {
            const int64_t more = stretches_ - static_cast<int64_t>(places_.size());
            out += " and " + std::to_string(more) + (more == 1 ? " more place" : " more places");
        }
        return out;
    }

  private:
    static constexpr size_t kPlacesTold = 3;

    void add(int64_t count, const std::string& where) {
        total_ += count;
        ++stretches_;
        if (places_.size() < kPlacesTold) {
            places_.push_back(std::to_string(count) + " " + where);
        }
    }

    int64_t total_ = 0;
    int64_t stretches_ = 0;
    std::vector<std::string> places_;
};

// What is wrong with a frame that lost DIF blocks, naming it ("'x.dv'
// frame 3 is damaged: ..." or "... is truncated: ..."); "" for a complete one.
std::string damageText(const Source& source, const SourceFrame& frame);

// Throws a Failure saying why `frame` cannot be converted as it is: short,
// damaged, or of no known line system (damageText).
void requireComplete(const Source& source, const SourceFrame& frame);

// The DvfFile bytes of a frame whose blocks were all found.
Bytes wrapSourceFrame(const Source& source, const SourceFrame& frame);

// The DvfFile bytes of a raw frame of `system` whatever its blocks hold.
Bytes dvfOfRawFrame(zeb::DvSystem system, const Bytes& raw);

// Throws a usage failure when a frame other than the first is asked of a
// single still.
void requireSingleFrame(const Source& source, bool otherFrame);

// The folder of the map files: `option` (--maps) when given, else the
// environment variable ZEB_DV16_MAPS, else the first of
// mapFolderCandidates() that holds them, else "" (the current directory).
std::string findMapFolder(const std::string& option);

// The folders searched for the map files, in order: the executable's own
// (a build tree), the data folder relative to it (an installed tree,
// share/ZEB_DV16 beside bin/, wherever the tree now is), the data folder
// the tool was configured to install to.
std::vector<std::string> mapFolderCandidates();

// Text to append to a failure to find a map file in `folder` (as
// findMapFolder gave it): the folders searched when it fell back to the
// current one, and the two ways to name the folder.
std::string mapSearchHint(const std::string& folder);

// Reads the map file that a conversion of `system` needs from `folder` and
// checks it as the library does; throws a Failure naming the file and what
// is wrong with it when it cannot be read, is no regular file (a FIFO or a
// device is refused, not waited on) or fails the checks.
void checkMapFile(const std::string& folder, zeb::DvSystem system);

// Throws that Failure when the map file of `system` is there but no
// regular file; cheap enough to ask before every load.
void requireRegularMapFile(const std::string& folder, zeb::DvSystem system);

}  // namespace dvstill
