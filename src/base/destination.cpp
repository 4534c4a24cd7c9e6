/*
 * Opens an output path by whichever route fits it, takes the bytes, and makes them the
 * destination's content at commit(). open() settles the route in way_, and writeAt() and commit()
 * branch on it; with nothing open they give EBADF. The descriptor, the temporary name and the held
 * bytes carry unfinished output between calls, and abandon() is the shared clean-up for them.
 * Named temporary files carry host and process in their names, which the sweep before a new
 * temporary file reads back to find leftovers. Writers may share one TemporaryFiles, whose mutex
 * guards the name counter and the record of swept folders.
 */
#include "base/destination.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace zeb {

// The set's insert reports whether the pair was new, so the test and the note are one step under
// the lock and two threads cannot both be told they came first. An entry stays for the object's
// lifetime: a folder once noted is not swept again through it.
bool TemporaryFiles::firstVisit(uint64_t device, uint64_t inode) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        return swept_.insert({device, inode}).second;
    } catch (const std::bad_alloc&) {
        return true;  // sweeping once more does no harm
    }
}

uint64_t TemporaryFiles::nextNumber() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counter_++;
}

namespace {

constexpr const char kEarlierPrefix[] = ".dvstill-";
constexpr const char kTemporarySuffix[] = ".tmp";
constexpr time_t kStaleSeconds = 3600;
constexpr int kNameAttempts = 1000;

// This machine's name as it goes into a temporary file's name: letters,
// digits, '.' and '-' only.
const std::string& hostName() {
    // Built once, on first use. The buffer is zeroed and gethostname gets one byte less than its
    // size, so the text is terminated even when the name is cut short. The same cleaned form is
    // written into names and compared in the sweep; changing the rule here would stop older files
    // from matching.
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

// The file the path names once symbolic links are followed; the path itself
// when it names nothing yet (or a link whose target cannot be resolved,
// which is then replaced itself).
std::string resolveTarget(const char* path) {
    char resolved[PATH_MAX];
    // A resolved path is absolute. One that names nothing yet stays as given, so a relative one
    // still depends on the working directory at commit().
    if (::realpath(path, resolved) != nullptr) {
        return resolved;
    }
    return path;
}

// "out.bmp" gives ".", "/out.bmp" gives "/" and "a/b/out.bmp" gives "a/b". The temporary file must
// go into this folder because a rename or a hard link cannot cross filesystems.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string temporaryName(const std::string& folder, uint64_t number) {
    // Large enough for the longest tail: two dashes, 20 characters for each 64-bit number, 4 for
    // the suffix and the terminator make 47 bytes.
    char tail[48];
    std::snprintf(tail, sizeof tail, "-%ld-%llu%s", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(number), kTemporarySuffix);
    return folder + "/" + kTemporaryPrefix + hostName() + tail;
}

// The host and process in a temporary file's name (PREFIX HOST-PID-N .tmp,
// N letters and digits); false for any other name.
bool parseTemporaryName(const char* name, std::string* host, pid_t* pid) {
    const std::string text(name);
    size_t prefix = 0;
    // The two prefixes differ in their second character, so at most one matches; a length of 0
    // afterwards means that neither did.
    for (const char* known : {kTemporaryPrefix, kEarlierPrefix}) {
        const size_t length = std::strlen(known);
        if (text.compare(0, length, known) == 0) {
            prefix = length;
        }
    }
    const size_t suffix = std::strlen(kTemporarySuffix);
    // The length test comes first: it keeps the subtraction below from wrapping and ensures that
    // something is left between prefix and suffix.
    if (prefix == 0 || text.size() <= prefix + suffix ||
        text.compare(text.size() - suffix, suffix, kTemporarySuffix) != 0) {
        return false;
    }
    const std::string middle = text.substr(prefix, text.size() - prefix - suffix);
    // Taken apart from the right, because a host name may itself contain dashes. For
    // ".zebdv-my-host-1234-7.tmp" the middle is "my-host-1234-7": the last dash is at 12, the one
    // before it at 7, which leaves host "my-host" and process 1234.
    const size_t lastDash = middle.rfind('-');
    if (lastDash == std::string::npos || lastDash == 0 || lastDash + 1 == middle.size()) {
        return false;
    }
    for (size_t k = lastDash + 1; k < middle.size(); ++k) {
        if (std::isalnum(static_cast<unsigned char>(middle[k])) == 0) {
            return false;
        }
    }
    // At most nine digits are accepted for the process, so the largest value, 999999999, fits a
    // 32-bit pid_t.
    const size_t pidDash = middle.rfind('-', lastDash - 1);
    if (pidDash == std::string::npos || pidDash == 0 || pidDash + 1 == lastDash ||
        lastDash - pidDash - 1 > 9) {
        return false;
    }
    long value = 0;
    for (size_t k = pidDash + 1; k < lastDash; ++k) {
        if (middle[k] < '0' || middle[k] > '9') {
            return false;
        }
        value = value * 10 + (middle[k] - '0');
    }
    *host = middle.substr(0, pidDash);
    *pid = static_cast<pid_t>(value);
    // Process 0 is refused because kill() takes 0 to mean the caller's own process group, not a
    // single process.
    return value > 0;
}

// Unnamed files are linked into place through their /proc/self/fd entry,
// which needs no privilege.
bool unnamedTemporariesUsable() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// An unnamed file in `folder`; -1 with errno, EOPNOTSUPP when the
// filesystem (or the kernel) has no such files.
int createUnnamed(const std::string& folder) {
    if (!unnamedTemporariesUsable()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // Mode 0666 under the umask, as a plain create would give.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EISDIR || errno == EINVAL || errno == ENOTSUP)) {
        // Kernels without O_TMPFILE read it as O_DIRECTORY (EISDIR); others
        // refuse it for the filesystem.
        errno = EOPNOTSUPP;
    }
    return fd;
}

// A new named temporary file in `folder`, never one that exists (O_EXCL);
// -1 with errno when the folder takes none.
int createNamed(const std::string& folder, TemporaryFiles& names, std::string* path) {
    // Numbers start at 0 in each TemporaryFiles, so a name may already be taken by another one in
    // this process or by a leftover. EEXIST moves on to the next number; any other error would
    // meet the next name too and ends the search.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = temporaryName(folder, names.nextNumber());
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *path = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// The /proc entry is a symbolic link to the open file. AT_SYMLINK_FOLLOW makes linkat link the
// file behind it rather than the entry itself. Like any hard link, this fails with EEXIST when
// `path` exists.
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
    // Only errors that say the flag or the call is not supported lead to the hard link. EEXIST in
    // particular goes straight back to the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return -1;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    (void)::unlink(from.c_str());
    return 0;
}

// Returns 0 or an errno value, and repeats until every byte is out, since one call may take only
// part of them. `offset` matters only when `positioned`; pipes and terminals have no position and
// need plain write().
int writeAll(int fd, const uint8_t* bytes, size_t size, int64_t offset, bool positioned) {
    while (size > 0) {
        const ssize_t written = positioned ? ::pwrite(fd, bytes, size, static_cast<off_t>(offset))
                                           : ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // Without this a call that keeps taking nothing would loop forever.
        if (written == 0) {
            return EIO;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
    return 0;
}

// The errno of a failed call, never 0.
int lastError() {
    return errno != 0 ? errno : EIO;
}

void sweepFolder(const std::string& folder, TemporaryFiles* temporaries) {
    struct stat info {};
    // Folders are told apart by device and inode, so two spellings of one path count as one visit.
    // When stat fails or there is no shared record, the sweep simply runs.
    if (temporaries != nullptr && ::stat(folder.c_str(), &info) == 0 &&
        !temporaries->firstVisit(static_cast<uint64_t>(info.st_dev),
                                 static_cast<uint64_t>(info.st_ino))) {
        return;
    }
    (void)removeStaleTemporaries(folder.c_str());
}

}  // namespace

int removeStaleTemporaries(const char* folder) {
    DIR* directory = ::opendir(folder == nullptr || folder[0] == '\0' ? "." : folder);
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
        // Links are not followed, so a symbolic link with a matching name is judged as a link and
        // skipped, whatever it points to.
        if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            continue;
        }
        // Age is the only test that can apply to files from another host, whose processes cannot
        // be probed from here.
        const bool old = now - info.st_mtime >= kStaleSeconds;
        // Signal 0 delivers nothing and only checks that the process exists. ESRCH alone means it
        // is gone; EPERM means it runs under another user. errno is read right after kill(), so no
        // call may come between them.
        const bool orphaned =
            host == hostName() && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
        if ((old || orphaned) && ::unlinkat(::dirfd(directory), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(directory);
    return removed;
}

int Destination::open(const char* path, const DestinationOptions& options) {
    // A destination can be opened again: whatever an earlier open left is dropped first, and every
    // failure below then leaves way_ at Closed.
    abandon();
    options_ = options;
    if (path == nullptr || path[0] == '\0') {
        return ENOENT;
    }
    target_ = resolveTarget(path);
    struct stat info {};
    const bool exists = ::stat(target_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        return EISDIR;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or FIFO: opened without waiting for a FIFO's reader
        // unless asked to; writes block as usual once it is open.
        const int fd = ::open(
            path, O_WRONLY | O_TRUNC | O_CLOEXEC | (options_.waitForReader ? 0 : O_NONBLOCK));
        if (fd < 0) {
            return lastError();
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            const int error = lastError();
            (void)::close(fd);
            return error;
        }
        fd_ = fd;
        ownsFd_ = true;
        way_ = DestinationWay::Direct;
        return 0;
    }
    // Only an early answer that saves the caller the writing. A file that appears later is caught
    // at commit(), where the link or rename refuses an existing name.
    if (exists && options_.noClobber) {
        return EEXIST;
    }
    const std::string folder = folderOf(target_);
    sweepFolder(folder, options_.temporaries);
    const int error = openTemporary(folder, exists, info.st_mode & 07777);
    if (error == 0 || !exists) {
        return error;
    }
    // The folder takes no new file, but the file may be writable itself.
    return openInPlace() == 0 ? 0 : error;
}

int Destination::openTemporary(const std::string& folder, bool replacing, mode_t keptMode) {
    if (options_.faults.temporary != 0) {
        return options_.faults.temporary;
    }
    int fd = -1;
    // Preset so that a request for a named file, which skips createUnnamed(), takes the same
    // branch below as a filesystem without unnamed files. Other errors, such as a folder without
    // write permission, do not lead to a second try under a name.
    errno = EOPNOTSUPP;
    if (!options_.namedTemporary) {
        fd = createUnnamed(folder);
    }
    if (fd >= 0) {
        way_ = DestinationWay::Unnamed;
    } else if (errno == EOPNOTSUPP) {
        TemporaryFiles local;
        fd = createNamed(folder, options_.temporaries != nullptr ? *options_.temporaries : local,
                         &temporary_);
        if (fd >= 0) {
            way_ = DestinationWay::Named;
        }
    }
    if (fd < 0) {
        return lastError();
    }
    if (replacing) {
        (void)::fchmod(fd, keptMode);  // best effort: the picture matters more
    }
    fd_ = fd;
    ownsFd_ = true;
    end_ = 0;
    return 0;
}

int Destination::openInPlace() {
    // Opened without O_TRUNC: the old content has to survive until commitInPlace() has reserved
    // the space.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return lastError();
    }
    struct stat info {};
    // Checked again on the descriptor, because the path may have come to name something else since
    // open() looked at it.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        (void)::close(fd);
        return EINVAL;
    }
    fd_ = fd;
    ownsFd_ = true;
    way_ = DestinationWay::InPlace;
    held_.clear();
    end_ = 0;
    return 0;
}

int Destination::openStandardOutput() {
    abandon();
    options_ = DestinationOptions{};
    fd_ = STDOUT_FILENO;
    ownsFd_ = false;
    way_ = DestinationWay::Direct;
    end_ = 0;
    return 0;
}

int Destination::write(const void* bytes, size_t size) {
    return writeAt(end_, bytes, size);
}

int Destination::writeAt(int64_t offset, const void* bytes, size_t size) {
    if (way_ == DestinationWay::Closed) {
        return EBADF;
    }
    // Comes before the null check, so an empty write with a null pointer succeeds.
    if (size == 0) {
        return 0;
    }
    if (bytes == nullptr || offset < 0) {
        return EINVAL;
    }
    // Compared by subtraction, since offset + size could itself overflow; the offset is known not
    // to be negative here.
    if (size > static_cast<uint64_t>(INT64_MAX - offset)) {
        return EFBIG;
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    const int64_t end = offset + static_cast<int64_t>(size);
    int error = 0;
    switch (way_) {
        case DestinationWay::InPlace:
            try {
                // Grows only. A gap left by writing past the current end is filled with zeros, and
                // a write inside the held bytes keeps what follows it.
                if (static_cast<uint64_t>(end) > held_.size()) {
                    held_.resize(static_cast<size_t>(end));
                }
            } catch (const std::exception&) {
                return ENOMEM;
            }
            std::memcpy(held_.data() + offset, data, size);
            break;
        case DestinationWay::Direct:
            if (offset != end_) {
                return ESPIPE;
            }
            error = writeAll(fd_, data, size, offset, false);
            break;
        // Unnamed and Named: both are regular files, so the bytes go to any offset with pwrite().
        default:
            error = writeAll(fd_, data, size, offset, true);
            break;
    }
    // end_ follows the latest successful write, not the furthest one: after 1000 bytes and then 54
    // bytes at offset 0 it is 54, and the next write() goes there. A failed write leaves it
    // unchanged, even if some bytes went out.
    if (error == 0) {
        end_ = end;
    }
    return error;
}

int Destination::commit() {
    int error = 0;
    switch (way_) {
        case DestinationWay::Closed:
            return EBADF;
        case DestinationWay::Direct:
            if (ownsFd_ && ::close(fd_) != 0) {
                error = lastError();
            }
            fd_ = -1;
            break;
        case DestinationWay::Unnamed:
            error = commitUnnamed();
            break;
        case DestinationWay::Named:
            error = commitNamed();
            break;
        case DestinationWay::InPlace:
            error = commitInPlace();
            break;
    }
    // Runs after success too. By then a file put into place is no longer recorded in temporary_,
    // so it is not removed here.
    abandon();  // whatever is left: the descriptor, a temporary file
    return error;
}

// A link cannot replace an existing name, so the direct link serves a new destination and, with
// noClobber, doubles as the check. Replacing takes a second link and a rename. The descriptor
// stays open throughout, since the links are made through it.
int Destination::commitUnnamed() {
    if (linkUnnamed(fd_, target_) == 0) {
        return 0;
    }
    if (errno != EEXIST) {
        return lastError();
    }
    if (options_.noClobber) {
        return EEXIST;
    }
    // The destination exists: linked under a temporary name, then renamed
    // over it in one step.
    TemporaryFiles local;
    TemporaryFiles& names = options_.temporaries != nullptr ? *options_.temporaries : local;
    const std::string folder = folderOf(target_);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = temporaryName(folder, names.nextNumber());
        if (linkUnnamed(fd_, candidate) == 0) {
            temporary_ = std::move(candidate);
            break;
        }
        if (errno != EEXIST) {
            return lastError();
        }
    }
    // temporary_ is empty on entry for an unnamed file, so empty here means that every attempt met
    // a taken name.
    if (temporary_.empty()) {
        return EEXIST;
    }
    // On failure temporary_ keeps the name, and the abandon() in commit() removes that link.
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return lastError();
    }
    temporary_.clear();
    return 0;
}

