#include "common/common.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>

namespace dvstill {

namespace fs = std::filesystem;

std::string quote(const std::string& path) {
    return "'" + path + "'";
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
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
        if (limit > 0) {
            want = std::min(want, limit - bytes.size());
        }
        const size_t got = want == 0 ? 0 : std::fread(chunk, 1, want, file);
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < want || want == 0) {
            break;
        }
    }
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

constexpr const char* kTemporaryPrefix = ".dvstill-";
constexpr const char* kTemporarySuffix = ".tmp";
constexpr int64_t kStaleSeconds = 3600;

// This machine's name as it goes into a temporary file's name: letters,
// digits, '.' and '-' only.
const std::string& hostName() {
    static const std::string name = [] {
        char buffer[256] = {};
        if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
            return std::string("localhost");
        }
        std::string host(buffer);
        for (char& c : host) {
            if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-') {
                c = '_';
            }
        }
        return host;
    }();
    return name;
}

std::string randomHex() {
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device() ^
               static_cast<uint64_t>(::getpid());
    }()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// ".dvstill-HOST-PID-RANDOM.tmp" in `folder`.
std::string temporaryName(const fs::path& folder) {
    return (folder / (std::string(kTemporaryPrefix) + hostName() + "-" +
                      std::to_string(::getpid()) + "-" + randomHex() + kTemporarySuffix))
        .string();
}

// The host and process of a temporary file's name; false for any other name.
bool parseTemporaryName(const std::string& name, std::string* host, pid_t* pid) {
    const size_t prefix = std::strlen(kTemporaryPrefix);
    const size_t suffix = std::strlen(kTemporarySuffix);
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kTemporaryPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0) {
        return false;
    }
    const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
    const size_t lastDash = middle.rfind('-');
    if (lastDash == std::string::npos || lastDash == 0) {
        return false;
    }
    const size_t pidDash = middle.rfind('-', lastDash - 1);
    if (pidDash == std::string::npos || pidDash == 0 || pidDash + 1 == lastDash) {
        return false;
    }
    const std::string digits = middle.substr(pidDash + 1, lastDash - pidDash - 1);
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    *host = middle.substr(0, pidDash);
    *pid = static_cast<pid_t>(std::stol(digits));
    return *pid > 0;
}

// A new named temporary file in `folder`, never one that exists (O_EXCL);
// -1 with errno when the folder takes none.
int createNamedTemporary(const fs::path& folder, std::string* path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporaryName(folder);
        // Mode 0666 under the umask, so that a new picture gets ordinary
        // permissions.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *path = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Whether unnamed temporary files may be used: asked for, and linkable by
// their /proc/self/fd entry (which needs no privilege).
bool unnamedTemporariesWanted() {
    static const bool wanted = [] {
        const char* choice = std::getenv("DVSTILL_TEMPORARY_FILES");
        if (choice != nullptr && std::strcmp(choice, "named") == 0) {
            return false;
        }
        return ::access("/proc/self/fd", X_OK) == 0;
    }();
    return wanted;
}

// An unnamed file in `folder`: -1 with errno when that fails, and errno
// EOPNOTSUPP when the filesystem (or the kernel) has no such files.
int createUnnamedTemporary(const fs::path& folder) {
    if (!unnamedTemporariesWanted()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EISDIR || errno == EINVAL || errno == ENOTSUP)) {
        // Kernels without O_TMPFILE read it as O_DIRECTORY (EISDIR); others
        // refuse it for the filesystem.
        errno = EOPNOTSUPP;
    }
    return fd;
}

// Links the unnamed file `fd` at `path`; fails with EEXIST when the name
// exists.
int linkUnnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

// Renames `from` to `to` unless `to` exists (EEXIST then): renameat2 where
// the filesystem has it, else a hard link, which fails the same way, and
// the removal of the old name.
int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return -1;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    ::unlink(from.c_str());
    return 0;
}

std::string clobberMessage(const std::string& destination) {
    return "not replacing " + quote(destination) + ": the file exists (--no-clobber)";
}

[[noreturn]] void failClobber(const std::string& destination) {
    throw Failure(clobberMessage(destination), quote(destination));
}

// Runs removeStaleTemporaries once per folder and process.
void sweepOnce(const fs::path& folder) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(folder, ec);
    if (ec) {
        key = folder;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(key.string()).second) {
            return;
        }
    }
    removeStaleTemporaries(folder.string());
}

}  // namespace

