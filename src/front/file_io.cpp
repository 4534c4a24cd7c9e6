/*
 * Wraps C stdio so that callers get a ConvStatus, and builds the paths of map files. A null handle
 * is tolerated throughout: it reads as an empty file and closes successfully, and only writing one
 * or more bytes to it fails.
 */
#include "front/file_io.h"

#include <sys/stat.h>

namespace zeb {

FileHandle openFile(const char* path, int32_t mode, ConvStatus* status) {
    // Modes 1 and 3 create the file or empty an existing one; 0 and 2 need it to exist.
    static constexpr const char* kModes[4] = {"rb", "wb", "rb+", "wb+"};
    FileHandle file = nullptr;
    if (path != nullptr && mode >= 0 && mode <= 3) {
        file = std::fopen(path, kModes[mode]);
    }
    // A directory opens for reading but yields no bytes: it is no source
    // and no map file, so it fails here like a missing file.
    struct stat info {};
    if (file != nullptr && ::fstat(::fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        (void)std::fclose(file);
        file = nullptr;
    }
    if (status != nullptr) {
        *status = file != nullptr ? StatusOk : StatusOpenFailed;
    }
    return file;
}

ConvStatus seekFile(FileHandle file, int32_t offset, int origin) {
    if (file != nullptr) {
        (void)std::fseek(file, offset, origin);
    }
    return StatusOk;
}

// On return *count holds the bytes received: asking for 32 from a 20-byte file gives 20 and
// StatusShortRead. A read error gives that status too.
ConvStatus readFile(FileHandle file, void* buffer, uint32_t* count) {
    if (buffer == nullptr || count == nullptr) {
        return StatusNoBuffer;
    }
    const uint32_t wanted = *count;
    size_t received = 0;
    if (file != nullptr && wanted > 0) {
        received = std::fread(buffer, 1, wanted, file);
    }
    *count = static_cast<uint32_t>(received);
    return received < wanted ? StatusShortRead : StatusOk;
}

ConvStatus writeFile(FileHandle file, const void* buffer, int32_t count) {
    if (buffer == nullptr) {
        return StatusWriteFailed;
    }
    if (count <= 0) {
        return StatusOk;
    }
    if (file == nullptr) {
        return StatusWriteFailed;
    }
    size_t written = std::fwrite(buffer, 1, static_cast<size_t>(count), file);
    return written == static_cast<size_t>(count) ? StatusOk : StatusWriteFailed;
}

ConvStatus closeFile(FileHandle file) {
    if (file == nullptr) {
        return StatusOk;
    }
    // fclose flushes buffered output, so a full disk may show up only here.
    return std::fclose(file) == 0 ? StatusOk : StatusWriteFailed;
}

// Folders "maps" and "maps/" both give "maps/DV_PAL.map" for that name.
std::string mapFilePath(const std::string& folder, const char* name) {
    if (folder.empty()) {
        return name;
    }
    std::string path = folder;
    if (path.back() != '/') {
        path += '/';
    }
    return path + name;
}

}  // namespace zeb
