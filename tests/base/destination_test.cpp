// Destinations that never hold a broken file: a regular file is written under
// a temporary name beside it and renamed into place only when complete; an
// abandoned or failed write leaves what was there and no temporary file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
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

ConvStatus writeText(Destination& destination, const char* text) {
    return writeFile(destination.file(), text, static_cast<int32_t>(std::strlen(text)));
}

std::string textOf(const std::string& path) {
    const Bytes bytes = test::readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(Destination, NewFileAppearsOnlyWhenComplete) {
    test::TempDir dir;
    const std::string path = dir.file("out.bmp");
    Destination destination;
    ASSERT_EQ(destination.open(path.c_str()), StatusOk);
    EXPECT_TRUE(destination.staged());
    ASSERT_EQ(writeText(destination, "picture"), StatusOk);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(destination.finish(true), StatusOk);
    EXPECT_EQ(textOf(path), "picture");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bmp"});
}

// Abandoned by finish(false) or by the object going away: the old file stays
// whole and no temporary file remains.
TEST(Destination, AnAbandonedWriteKeepsTheOldFile) {
    for (const bool explicitly : {true, false}) {
        SCOPED_TRACE(explicitly ? "finish(false)" : "destructor");
        test::TempDir dir;
        const std::string path = dir.file("out.bmp");
        test::writeBytes(path, Bytes{'o', 'l', 'd'});
        {
            Destination destination;
            ASSERT_EQ(destination.open(path.c_str()), StatusOk);
            ASSERT_EQ(writeText(destination, "half a pic"), StatusOk);
            EXPECT_EQ(textOf(path), "old");
            if (explicitly) {
                EXPECT_EQ(destination.finish(false), StatusOk);
            }
        }
        EXPECT_EQ(textOf(path), "old");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bmp"});
    }
}

TEST(Destination, AReplacedFileKeepsItsPermissions) {
    test::TempDir dir;
    const std::string path = dir.file("out.bmp");
    test::writeBytes(path, Bytes{'o', 'l', 'd'});
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Destination destination;
    ASSERT_EQ(destination.open(path.c_str()), StatusOk);
    ASSERT_EQ(writeText(destination, "new"), StatusOk);
    ASSERT_EQ(destination.finish(true), StatusOk);
    EXPECT_EQ(textOf(path), "new");
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(Destination, ANewFileGetsWhatTheUmaskLeaves) {
    test::TempDir dir;
    const std::string path = dir.file("out.bmp");
    const mode_t previous = ::umask(027);
    Destination destination;
    const ConvStatus opened = destination.open(path.c_str());
    ::umask(previous);
    ASSERT_EQ(opened, StatusOk);
    ASSERT_EQ(destination.finish(true), StatusOk);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(Destination, ASymbolicLinkIsFollowedAndItsTargetReplaced) {
    test::TempDir dir;
    fs::create_directory(dir.file("pictures"));
    const std::string target = dir.file("pictures/real.bmp");
    test::writeBytes(target, Bytes{'o', 'l', 'd'});
    const std::string link = dir.file("link.bmp");
    fs::create_symlink(target, link);
    Destination destination;
    ASSERT_EQ(destination.open(link.c_str()), StatusOk);
    ASSERT_EQ(writeText(destination, "new"), StatusOk);
    ASSERT_EQ(destination.finish(true), StatusOk);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(textOf(target), "new");
    EXPECT_EQ(namesIn(dir.file("pictures")), std::vector<std::string>{"real.bmp"});
}

// A device is written directly, as a plain open would; what it refuses
// shows as a failed write, not as a rename.
TEST(Destination, DevicesAreWrittenDirectly) {
    Destination null;
    ASSERT_EQ(null.open("/dev/null"), StatusOk);
    EXPECT_FALSE(null.staged());
    EXPECT_EQ(writeText(null, "gone"), StatusOk);
    EXPECT_EQ(null.finish(true), StatusOk);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    if (test::hasFullDevice()) {
        Destination full;
        ASSERT_EQ(full.open("/dev/full"), StatusOk);
        EXPECT_FALSE(full.staged());
        // The stream buffers the bytes; the close that flushes them fails.
        (void)writeText(full, "no room");
        EXPECT_EQ(full.finish(true), StatusWriteFailed);
    }
}

TEST(Destination, RefusesWhatCannotBeOpened) {
    test::TempDir dir;
    fs::create_directory(dir.file("folder"));
    for (const std::string& path :
         {dir.file("missing/out.bmp"), dir.file("folder"), std::string()}) {
        SCOPED_TRACE(path);
        Destination destination;
        EXPECT_EQ(destination.open(path.empty() ? nullptr : path.c_str()), StatusOpenFailed);
        EXPECT_EQ(destination.file(), nullptr);
        EXPECT_EQ(destination.finish(true), StatusOk);
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(dir.file("folder")));
}

}  // namespace
}  // namespace zeb
