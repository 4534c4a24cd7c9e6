/*
 * Reads whole files, checks destinations and writes output so that a regular file appears under
 * its name only when complete. An OutputFile picks one of three routes when constructed: standard
 * output, a direct stream, or a temporary file beside the target. The caller then calls write()
 * any number of times and commit() once. An empty temporary_ means there is nothing to rename or
 * remove, and a null file_ means the object is finished.
 */
#include "common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace dvstill {

namespace fs = std::filesystem;

std::string quote(const std::string& path) {
    return "'" + path + "'";
}

void failOpen(const std::string& path, int error) {
    throw Failure("cannot open " + quote(path) + ": " + std::strerror(error));
}

Bytes readFileBytes(const std::string& path, size_t limit) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        failOpen(path, errno);
    }
    Bytes bytes;
    uint8_t chunk[65536];
    for (;;) {
        size_t want = sizeof chunk;
        // bytes never grows past limit, so the subtraction cannot wrap. With a limit of 100000 the
        // reads ask for 65536, then 34464, then 0, which ends the loop.
        if (limit > 0) {
            want = std::min(want, limit - bytes.size());
        }
        const size_t got = want == 0 ? 0 : std::fread(chunk, 1, want, file);
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < want || want == 0) {
            break;
        }
    }
    // A short read means either the end of the file or an error, and only ferror tells them apart.
    // errno is saved because fclose may change it.
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        throw Failure("cannot read " + quote(path) + ": " + std::strerror(error));
    }
    return bytes;
}

void checkDestination(const std::string& source, const std::string& destination) {
    if (destination == "-") {
        return;
    }
    std::error_code ec;
    // Compares the files themselves, so another spelling of the path or a link to the source is
    // caught too. A destination that does not exist yet sets ec, compares as false and passes.
    if (fs::equivalent(source, destination, ec)) {
        throw Failure("refusing to write over the input " + quote(source), kExitUsage);
    }
    if (fs::is_directory(destination, ec)) {
        throw Failure("cannot write " + quote(destination) + ": " + std::strerror(EISDIR));
    }
}

fs::path folderOf(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

namespace {

// A new file beside `target`, never one that exists (O_EXCL); -1 with errno
// when the folder takes none.
int createTemporary(const std::string& target, std::string* path) {
    // Shared by all threads, so two of them in one process never try the same name; the process id
    // separates concurrent processes.
    static std::atomic<uint64_t> counter{0};
    std::random_device random;
    const fs::path stem = folderOf(target) / ("." + fs::path(target).filename().string() + ".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = stem.string() + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter++) + "-" +
                                      std::to_string(random() % 1000000) + ".tmp";
        // Mode 0666 under the umask, so that a new picture gets ordinary
        // permissions.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *path = candidate;
            return fd;
        }
        // Only a name already taken is worth another try; other errors, such as a missing folder,
        // would repeat.
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

}  // namespace

OutputFile::OutputFile(const std::string& destination) : destination_(destination) {
    if (destination == "-") {
        file_ = stdout;
        return;
    }
    // The file a symbolic link leads to is the one replaced.
    std::error_code ec;
    const fs::path resolved = fs::canonical(destination, ec);
    target_ = ec ? destination : resolved.string();
    struct stat info {};
    const bool exists = ::stat(target_.c_str(), &info) == 0;
    // Renaming over a device or FIFO would replace it with a regular file, so it is opened in
    // place and temporary_ stays empty.
    if (exists && !S_ISREG(info.st_mode)) {
        file_ = std::fopen(destination.c_str(), "wb");
        if (file_ == nullptr) {
            fail(errno);
        }
        return;
    }
    const int fd = createTemporary(target_, &temporary_);
    if (fd < 0) {
        fail(errno);
    }
    if (exists) {
        (void)::fchmod(fd, info.st_mode & 07777);  // best effort: the picture matters more
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        // The destructor does not run when a constructor throws, so the descriptor and the
        // temporary file are released here, after errno is saved.
        const int error = errno;
        ::close(fd);
        abandon();
        fail(error);
    }
}

OutputFile::~OutputFile() {
    if (file_ != nullptr && file_ != stdout) {
        std::fclose(file_);
    }
    file_ = nullptr;
    abandon();
}

void OutputFile::abandon() {
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

void OutputFile::fail(int error) const {
    const std::string name = destination_ == "-" ? "standard output" : destination_;
    throw Failure("cannot write " + quote(name) + ": " + std::strerror(error));
}

void OutputFile::write(const uint8_t* bytes, size_t size) {
    if (file_ == nullptr) {
        fail(EBADF);
    }
    if (size > 0 && std::fwrite(bytes, 1, size, file_) != size) {
        fail(errno);
    }
}

void OutputFile::commit() {
    if (file_ == nullptr) {
        fail(EBADF);
    }
    std::FILE* file = file_;
    // Cleared before closing, because fclose ends the stream even when it fails and the destructor
    // must not close it again. A later write() or commit() then fails with EBADF.
    file_ = nullptr;
    if (file == stdout) {
        if (std::fflush(stdout) != 0) {
            fail(errno);
        }
        return;
    }
    // A lost buffered write shows at the close.
    if (std::fclose(file) != 0) {
        const int error = errno;
        abandon();
        fail(error);
    }
    if (temporary_.empty()) {
        return;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        abandon();
        fail(error);
    }
    // The temporary name no longer exists after the rename; clearing it leaves the destructor
    // nothing to unlink.
    temporary_.clear();
}

void writeWholeFile(const std::string& destination, const Bytes& bytes) {
    OutputFile out(destination);
    out.write(bytes.data(), bytes.size());
    out.commit();
}

}  // namespace dvstill
