// DV in containers: AVI (type 2, and type 1 whose single 'iavs' stream
// interleaves audio and video in the DV frames), QuickTime/MP4, Matroska and
// raw DIF, demultiplexed by libavformat. The reader hands out the DV video
// stream's packets as they are stored, one raw DV frame each, without
// decoding anything; a packet that is not one whole DV frame is refused and
// reported. Raw ".dv" files are better read by raw_stream.h, which needs no
// libavformat; looksLikeContainer tells the two kinds apart by content.
//
// Nothing of libavformat shows in this interface. The input room does not link
// it: it is loaded when the first container is opened, and a program that
// opens none never loads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "format/geometry.h"

namespace zeb {

// The bytes of a file's start that looksLikeContainer looks at, at most.
constexpr size_t kContainerHeadBytes = 12;

// True when the first `n` bytes of a file start a container rather than a
// raw DIF stream: RIFF with form type "AVI ", a QuickTime/MP4 atom (ftyp,
// moov, mdat, wide, free, skip) with a plausible size, or the EBML magic
// 1A 45 DF A3 of Matroska. The extension is never trusted.
bool looksLikeContainer(const uint8_t* head, size_t n);

// The bytes of an input's start that demuxerBySignature looks at, at most:
// one DIF sequence, so that a raw DIF stream shows the whole of sequence 0.
constexpr size_t kContainerSignatureBytes = 12000;

// The name of libavformat's demuxer for the container whose own signature
// the first `n` bytes of an input carry: "avi" for RIFF with form type
// "AVI ", "mov" for a QuickTime/MP4 atom and "matroska" for the EBML magic,
// as looksLikeContainer takes them, and "dv" for a raw DIF stream whose
// sequence 0 is whole at the start; nullptr for anything else. The reader
// opens such an input with that demuxer rather than running every
// demuxer's probe over it, and probes it like any other unless a DV stream
// is found that way.
const char* demuxerBySignature(const uint8_t* head, size_t n);

// What a container says about itself and its video.
struct ContainerInfo {
    std::string format;  // "avi", "mov" (also MP4), "matroska" (also WebM), "dv"
    std::string
        formatLongName;         // as libavformat describes it, e.g. "AVI (Audio Video Interleaved)"
    std::string codec;          // the video stream's codec, libavformat's name: "dvvideo", "h264"
    std::string codecName;      // the same for messages: "DV", "H.264", "MPEG-4 part 2"
    bool holdsDv = false;       // a DV video stream was found; the reader reads that one
    int32_t streamIndex = -1;   // of the video stream described, -1 when there is none
    int64_t frameCount = 0;     // frames the container lists for that stream; 0 when it lists none
    int32_t rateNumerator = 0;  // frames per second as a fraction, as the container (else the
    int32_t rateDenominator = 0;  // first frame's system) tells it; 0/0 when unknown
    double durationSeconds = -1;  // of the whole file; -1 when unknown
    int32_t width = 0;            // as the container states them, else as the first frame's
    int32_t height = 0;           // system implies; 0 when neither tells
    DvSystem system = 0;          // of the DV stream's first packet, when it is a whole frame
    // The container's own record, beside what the DV stream's packs say:
    // the timecode of its first frame (a QuickTime tmcd track, a "timecode"
    // tag) and when the file says it was made ("creation_time"), as given;
    // empty when it has none.
    std::string timecode;
    std::string created;
};

// One whole DV frame as the container stores it.
struct ContainerFrame {
    int64_t index = 0;  // of the packet in the DV stream, from 0 (refused packets count too)
    const uint8_t* bytes = nullptr;
    size_t size = 0;      // kRawFrameBytes525 or kRawFrameBytes625
    DvSystem system = 0;  // 525 or 625, from the frame's header DIF block
    bool timed = false;   // the container gives the frame a presentation time
    double seconds = 0;   // that time, in seconds
};

// Called for each whole frame; returns false to stop reading. The bytes are
// valid during the call only.
using ContainerFrameVisitor = std::function<bool(const ContainerFrame& frame)>;

// A packet of the DV stream that is not one whole DV frame.
struct RefusedPacket {
    int64_t index = 0;  // as ContainerFrame::index
    int64_t bytes = 0;  // the packet's size
    std::string reason;
};

// Called for each refused packet with its bytes (valid during the call
// only, none for an empty packet), so that a damaged frame can still be
// salvaged; returns false to stop reading.
using RefusedPacketVisitor =
    std::function<bool(const RefusedPacket& packet, const uint8_t* bytes, size_t size)>;

constexpr size_t kRefusalsKept = 16;

struct ContainerReadResult {
    // StatusOk when the stream was read to its end or the visitor stopped;
    // StatusShortRead when libavformat failed to read on (see `error`).
    ConvStatus status = StatusOk;
    std::string error;
    bool stopped = false;                 // the visitor asked to stop
    int64_t packets = 0;                  // DV-stream packets read
    int64_t frames = 0;                   // whole frames handed to the visitor
    int64_t refused = 0;                  // packets refused
    std::vector<RefusedPacket> refusals;  // the first kRefusalsKept of them
    // Set when the stream ended before the frames the container lists
    // ("the container lists 8 frames; 5 were found") or, where it lists
    // none, more than one short of what its duration makes; empty otherwise.
    std::string shortfall;

    // Every packet read to the end was a whole frame, as many as listed.
    bool complete() const { return status == StatusOk && refused == 0 && shortfall.empty(); }
};

// Opens a container, describes it and reads its DV frames once, in stored
// order, one packet in memory at a time whatever the file's length. Not
// copyable; one reader per thread.
class ContainerReader {
  public:
    ContainerReader();
    ~ContainerReader();
    ContainerReader(const ContainerReader&) = delete;
    ContainerReader& operator=(const ContainerReader&) = delete;

    // StatusOpenFailed when the file cannot be opened, libavformat cannot be
    // loaded or it cannot read the file as any container it knows; StatusInvalid when it reads it
    // but the format is not one of those above, or no DV video stream is in it
    // ("video is H.264, not DV"). `error` receives the reason, with
    // libavformat's own words where it gave one. info() describes as much
    // as was found, also when the open fails.
    [[nodiscard]] ConvStatus open(const char* path, std::string* error);

    // The same over `size` bytes in memory, which must outlive the reader.
    [[nodiscard]] ConvStatus openMemory(const uint8_t* data, size_t size, std::string* error);

    const ContainerInfo& info() const;

    // Reads the DV stream's packets to the end (or until the visitor says
    // stop) and hands every whole frame to `visit`, and every refused
    // packet to `refused` when one is given. StatusFailed in the result
    // when the reader is not open, or was read already.
    ContainerReadResult readFrames(const ContainerFrameVisitor& visit,
                                   const RefusedPacketVisitor& refused = {});

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Opens `path`, describes it in `info` and closes it again; the status and
// `error` are those of ContainerReader::open.
[[nodiscard]] ConvStatus openContainer(const char* path, ContainerInfo* info, std::string* error);

// Whether libavformat prints its own warnings (to standard error) while
// containers are read. They are not by default; the setting is
// process-wide, and loads libavformat.
void showContainerLibraryMessages(bool shown);

}  // namespace zeb
