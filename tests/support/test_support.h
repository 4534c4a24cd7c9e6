// Helpers shared by the test programs: temporary folders, whole-file reads
// and writes, the map files of the build tree and the committed fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zeb::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Copies the generated map files into this folder.
    void addMapFiles() const;

  private:
    std::filesystem::path path_;
};

// Changes the current directory for the object's lifetime.
class CurrentDir {
  public:
    explicit CurrentDir(const std::filesystem::path& dir);
    ~CurrentDir();
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

  private:
    std::filesystem::path previous_;
};

void writeBytes(const std::string& path, const Bytes& bytes);
Bytes readBytes(const std::string& path);

// The folder that holds DV_NTSC.map and DV_PAL.map in the build tree.
std::string mapDir();
// A committed fixture under tests/data.
std::string fixturePath(const std::string& name);

// True when /dev/full is the character device that fails every write (a
// test must never create a regular file in its place).
bool hasFullDevice();

// A 32-byte header: magic ("DVF" or "DC "), version, system tag.
Bytes makeHeader(const char* magic, const char* version, const char* tag);

}  // namespace zeb::test