int removeStaleTemporaries(const std::string& folder) {
    DIR* directory = ::opendir(folder.empty() ? "." : folder.c_str());
    if (directory == nullptr) {
        return 0;
    }
    const time_t now = ::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(directory)) {
        std::string host;
        pid_t pid = 0;
        if (!parseTemporaryName(entry->d_name, &host, &pid)) {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            continue;
        }
        const bool old = now - info.st_mtime > kStaleSeconds;
        const bool orphaned =
            host == hostName() && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
        if ((old || orphaned) && ::unlinkat(::dirfd(directory), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(directory);
    return removed;
}

void refuseToClobber(const std::string& destination) {
    struct stat info {};
    if (destination != "-" && ::lstat(destination.c_str(), &info) == 0) {
        // A link to a device or FIFO is written there, as OutputFile does.
        struct stat target {};
        if (::stat(destination.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
            return;
        }
        failClobber(destination);
    }
}

OutputFile::OutputFile(const std::string& destination, bool noClobber)
    : destination_(destination), noClobber_(noClobber) {
    if (destination == "-") {
        fd_ = STDOUT_FILENO;
        direct_ = true;
        return;
    }
    // The file a symbolic link leads to is the one replaced; a link that
    // leads nowhere is replaced itself.
    std::error_code ec;
    const fs::path resolved = fs::canonical(destination, ec);
    target_ = ec ? destination : resolved.string();
    struct stat info {};
    const bool exists = ::stat(target_.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        fd_ = ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) {
            fail(errno);
        }
        direct_ = true;
        return;
    }
    if (exists && noClobber_) {
        failClobber(destination_);
    }
    const fs::path folder = folderOf(target_);
    sweepOnce(folder);
    fd_ = createUnnamedTemporary(folder);
    anonymous_ = fd_ >= 0;
    if (fd_ < 0 && errno == EOPNOTSUPP) {
        fd_ = createNamedTemporary(folder, &temporary_);
    }
    if (fd_ < 0) {
        fail(errno);
    }
    if (exists) {
        (void)::fchmod(fd_, info.st_mode & 07777);  // best effort: the picture matters more
    }
}

OutputFile::~OutputFile() {
    closeFile();
    abandon();
}

void OutputFile::closeFile() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) {
        ::close(fd_);
    }
    fd_ = -1;
}

void OutputFile::abandon() {
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

void OutputFile::fail(int error) const {
    const std::string name = quote(destination_ == "-" ? "standard output" : destination_);
    throw Failure("cannot write " + name + ": " + std::strerror(error), name);
}

void OutputFile::write(const uint8_t* bytes, size_t size) {
    if (fd_ < 0) {
        fail(EBADF);
    }
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

void OutputFile::commit() {
    if (fd_ < 0) {
        fail(EBADF);
    }
    if (direct_) {
        const int fd = fd_;
        fd_ = -1;
        if (fd != STDOUT_FILENO && ::close(fd) != 0) {
            fail(errno);
        }
        return;
    }
    if (anonymous_) {
        linkIntoPlace();
    } else {
        renameIntoPlace();
    }
}

void OutputFile::linkIntoPlace() {
    if (linkUnnamed(fd_, target_) == 0) {
        closeFile();
        return;
    }
    if (errno != EEXIST) {
        const int error = errno;
        closeFile();
        fail(error);
    }
    if (noClobber_) {
        closeFile();
        failClobber(destination_);
    }
    // The destination exists: linked under a temporary name, then renamed
    // over it in one step.
    for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
        const std::string candidate = temporaryName(folderOf(target_));
        if (linkUnnamed(fd_, candidate) == 0) {
            temporary_ = candidate;
        } else if (errno != EEXIST) {
            const int error = errno;
            closeFile();
            fail(error);
        }
    }
    closeFile();
    if (temporary_.empty()) {
        fail(EEXIST);
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        abandon();
        fail(error);
    }
    temporary_.clear();
}

void OutputFile::renameIntoPlace() {
    // A write lost on the way shows at the close (network filesystems).
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        abandon();
        fail(error);
    }
    const int moved = noClobber_ ? renameWithoutReplacing(temporary_, target_)
                                 : std::rename(temporary_.c_str(), target_.c_str());
    if (moved != 0) {
        const int error = errno;
        abandon();
        if (error == EEXIST && noClobber_) {
            failClobber(destination_);
        }
        fail(error);
    }
    temporary_.clear();
}

void writeWholeFile(const std::string& destination, const Bytes& bytes, bool noClobber) {
    OutputFile out(destination, noClobber);
    out.write(bytes.data(), bytes.size());
    out.commit();
}

}  // namespace dvstill
