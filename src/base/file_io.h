// The file service: thin wrappers over stdio streams that report ConvStatus
// values. The pipeline opens files only at its edges (sources, destinations,
// map files) and works on memory in between; the readers of whole files and
// the BMP sink turn the stream's own buffer off and move whole buffers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/status.h"

namespace zeb {

using FileHandle = std::FILE*;

// Open modes: 0 "rb", 1 "wb", 2 "rb+", 3 "wb+". Any other mode, a null
// path or a directory opens nothing. A FIFO is opened without waiting for
// its other end: one without a writer reads as empty, one without a reader
// cannot be opened for writing. `status` (optional) receives StatusOk or
// StatusOpenFailed.
[[nodiscard]] FileHandle openFile(const char* path, int32_t mode, ConvStatus* status = nullptr);

// Reads up to *count bytes. *count receives the number of bytes received.
// No buffer or no count: StatusNoBuffer. Fewer bytes than asked:
// StatusShortRead (the bytes that arrived stay in the buffer).
[[nodiscard]] ConvStatus readFile(FileHandle file, void* buffer, uint32_t* count);

// Writes `count` bytes: StatusOk when all were written, else
// StatusWriteFailed (also without a buffer). A count of 0 or less writes
// nothing and succeeds.
[[nodiscard]] ConvStatus writeFile(FileHandle file, const void* buffer, int32_t count);

// Closes the stream, flushing whatever a buffered stream still holds; a
// failing close of a destination is a lost write, reported as
// StatusWriteFailed.
// Readers may ignore the result. A null handle is accepted.
ConvStatus closeFile(FileHandle file);

// What tells one version of a file from another: device, inode, size and
// modification time. `regular` is false for anything but a regular file
// (a FIFO or a device), whose contents the identity does not pin down.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedNanoseconds = 0;
    bool regular = false;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file; false when the system cannot tell it.
bool fileIdentity(FileHandle file, FileIdentity* identity);

// True when `path`, its symbolic links followed, is the file of `identity`
// (the same device and inode, whatever the name: a hard link is the file
// too). False for a null path or one that names nothing.
bool pathNamesFile(const char* path, const FileIdentity& identity);

// The path of a map file: `name` alone when `folder` is empty (looked up in
// the current directory), else folder + "/" + name.
std::string mapFilePath(const std::string& folder, const char* name);

}  // namespace zeb
