// The one writer of output files: whatever happens, the destination holds
// the old file or the whole new one, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/destination.h"
#include "support/test_support.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The names in a folder; a temporary file left behind shows here.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string textOf(const std::string& path) {
    const Bytes bytes = test::readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

int writeText(Destination& destination, const std::string& text) {
    return destination.write(text.data(), text.size());
}

std::string hostName() {
    char buffer[256] = {};
    EXPECT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
    return buffer;
}

// A process id that no process has: a child that has ended and been reaped.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    (void)::waitpid(child, &status, 0);
    return child;
}

// Whether the filesystem of `folder` has unnamed files; where it has none,
// the writer names its temporary files.
bool hasUnnamedFiles(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

enum class Before { Nothing, File, Link, Folder };
enum class Ending {
    Commit,
    Abandon,
    Intruder,  // another file takes the name between open() and commit()
};

struct WriteCase {
    const char* name;
    Before before;
    DestinationOptions options;
    Ending ending;
    int opened;  // open()'s answer
    DestinationWay way;
    int committed;      // commit()'s answer
    const char* after;  // the destination's text afterwards; null: nothing there
};

DestinationOptions named() {
    DestinationOptions options;
    options.namedTemporary = true;
    return options;
}
DestinationOptions noClobber(DestinationOptions options = {}) {
    options.noClobber = true;
    return options;
}
// A folder that takes no new file (no write permission, no inodes left).
DestinationOptions noRoom(int error, int reserve = 0) {
    DestinationOptions options;
    options.faults.temporary = error;
    options.faults.reserve = reserve;
    return options;
}

// Every case of the table below: how the target stood, the options, how
// the writing ended, and what open() and commit() return and leave.
std::vector<WriteCase> everyWriteCase() {
    using W = DestinationWay;
    return {
        {"new file", Before::Nothing, {}, Ending::Commit, 0, W::Unnamed, 0, "new picture"},
        {"new file, named", Before::Nothing, named(), Ending::Commit, 0, W::Named, 0,
         "new picture"},
        {"replaced", Before::File, {}, Ending::Commit, 0, W::Unnamed, 0, "new picture"},
        {"replaced, named", Before::File, named(), Ending::Commit, 0, W::Named, 0, "new picture"},
        {"abandoned", Before::File, {}, Ending::Abandon, 0, W::Unnamed, 0, "old"},
        {"abandoned, named", Before::File, named(), Ending::Abandon, 0, W::Named, 0, "old"},
        {"abandoned new file", Before::Nothing, named(), Ending::Abandon, 0, W::Named, 0, nullptr},
        {"symbolic link", Before::Link, {}, Ending::Commit, 0, W::Unnamed, 0, "new picture"},
        {"symbolic link, named", Before::Link, named(), Ending::Commit, 0, W::Named, 0,
         "new picture"},
        {"no clobber, new", Before::Nothing, noClobber(), Ending::Commit, 0, W::Unnamed, 0,
         "new picture"},
        {"no clobber, exists", Before::File, noClobber(), Ending::Commit, EEXIST, W::Closed, 0,
         "old"},
        {"no clobber, raced", Before::Nothing, noClobber(), Ending::Intruder, 0, W::Unnamed, EEXIST,
         "intruder"},
        {"no clobber, raced, named", Before::Nothing, noClobber(named()), Ending::Intruder, 0,
         W::Named, EEXIST, "intruder"},
        {"raced", Before::Nothing, {}, Ending::Intruder, 0, W::Unnamed, 0, "new picture"},
        {"a folder", Before::Folder, {}, Ending::Commit, EISDIR, W::Closed, 0, nullptr},
        // The folder takes no temporary file: an existing file is rewritten
        // in place once its new size is reserved; a full disk leaves it whole.
        {"no room, rewritten", Before::File, noRoom(EACCES), Ending::Commit, 0, W::InPlace, 0,
         "new picture"},
        {"no room, abandoned", Before::File, noRoom(ENOSPC), Ending::Abandon, 0, W::InPlace, 0,
         "old"},
        {"no room, disk full", Before::File, noRoom(ENOSPC, ENOSPC), Ending::Commit, 0, W::InPlace,
         ENOSPC, "old"},
        {"no room, new file", Before::Nothing, noRoom(ENOSPC), Ending::Commit, ENOSPC, W::Closed, 0,
         nullptr},
        {"no room, no clobber", Before::File, noClobber(noRoom(EACCES)), Ending::Commit, EEXIST,
         W::Closed, 0, "old"},
    };
}

// Puts down what stood at the target before the write (an old file, a link
// to one, a folder or nothing); returns the path to open.
std::string prepareBefore(const WriteCase& c, test::TempDir& dir, const std::string& target) {
    std::string path = target;
    if (c.before == Before::File || c.before == Before::Link) {
        test::writeBytes(target, Bytes{'o', 'l', 'd'});
        ::chmod(target.c_str(), 0640);
    }
    if (c.before == Before::Link) {
        path = dir.file("link.bmp");
        fs::create_symlink(target, path);
    }
    if (c.before == Before::Folder) {
        fs::create_directory(target);
    }
    return path;
}

// Opens the destination, writes "new picture" out of order and ends as the
// case says, checking each return and that the old file shows until then.
void writeAndEnd(const WriteCase& c, const std::string& path, const std::string& target,
                 const std::string& pictures) {
    using W = DestinationWay;
    const DestinationWay way = c.way == W::Unnamed && !hasUnnamedFiles(pictures) ? W::Named : c.way;
    Destination destination;
    ASSERT_EQ(destination.open(path.c_str(), c.options), c.opened);
    EXPECT_EQ(destination.way(), way);
    if (c.opened == 0) {
        // Out of order, as the bands of a picture may come.
        ASSERT_EQ(destination.writeAt(4, "picture", 7), 0);
        ASSERT_EQ(destination.writeAt(0, "new ", 4), 0);
        if (c.before != Before::Nothing) {
            EXPECT_EQ(textOf(target), "old");
        }
        if (c.ending == Ending::Intruder) {
            test::writeBytes(target, Bytes{'i', 'n', 't', 'r', 'u', 'd', 'e', 'r'});
        }
        if (c.ending == Ending::Abandon) {
            destination.abandon();
        } else {
            EXPECT_EQ(destination.commit(), c.committed);
        }
        EXPECT_EQ(destination.way(), DestinationWay::Closed);
    }
}

// Checks what the write left: the target's text, no temporary file, a link
// still a link, and a replaced file's permission bits (and, rewritten in
// place, its inode `old`).
void checkAfter(const WriteCase& c, const std::string& path, const std::string& target,
                const std::string& pictures, const struct stat& old) {
    if (c.before == Before::Folder) {
        EXPECT_TRUE(fs::is_empty(target));
    } else if (c.after == nullptr) {
        EXPECT_FALSE(fs::exists(target));
    } else {
        EXPECT_EQ(textOf(target), c.after);
    }
    // No temporary file; a link stays a link.
    EXPECT_EQ(namesIn(pictures).size(), c.after != nullptr || c.before == Before::Folder ? 1u : 0u);
    if (c.before == Before::Link) {
        EXPECT_TRUE(fs::is_symlink(path));
    }
    // A replaced file keeps its permission bits; one rewritten in place
    // is the same file.
    struct stat now {};
    if (c.before == Before::File && ::stat(target.c_str(), &now) == 0) {
        EXPECT_EQ(now.st_mode & 07777, 0640u);
        if (c.way == DestinationWay::InPlace) {
            EXPECT_EQ(now.st_ino, old.st_ino);
        }
    }
}

TEST(Destination, EveryWayKeepsTheOldFileOrPutsTheWholeNewOne) {
    for (const WriteCase& c : everyWriteCase()) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::create_directory(dir.file("pictures"));
        const std::string target = dir.file("pictures/out.bmp");
        const std::string path = prepareBefore(c, dir, target);
        struct stat old {};
        (void)::stat(target.c_str(), &old);
        // A fatal failure ends the test here, as it did inline.
        ASSERT_NO_FATAL_FAILURE(writeAndEnd(c, path, target, dir.file("pictures")));
        checkAfter(c, path, target, dir.file("pictures"), old);
    }
}

