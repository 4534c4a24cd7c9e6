// The file service: short reads, missing buffers and writes that fail only
// when the stream is flushed.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_io.h"
#include "support/test_support.h"

namespace zeb {
namespace {

using test::Bytes;

// Fills byte i with the low eight bits of i * 37 + 11, so the run starts 11, 48, 85. Because 37 is
// odd, no value repeats within 256 bytes, and a shifted, swapped or dropped byte shows up in a
// comparison.
Bytes pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    return bytes;
}

// GoogleTest builds a new fixture for each test, so every test works in its own TempDir.
class FileIo : public ::testing::Test {
  protected:
    test::TempDir dir;
};

TEST_F(FileIo, ShortReadKeepsTheBytesThatArrivedAndReportsTheirCount) {
    const Bytes content = pattern(20);
    test::writeBytes(dir.file("twenty"), content);
    // Starts as a failure so that the StatusOk checked below must have been written by openFile.
    ConvStatus status = StatusFailed;
    FileHandle file = openFile(dir.file("twenty").c_str(), 0, &status);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(status, StatusOk);

    // The 0xEE fill marks untouched space: after 20 bytes arrive, the last 12 must still hold it.
    Bytes buffer(32, 0xEE);
    // The count goes in as the space wanted, 32, and comes back as the bytes delivered, 20.
    uint32_t count = 32;
    EXPECT_EQ(readFile(file, buffer.data(), &count), StatusShortRead);
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 20), content);
    EXPECT_EQ(Bytes(buffer.begin() + 20, buffer.end()), Bytes(12, 0xEE));
    (void)closeFile(file);
}

TEST_F(FileIo, ReadWithoutBufferOrCountReadsNothing) {
    const Bytes content = pattern(8);
    test::writeBytes(dir.file("eight"), content);
    FileHandle file = openFile(dir.file("eight").c_str(), 0);
    ASSERT_NE(file, nullptr);

    uint8_t buffer[8] = {};
    uint32_t count = 4;
    EXPECT_EQ(readFile(file, nullptr, &count), StatusNoBuffer);
    // A refused read leaves the caller's count as it was.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(readFile(file, buffer, nullptr), StatusNoBuffer);
    count = 0;
    EXPECT_EQ(readFile(file, buffer, &count), StatusOk);
    EXPECT_EQ(count, 0u);

    // None of the refused or empty reads moved the stream.
    count = 8;
    EXPECT_EQ(readFile(file, buffer, &count), StatusOk);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(Bytes(buffer, buffer + 8), content);
    (void)closeFile(file);
}

TEST_F(FileIo, WritesRoundTripAndEmptyWritesSucceed) {
    const Bytes content = pattern(100);
    FileHandle file = openFile(dir.file("out").c_str(), 1);
    ASSERT_NE(file, nullptr);
    // Neither this empty write nor the refused null one may add bytes, since the file must end up
    // equal to the 100-byte pattern.
    EXPECT_EQ(writeFile(file, content.data(), 0), StatusOk);
    EXPECT_EQ(writeFile(file, nullptr, 10), StatusWriteFailed);
    EXPECT_EQ(writeFile(file, content.data(), 100), StatusOk);
    // Closing has to come before the read back, because buffered bytes may not reach the file
    // until then.
    EXPECT_EQ(closeFile(file), StatusOk);
    EXPECT_EQ(test::readBytes(dir.file("out")), content);
}

TEST_F(FileIo, MissingFileIsReportedAsOpenFailure) {
    // Preset to the opposite of the expected outcome, so an untouched status fails the test.
    ConvStatus status = StatusOk;
    EXPECT_EQ(openFile(dir.file("absent").c_str(), 0, &status), nullptr);
    EXPECT_EQ(status, StatusOpenFailed);
}

TEST(FileIoFull, WriteThatFailsOnFlushIsReportedByClose) {
    if (!test::hasFullDevice()) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    FileHandle file = openFile("/dev/full", 1);
    ASSERT_NE(file, nullptr);
    const Bytes content = pattern(100);
    // The stream buffers the bytes; the device refuses them when they are
    // flushed, which happens on close.
    (void)writeFile(file, content.data(), static_cast<int32_t>(content.size()));
    EXPECT_EQ(closeFile(file), StatusWriteFailed);
}

}  // namespace
}  // namespace zeb
