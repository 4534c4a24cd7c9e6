// Reading a raw DV stream frame after frame with large reads into one buffer
// of fixed size, for scans that look at every frame once: nothing is kept of
// a frame once the next one is asked for, so memory stays the same whatever
// the stream's length. Frames are found and classified as scanRawStream
// does (raw_stream.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/raw_stream.h"

namespace zeb {

class RawFrameReader {
  public:
    // `bufferFrames` 625-line frames are read at a time (at least one).
    explicit RawFrameReader(size_t bufferFrames = 8);
    ~RawFrameReader();
    RawFrameReader(const RawFrameReader&) = delete;
    RawFrameReader& operator=(const RawFrameReader&) = delete;

    // Opens `path` ("-" is standard input). False with error() set to the
    // system's reason when it cannot be opened.
    bool open(const std::string& path);

    // The next frame: its description (offset, bytes, system, condition)
    // and its bytes, valid until the next call. False at the end of the
    // stream, or when a read failed (error() then says why).
    bool next(RawFrame* frame, const uint8_t** bytes);

    // The size of the file when it is a regular file, else -1.
    int64_t fileBytes() const { return fileBytes_; }
    // Bytes of the stream taken by the frames handed out so far.
    int64_t consumed() const { return offset_; }
    // Why the last open or read failed; empty when none did.
    const std::string& error() const { return error_; }

  private:
    bool fill();

    int descriptor_ = -1;
    bool ownsDescriptor_ = false;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;  // of the next frame in the buffer
    size_t held_ = 0;   // bytes of the buffer from start_ on
    bool atEnd_ = false;
    int64_t offset_ = 0;
    int64_t fileBytes_ = -1;
    std::string error_;
};

}  // namespace zeb
