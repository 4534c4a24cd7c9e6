// Helpers shared by the dvstill commands: failures that carry their exit
// status and a message in words, whole-file reads, and output files that are
// renamed into place only once they are complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Throws a usage failure when `destination` is the same file as `source`,
// and a failure when it is a folder.
void checkDestination(const std::string& source, const std::string& destination);

// One file being written: standard output for "-"; a device, FIFO or the
// like directly; anything else (a regular file, or nothing yet) through a
// new temporary file beside it (hidden, with a random name) that commit()
// renames into place, so that the destination never holds half a file. A
// symbolic link is followed and its target replaced; a replaced file keeps
// its permission bits. Failures name the destination and the system's
// reason; an uncommitted temporary file is removed when the object goes.
class OutputFile {
  public:
    explicit OutputFile(const std::string& destination);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const uint8_t* bytes, size_t size);

    // Flushes and closes the file and puts it into place.
    void commit();

  private:
    [[noreturn]] void fail(int error) const;
    void abandon();

    std::string destination_;  // as given, for messages
    std::string target_;       // what the temporary file replaces
    std::string temporary_;
    std::FILE* file_ = nullptr;
};

// Writes `bytes` to `destination` ("-" is standard output) through an
// OutputFile.
void writeWholeFile(const std::string& destination, const Bytes& bytes);

}  // namespace dvstill
