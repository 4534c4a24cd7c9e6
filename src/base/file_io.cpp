#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeb {

namespace {

// Opens `path` as fopen would with `streamMode`, whose open(2) flags are
// `flags`, except for what is not a regular file:
// - a directory opens for reading but yields no bytes: it is no source and
//   no map file, so it is refused like a missing file;
// - a FIFO is opened without waiting for its other end. A source FIFO
//   without a writer then reads as empty (a short source, not a wait for a
//   writer that may never come), and a destination FIFO without a reader
//   cannot be opened.
// Reads and writes block as usual once the stream is open.
FileHandle openStream(const char* path, int flags, const char* streamMode) {
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    const int status = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || status < 0 ||
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        (void)::close(fd);
        return nullptr;
    }
    FileHandle file = ::fdopen(fd, streamMode);
    if (file == nullptr) {
        (void)::close(fd);
    }
    return file;
}

}  // namespace

FileHandle openFile(const char* path, int32_t mode, ConvStatus* status) {
    static constexpr const char* kModes[4] = {"rb", "wb", "rb+", "wb+"};
    static constexpr int kFlags[4] = {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR,
                                      O_RDWR | O_CREAT | O_TRUNC};
    FileHandle file = nullptr;
    if (path != nullptr && mode >= 0 && mode <= 3) {
        file = openStream(path, kFlags[mode], kModes[mode]);
    }
    if (status != nullptr) {
        *status = file != nullptr ? StatusOk : StatusOpenFailed;
    }
    return file;
}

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
    return std::fclose(file) == 0 ? StatusOk : StatusWriteFailed;
}

bool fileIdentity(FileHandle file, FileIdentity* identity) {
    struct stat info {};
    if (file == nullptr || identity == nullptr || ::fstat(::fileno(file), &info) != 0) {
        return false;
    }
    identity->device = static_cast<uint64_t>(info.st_dev);
    identity->inode = static_cast<uint64_t>(info.st_ino);
    identity->size = static_cast<int64_t>(info.st_size);
    identity->modifiedNanoseconds =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity->regular = S_ISREG(info.st_mode);
    return true;
}

bool pathNamesFile(const char* path, const FileIdentity& identity) {
    struct stat info {};
    return path != nullptr && ::stat(path, &info) == 0 &&
           static_cast<uint64_t>(info.st_dev) == identity.device &&
           static_cast<uint64_t>(info.st_ino) == identity.inode;
}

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
