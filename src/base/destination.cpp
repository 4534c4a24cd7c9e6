#include "base/destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace zeb {
namespace {

// The file the path names once symbolic links are followed; the path itself
// when it names nothing yet (or a link whose target cannot be resolved).
std::string resolveTarget(const char* path) {
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) != nullptr) {
        return resolved;
    }
    return path;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new temporary file beside `target`, hidden and with a random
// suffix, never replacing anything (O_EXCL). New files get the permissions
// that the process's umask leaves of rw-rw-rw-, as a plain create would; a
// replaced file keeps its permission bits. -1 when the folder takes none.
int createTemporary(const std::string& target, bool replacing, mode_t keptMode,
                    std::string* temporary) {
    std::random_device entropy;
    const std::string stem = folderOf(target) + "/." + nameOf(target) + ".";
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%08x%08x.tmp", entropy(), entropy());
        std::string candidate = stem + suffix;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (replacing) {
                (void)::fchmod(fd, keptMode);  // best effort: the picture matters more
            }
            *temporary = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

}  // namespace

ConvStatus Destination::open(const char* path) {
    (void)finish(false);
    if (path == nullptr) {
        return StatusOpenFailed;
    }
    target_ = resolveTarget(path);
    struct stat info {};
    const bool exists = ::stat(target_.c_str(), &info) == 0;
    if (!exists || S_ISREG(info.st_mode)) {
        const int fd = createTemporary(target_, exists, info.st_mode & 07777, &temporary_);
        if (fd >= 0) {
            file_ = ::fdopen(fd, "wb");
            if (file_ != nullptr) {
                return StatusOk;
            }
            (void)::close(fd);
            (void)::unlink(temporary_.c_str());
            temporary_.clear();
        }
    }
    // A device, a FIFO, or a folder that takes no temporary file: the path
    // itself, as before (a directory is refused there).
    ConvStatus status = StatusOk;
    file_ = openFile(path, 1, &status);
    return file_ != nullptr ? StatusOk : StatusOpenFailed;
}

ConvStatus Destination::finish(bool complete) {
    if (file_ == nullptr) {
        return StatusOk;
    }
    ConvStatus status = closeFile(file_);
    file_ = nullptr;
    if (!temporary_.empty()) {
        if (complete && status == StatusOk &&
            std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            status = StatusWriteFailed;
        }
        if (!complete || status != StatusOk) {
            (void)::unlink(temporary_.c_str());
        }
        temporary_.clear();
    }
    return status;
}

}  // namespace zeb
