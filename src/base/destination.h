// A destination file that never holds a broken picture: a regular file, or a
// path where nothing is yet, is written under a temporary name in its own
// folder and renamed into place only when complete; on failure the temporary
// file is removed and whatever was at the path stays as it was. A symbolic
// link is followed and its target replaced. Devices, FIFOs and destinations
// whose folder cannot take a temporary file are written directly, as a
// plain open for writing would.
#pragma once

#include <cstdint>
#include <string>

#include "base/file_io.h"
#include "base/status.h"

namespace zeb {

class Destination {
  public:
    Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;
    // An open destination that was never finished is abandoned.
    ~Destination() { (void)finish(false); }

    // Opens the destination for writing. StatusOpenFailed when neither a
    // temporary file nor the path itself can be opened (a null path, a
    // directory, a missing folder, no permission).
    [[nodiscard]] ConvStatus open(const char* path);

    // The open stream; null before open() and after finish().
    FileHandle file() const { return file_; }
    // True while the bytes go to a temporary file rather than to the path.
    bool staged() const { return !temporary_.empty(); }

    // Closes the stream. With `complete`, a staged file is renamed into
    // place; StatusWriteFailed when the close (a lost buffered write) or the
    // rename fails, and then the temporary file is removed. Without
    // `complete`, a staged file is removed. StatusOk when nothing is open.
    ConvStatus finish(bool complete);

  private:
    FileHandle file_ = nullptr;
    std::string temporary_;  // empty when writing the path directly
    std::string target_;
};

}  // namespace zeb
