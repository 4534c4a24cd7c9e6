#include "toolkit/raw_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "format/containers.h"

namespace zeb {

RawFrameReader::RawFrameReader(size_t bufferFrames)
    : buffer_((bufferFrames > 0 ? bufferFrames : 1) * kRawFrameBytes625) {}

RawFrameReader::~RawFrameReader() {
    if (ownsDescriptor_ && descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool RawFrameReader::open(const std::string& path) {
    error_.clear();
    if (path == "-") {
        descriptor_ = STDIN_FILENO;
        ownsDescriptor_ = false;
    } else {
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor_ < 0) {
            error_ = std::strerror(errno);
            return false;
        }
        ownsDescriptor_ = true;
    }
    struct stat status {};
    if (::fstat(descriptor_, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            error_ = std::strerror(EISDIR);
            return false;
        }
        if (S_ISREG(status.st_mode)) {
            fileBytes_ = static_cast<int64_t>(status.st_size);
        }
    }
    return true;
}

// Moves what is left to the front of the buffer and reads until it is full
// or the stream ends.
bool RawFrameReader::fill() {
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, held_);
        start_ = 0;
    }
    while (!atEnd_ && held_ < buffer_.size()) {
        const ssize_t count = ::read(descriptor_, buffer_.data() + held_, buffer_.size() - held_);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = std::strerror(errno);
            atEnd_ = true;
            return false;
        }
        if (count == 0) {
            atEnd_ = true;
        }
        held_ += static_cast<size_t>(count);
    }
    return true;
}

bool RawFrameReader::next(RawFrame* frame, const uint8_t** bytes) {
    if (descriptor_ < 0 || !error_.empty()) {
        return false;
    }
    // A whole frame of either system, or the rest of the stream, must be at
    // hand before the frame is classified.
    if (held_ < static_cast<size_t>(kRawFrameBytes625) && !atEnd_ && !fill()) {
        return false;
    }
    if (held_ == 0) {
        return false;
    }
    frame->offset = offset_;
    classifyRawFrame(buffer_.data() + start_, held_, frame);
    // classifyRawFrame takes at least one byte and at most what it was given.
    size_t taken = static_cast<size_t>(frame->bytes);
    if (taken == 0 || taken > held_) {
        taken = held_;
        frame->bytes = static_cast<int64_t>(taken);
    }
    *bytes = buffer_.data() + start_;
    start_ += taken;
    held_ -= taken;
    offset_ += static_cast<int64_t>(taken);
    return true;
}

}  // namespace zeb