// A file rewritten in place loses the old bytes beyond its new end.
TEST(Destination, AFileRewrittenInPlaceTakesItsNewSize) {
    test::TempDir dir;
    const std::string path = dir.file("out.bmp");
    test::writeBytes(path, Bytes(1000, 'o'));
    Destination destination;
    ASSERT_EQ(destination.open(path.c_str(), noRoom(EACCES)), 0);
    ASSERT_EQ(destination.way(), DestinationWay::InPlace);
    ASSERT_EQ(writeText(destination, "short"), 0);
    ASSERT_EQ(destination.commit(), 0);
    EXPECT_EQ(textOf(path), "short");
}

TEST(Destination, ANewFileGetsWhatTheUmaskLeaves) {
    for (const DestinationOptions& options : {DestinationOptions{}, named()}) {
        test::TempDir dir;
        const std::string path = dir.file("out.bmp");
        const mode_t previous = ::umask(027);
        Destination destination;
        const int opened = destination.open(path.c_str(), options);
        ::umask(previous);
        ASSERT_EQ(opened, 0);
        ASSERT_EQ(destination.commit(), 0);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }
}

TEST(Destination, RefusesWhatCannotBeOpened) {
    test::TempDir dir;
    const std::string missing = dir.file("missing/out.bmp");
    for (const char* path : {missing.c_str(), "", static_cast<const char*>(nullptr)}) {
        Destination destination;
        EXPECT_EQ(destination.open(path), ENOENT);
        EXPECT_EQ(destination.way(), DestinationWay::Closed);
        EXPECT_EQ(destination.write("x", 1), EBADF);
        EXPECT_EQ(destination.commit(), EBADF);
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
}

// Devices and FIFOs are written directly; what a device refuses shows as a
// failed write, and a FIFO without a reader is refused, not waited for.
TEST(Destination, DevicesAndFifosAreWrittenDirectly) {
    Destination null;
    ASSERT_EQ(null.open("/dev/null"), 0);
    EXPECT_EQ(null.way(), DestinationWay::Direct);
    EXPECT_EQ(writeText(null, "gone"), 0);
    EXPECT_EQ(null.writeAt(0, "back", 4), ESPIPE);
    EXPECT_EQ(null.commit(), 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    if (test::hasFullDevice()) {
        Destination full;
        ASSERT_EQ(full.open("/dev/full", noClobber()), 0);
        EXPECT_EQ(writeText(full, "no room"), ENOSPC);
    }
    test::TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Destination pipe;
    EXPECT_EQ(pipe.open(fifo.c_str()), ENXIO);
}

// Named temporary files left by killed processes are removed by the next
// write into their folder: only this user's regular files with the name of
// a temporary file, whose process is gone or which are an hour old.
TEST(Destination, TheNextWriteRemovesTheTemporaryFilesOfProcessesThatAreGone) {
    test::TempDir dir;
    const std::string host = hostName();
    const std::string dead = std::to_string(endedProcess());
    const std::string alive = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool old;  // last written two hours ago
        bool removed;
    };
    const std::vector<Case> cases = {
        {".zebdv-" + host + "-" + dead + "-7.tmp", false, true},
        {".zebdv-" + host + "-" + alive + "-7.tmp", false, false},
        {".zebdv-" + host + "-" + alive + "-8.tmp", true, true},
        {".zebdv-elsewhere.example-" + dead + "-7.tmp", false, false},
        {".zebdv-elsewhere.example-" + dead + "-8.tmp", true, true},
        {".dvstill-" + host + "-" + dead + "-00112233aabbccdd.tmp", false, true},
        {".zebdv-notes.txt", true, false},
        {".zebdv-" + host + "-x-7.tmp", true, false},
        {".zebdv-" + host + "-" + dead + "-.tmp", true, false},
        {"x.zebdv-" + host + "-" + dead + "-7.tmp", true, false},
    };
    for (const Case& c : cases) {
        test::writeBytes(dir.file(c.name), {'x'});
        if (c.old) {
            const time_t then = ::time(nullptr) - 7200;
            struct utimbuf times = {then, then};
            ASSERT_EQ(::utime(dir.file(c.name).c_str(), &times), 0);
        }
    }
    // A folder with a temporary file's name is nobody's temporary file.
    const std::string folder = ".zebdv-" + host + "-" + dead + "-9.tmp";
    fs::create_directory(dir.file(folder));

    Destination destination;
    ASSERT_EQ(destination.open(dir.file("out.bmp").c_str()), 0);
    ASSERT_EQ(destination.commit(), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(dir.file(c.name)), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(dir.file(folder)));
    EXPECT_EQ(removeStaleTemporaries(dir.path().c_str()), 0);
}

// A writer killed before its commit: an unnamed temporary file vanishes with
// its process; a named one is removed by the next write into the folder,
// and the destination keeps its old bytes throughout.
TEST(Destination, AWriterKilledMidWayLeavesTheOldFileAndNoDebris) {
    for (const bool namedFiles : {false, true}) {
        SCOPED_TRACE(namedFiles ? "named" : "unnamed");
        test::TempDir dir;
        const std::string path = dir.file("out.bmp");
        test::writeBytes(path, Bytes{'o', 'l', 'd'});
        const pid_t child = ::fork();
        if (child == 0) {
            Destination destination;
            DestinationOptions options;
            options.namedTemporary = namedFiles;
            if (destination.open(path.c_str(), options) == 0) {
                (void)writeText(destination, "half a picture");
                ::raise(SIGKILL);
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(textOf(path), "old");
        EXPECT_EQ(namesIn(dir.path()).size(),
                  namedFiles || !hasUnnamedFiles(dir.path().string()) ? 2u : 1u);

        TemporaryFiles temporaries;
        DestinationOptions options;
        options.temporaries = &temporaries;
        Destination next;
        ASSERT_EQ(next.open(dir.file("other.bmp").c_str(), options), 0);
        ASSERT_EQ(next.commit(), 0);
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"other.bmp", "out.bmp"}));
    }
}

// A folder this user may not create files in, holding a file the user may
// write (mode 555 and 666): the file is rewritten in place. Run as a user
// the permissions bind (root's are dropped in a child process for it).
TEST(Destination, AFolderWithoutWritePermissionGetsItsFileRewrittenInPlace) {
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("locked");
    fs::create_directory(folder);
    const std::string path = folder + "/out.bmp";
    test::writeBytes(path, Bytes{'o', 'l', 'd'});
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(10);
        }
        Destination destination;
        if (destination.open(path.c_str()) != 0) {
            ::_exit(11);
        }
        const int way = static_cast<int>(destination.way());
        if (writeText(destination, "new picture") != 0 || destination.commit() != 0) {
            ::_exit(12);
        }
        ::_exit(20 + way);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 20 + static_cast<int>(DestinationWay::InPlace));
    EXPECT_EQ(textOf(path), "new picture");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out.bmp"});
    ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace zeb