int Destination::commitNamed() {
    // A write lost on the way shows at the close (network filesystems).
    const int fd = fd_;
    // Forgotten before the close, whatever its result: closing the same number again in abandon()
    // could hit a descriptor that another thread has opened meanwhile.
    fd_ = -1;
    if (::close(fd) != 0) {
        return lastError();
    }
    const int moved = options_.noClobber ? renameWithoutReplacing(temporary_, target_)
                                         : std::rename(temporary_.c_str(), target_.c_str());
    if (moved != 0) {
        return lastError();
    }
    temporary_.clear();
    return 0;
}

int Destination::commitInPlace() {
    const auto size = static_cast<off_t>(held_.size());
    // Nothing of the old file is touched until its new size is reserved.
    if (options_.faults.reserve != 0) {
        return options_.faults.reserve;
    }
    // posix_fallocate refuses a length of 0 with EINVAL, and an empty file needs no space. It
    // returns its error instead of setting errno.
    if (size > 0) {
        const int reserved = ::posix_fallocate(fd_, 0, size);
        if (reserved != 0) {
            return reserved;
        }
    }
    int error = writeAll(fd_, held_.data(), held_.size(), 0, true);
    // Cuts off the rest of a longer old file: with 1000 old bytes and 600 new ones, the
    // reservation and the write leave the length at 1000 until this sets 600. Skipped after a
    // failed write.
    if (error == 0 && ::ftruncate(fd_, size) != 0) {
        error = lastError();
    }
    const int fd = fd_;
    fd_ = -1;
    // The first error is the one reported; a failing close counts only when all went well before
    // it.
    if (::close(fd) != 0 && error == 0) {
        error = lastError();
    }
    return error;
}

void Destination::closeQuietly() {
    if (fd_ >= 0 && ownsFd_) {
        (void)::close(fd_);
    }
    fd_ = -1;
}

// Can be called in any state and repeatedly, as it resets each thing it releases. open(),
// openStandardOutput(), commit() and the destructor rely on that.
void Destination::abandon() {
    closeQuietly();
    if (!temporary_.empty()) {
        (void)::unlink(temporary_.c_str());
        temporary_.clear();
    }
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity
    // of a whole file.
    std::vector<uint8_t>().swap(held_);
    way_ = DestinationWay::Closed;
    end_ = 0;
    ownsFd_ = true;
}

}  // namespace zeb
