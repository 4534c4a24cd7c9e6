// Helpers shared by the dvstill commands: failures that carry their exit
// status and a message in words, whole-file reads, and output files that are
// put into place only once they are complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/destination.h"

namespace dvstill {

using Bytes = std::vector<uint8_t>;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a conversion or a file operation failed
constexpr int kExitUsage = 2;   // the command line asks for something impossible

// A failure of one command (or of one input of a batch): the message names
// the file and the reason, without the program's name. A failure may name
// its subject (a file or a frame, as the message writes it): failures whose
// messages differ only in their subject are one error, which a batch reports
// once with a count.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& message, int exitCode = kExitFailed)
        : std::runtime_error(message), exitCode_(exitCode) {}
    Failure(const std::string& message, const std::string& subject, int exitCode = kExitFailed)
        : std::runtime_error(message), exitCode_(exitCode), subject_(subject) {}
    int exitCode() const { return exitCode_; }
    const std::string& subject() const { return subject_; }

  private:
    int exitCode_;
    std::string subject_;
};

// A failure to write a file, with the system's error number (errno).
class WriteFailure : public Failure {
  public:
    WriteFailure(const std::string& message, const std::string& subject, int error)
        : Failure(message, subject), error_(error) {}
    int error() const { return error_; }

  private:
    int error_;
};

// The failure of a destination that exists when --no-clobber keeps it: a
// batch counts its picture as skipped, not as failed.
class ExistingDestination : public Failure {
  public:
    using Failure::Failure;
};

// 'path' in quotes, for messages.
std::string quote(const std::string& path);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isUtf8(const std::string& text);

// The byte length of the well-formed UTF-8 character at `text[at]`; 0 when
// the bytes there are none.
size_t utf8CharBytes(const std::string& text, size_t at);

// `text` as a JSON string, in its quotes (control characters as \u00XX).
// A byte that is no part of a well-formed UTF-8 character becomes U+FFFD
// (as \ufffd), so that the string is valid JSON whatever `text` holds.
std::string jsonString(const std::string& text);

// A JSON member `"key": "path"` for a file name. File names are bytes: one
// that is not UTF-8 keeps its U+FFFD in `key` and adds the member
// `"keyBytes": "<hex>"` with its bytes, two lowercase hex digits each.
std::string jsonPathMember(const std::string& key, const std::string& path);

// "cannot open 'x': <reason of errno>".
[[noreturn]] void failOpen(const std::string& path, int error);

// The whole file; at most `limit` bytes when limit > 0.
Bytes readFileBytes(const std::string& path, size_t limit = 0);

// The folder that holds `path` ("." for a bare name).
std::filesystem::path folderOf(const std::string& path);

// Throws a usage failure when `destination` is the same file as `source`,
// and a failure when it is a folder.
void checkDestination(const std::string& source, const std::string& destination);

// One file being written, through the library's writer (base/destination.h):
// standard output for "-"; a device, FIFO or the like directly (a FIFO once
// its reader came: a signal that stops the tool ends the wait); anything
// else (a regular file, or nothing yet) through a temporary file in the same
// folder that commit() puts into place, so that the destination never holds
// half a file. The temporary file is unnamed (O_TMPFILE) where the
// filesystem allows, so that a run killed at any point leaves none behind;
// elsewhere it is named ".zebdv-HOST-PID-N.tmp", and the first OutputFile
// of a process in a folder removes the ones there whose process is gone (see
// removeStaleTemporaries). The environment variable
// DVSTILL_TEMPORARY_FILES=named asks for named ones everywhere. An existing
// file in a folder that takes no new file is rewritten in place once its new
// size is reserved on the disk.
//
// A symbolic link is followed and its target replaced; a replaced file keeps
// its permission bits. With `noClobber` an existing destination is never
// replaced: the file is linked into place by a call that fails when the name
// exists, and commit() throws. Failures name the destination and the
// system's reason; an uncommitted temporary file is removed when the object
// goes.
class OutputFile {
  public:
    explicit OutputFile(const std::string& destination, bool noClobber = false);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const uint8_t* bytes, size_t size);

    // Closes the file and puts it into place.
    void commit();

  private:
    [[noreturn]] void fail(int error) const;

    std::string destination_;  // as given, for messages
    bool noClobber_ = false;
    zeb::Destination file_;
};

// Throws the failure that an OutputFile with `noClobber` would throw at its
// commit when `destination` exists, so that a picture is not made in vain.
// The commit checks again, without a race.
void refuseToClobber(const std::string& destination);

// Removes the named temporary files that writers leave in `folder` when a
// run is killed: files called ".zebdv-HOST-PID-N.tmp" (or the earlier
// ".dvstill-HOST-PID-N.tmp") owned by this user whose process is gone (HOST
// is this machine and no process PID runs) or that are an hour old (no
// picture takes that long to write). Anything else, and any file of a run
// still going, is left alone; errors are ignored. Returns the number
// removed.
int removeStaleTemporaries(const std::string& folder);

// Writes `bytes` to `destination` ("-" is standard output) through an
// OutputFile.
void writeWholeFile(const std::string& destination, const Bytes& bytes, bool noClobber = false);

}  // namespace dvstill
