/*
 * Gives tests their scratch folders, working directory, whole-file access and paths to build data.
 * TempDir and CurrentDir undo their effect in their destructors; when both are used, the
 * CurrentDir should be created last, so that the process leaves the folder before it is removed.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace zeb::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id separates programs running at once, the counter separates objects within
        // one, and the random part avoids folders left by an earlier process with the same id.
        fs::path candidate = fs::temp_directory_path() /
                             ("zeb-test-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
        std::error_code ec;
        // False for a name already taken as well as for an error, so both lead to another attempt.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempDir::addMapFiles() const {
    for (const char* name : {"DV_NTSC.map", "DV_PAL.map"}) {
        fs::copy_file(fs::path(mapDir()) / name, path_ / name,
                      fs::copy_options::overwrite_existing);
    }
}

// The old directory is saved before the change. The setting belongs to the whole process, so other
// threads see it too, and nested objects must end in reverse order.
CurrentDir::CurrentDir(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
}

CurrentDir::~CurrentDir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string mapDir() {
    return ZEB_MAP_DIR;
}

std::string fixturePath(const std::string& name) {
    return std::string(ZEB_FIXTURE_DIR) + "/" + name;
}

bool hasFullDevice() {
    std::error_code ec;
    return fs::is_character_file("/dev/full", ec);
}

// Copies fixed lengths without looking for a terminator, so magic and tag need 3 readable bytes
// and version 4. Byte 3 and bytes 11 to 31 stay zero.
Bytes makeHeader(const char* magic, const char* version, const char* tag) {
    Bytes header(32, 0);
    std::memcpy(header.data(), magic, 3);
    std::memcpy(header.data() + 4, version, 4);
    std::memcpy(header.data() + 8, tag, 3);
    return header;
}

}  // namespace zeb::test
