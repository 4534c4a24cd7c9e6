// The one writer of output files, for the library's BMP files and for every
// file the tool writes. A destination never holds half a file:
// - A regular file, or a path where nothing is yet, is written to a
//   temporary file in the destination's folder and put into place only when
//   complete. The temporary file is unnamed (O_TMPFILE) where the filesystem
//   allows, so that a process killed at any point leaves nothing behind;
//   elsewhere it is named ".zebdv-HOST-PID-COUNTER.tmp", and the next write
//   into that folder removes the ones whose process is gone or that are an
//   hour old (removeStaleTemporaries).
// - A symbolic link is followed and its target replaced; a replaced file
//   keeps its permission bits.
// - Without replacing (noClobber), the file is put into place by a link that
//   fails when the name exists: an existing destination is never replaced,
//   without a race.
// - Devices and FIFOs are written directly, as a plain open would.
// - An existing file whose folder takes no new file (a folder without write
//   permission, a filesystem out of inodes) is rewritten in place: the whole
//   file is kept in memory until commit(), which first reserves the new size
//   on the disk (posix_fallocate) and only then writes over the old bytes,
//   so that a full disk fails while the old file is still whole. A write
//   that fails after that point (an I/O error, or the process killed) leaves
//   a mixture of old and new bytes: the one case where the file can break.
// Every call returns 0 or the system's reason (an errno value), for callers
// that word their own messages.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zeb {

// The start of every named temporary file's name.
inline constexpr const char kTemporaryPrefix[] = ".zebdv-";

// What the writers of one host share: the folders already swept for stale
// temporary files, and the counter that names temporary files. Safe to share
// between threads.
class TemporaryFiles {
  public:
    // True the first time a folder (by device and inode) is asked for.
    bool firstVisit(uint64_t device, uint64_t inode);
    uint64_t nextNumber();

  private:
    std::mutex mutex_;
    std::set<std::pair<uint64_t, uint64_t>> swept_;
    uint64_t counter_ = 0;
};

// Failures a test makes happen where a real system would need a full disk
// or a folder without room: each an errno that the step gives instead of
// running (0: the step runs).
struct DestinationFaults {
    int temporary = 0;  // creating any temporary file
    int reserve = 0;    // reserving the new size of a file rewritten in place
};

struct DestinationOptions {
    bool noClobber = false;                 // never replace an existing file (EEXIST)
    bool namedTemporary = false;            // named temporary files even where unnamed ones exist
    bool waitForReader = false;             // a FIFO: wait for its reader rather than fail (ENXIO)
    TemporaryFiles* temporaries = nullptr;  // null: every write sweeps its folder
    DestinationFaults faults;
};

// How the bytes reach the destination.
enum class DestinationWay {
    Closed,   // nothing open
    Unnamed,  // an unnamed temporary file, linked into place
    Named,    // a named temporary file, renamed into place
    InPlace,  // kept in memory, written over the existing file at commit()
    Direct,   // a device, a FIFO or standard output
};

class Destination {
  public:
    Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;
    // An open destination that was never committed is abandoned.
    ~Destination() { abandon(); }

    // Opens `path` for writing. A null or empty path gives ENOENT, a folder
    // EISDIR; with noClobber an existing file EEXIST (a device or FIFO is
    // still written).
    [[nodiscard]] int open(const char* path, const DestinationOptions& options = {});
    // Standard output, written directly and left open by commit().
    [[nodiscard]] int openStandardOutput();

    // Writes at the end of what was written so far.
    [[nodiscard]] int write(const void* bytes, size_t size);
    // Writes at `offset`; a Direct destination only where the last write
    // ended (ESPIPE elsewhere).
    [[nodiscard]] int writeAt(int64_t offset, const void* bytes, size_t size);

    // Puts the file into place (or, for Direct ones, closes it). Any failure
    // leaves the destination as it was before open() (InPlace: see above),
    // with no temporary file; EEXIST with noClobber when the name exists.
    [[nodiscard]] int commit();
    // Drops what was written; the destination stays as it was.
    void abandon();

    DestinationWay way() const { return way_; }

  private:
    int openTemporary(const std::string& folder, bool replacing, mode_t keptMode);
    int openInPlace();
    int commitUnnamed();
    int commitNamed();
    int commitInPlace();
    void closeQuietly();

    DestinationOptions options_;
    DestinationWay way_ = DestinationWay::Closed;
    int fd_ = -1;
    bool ownsFd_ = true;         // false for standard output
    std::string target_;         // the file replaced or created
    std::string temporary_;      // a named temporary file while it exists
    std::vector<uint8_t> held_;  // InPlace: the whole file until commit()
    int64_t end_ = 0;            // the end of what was written
};

// Removes the named temporary files that writers leave in `folder` when
// their process is killed: files called ".zebdv-HOST-PID-N.tmp" (or
// ".dvstill-HOST-PID-N.tmp", the tool's earlier name) owned by this user,
// whose process is gone (HOST is this machine and no process PID runs) or
// that were last written an hour ago or more. Anything else, and the files
// of a process still running, is left alone; errors are ignored. Returns
// the number removed.
int removeStaleTemporaries(const char* folder);

}  // namespace zeb
