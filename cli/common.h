// Helpers shared by the dvstill commands: failures that carry their exit
// status and a message in words, whole-file reads and writes, and temporary
// files that are renamed into place only once they are complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace dvstill {

using Bytes = std::vector<uint8_t>;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a conversion or a file operation failed
constexpr int kExitUsage = 2;   // the command line asks for something impossible

// A failure of one command (or of one input of a batch): the message names
// the file and the reason, without the program's name.
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& message, int exitCode = kExitFailed)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

  private:
    int exitCode_;
};

// 'path' in quotes, for messages.
std::string quote(const std::string& path);

// "cannot open 'x': <reason of errno>".
[[noreturn]] void failOpen(const std::string& path, int error);

// The whole file; at most `limit` bytes when limit > 0.
Bytes readFileBytes(const std::string& path, size_t limit = 0);

// The folder that holds `path` ("." for a bare name).
std::filesystem::path folderOf(const std::string& path);

// True when `path` names a regular file, or nothing yet: such a destination
// is written through a temporary file beside it. Devices, pipes and the
// like are written directly.
bool writesThroughTemporary(const std::string& path);

// Throws a usage failure when `destination` is the same file as `source`,
// and a failure when it is a folder.
void checkDestination(const std::string& source, const std::string& destination);

// A file created empty under a fresh name ("." + stem + random + suffix) in
// `folder`, removed when the object goes unless it was renamed into place.
// When it stands in for `destination`, a failure to create it names that.
class TempFile {
  public:
    TempFile(const std::filesystem::path& folder, const std::string& stem,
             const std::string& suffix, const std::string& destination = "");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

    // Renames the file to `destination` (replacing it); afterwards the file
    // is no longer this object's to remove.
    void renameTo(const std::string& destination);

  private:
    std::string path_;
    bool owned_ = true;
};

// A temporary file in the system's temporary folder.
TempFile scratchFile(const std::string& suffix);

// A temporary file beside `destination`, to be renamed to it.
TempFile besideFile(const std::string& destination);

// Writes `bytes` to `destination` ("-" is standard output): through a
// temporary file renamed into place, so that the destination never holds
// half of them.
void writeWholeFile(const std::string& destination, const Bytes& bytes);

// Copies the file at `path` to standard output.
void copyToStdout(const std::string& path);

}  // namespace dvstill
