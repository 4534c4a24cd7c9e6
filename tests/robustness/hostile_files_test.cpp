// Sources, destinations and map files that are not what a conversion
// expects: directories, pipes, huge files, full devices, and map files that
// are empty, cut short or hold positions outside the picture. Each must end
// in the result code that tells the host what went wrong, with no memory or
// file left behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <ostream>
#include <thread>
#include <vector>

#include "preview/preview.h"
#include "robustness_support.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

constexpr int32_t kPlaneRowBytes = 736;
constexpr int32_t kPlaneRows = 576;

// Runs one conversion and checks that it left nothing allocated or open.
ConvStatus convertClean(const std::string& mapFolder, const std::string& source,
                        const std::string& destination, int32_t mode = 0) {
    const int32_t descriptors = test::openDescriptors();
    const test::Outcome outcome = test::convertAlone(mapFolder, source, destination, mode);
    EXPECT_EQ(outcome.leftBlocks, 0) << source << " -> " << destination;
    EXPECT_EQ(test::openDescriptors(), descriptors) << source << " -> " << destination;
    return outcome.status;
}

// --- Sources and destinations ------------------------------------------------

struct PlaceCase {
    const char* name;
    const char* source;       // a fixture, "dir" for a folder, "dc525" for a DcFile
    const char* destination;  // a file name in the test folder, "dir", "fifo" or a device
    ConvStatus status;
    CnvResult result;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class HostilePlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(HostilePlaces, GiveTheirResultCode) {
    const PlaceCase& c = GetParam();
    TempDir dir;
    fs::create_directory(dir.file("dir"));
    test::writeDcFileOf("dv525.dvf", dir.file("dc525"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // nobody reads it
    auto place = [&](const std::string& name) {
        if (name == "dir" || name == "dc525" || name == "fifo") {
            return dir.file(name);
        }
        if (name.rfind("/dev/", 0) == 0) {
            return name;
        }
        return name.find(".dvf") != std::string::npos ? test::fixturePath(name) : dir.file(name);
    };
    const ConvStatus status = convertClean(test::mapDir(), place(c.source), place(c.destination));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(toCnvResult(status), c.result);
    EXPECT_TRUE(fs::is_directory(dir.file("dir")));
}

INSTANTIATE_TEST_SUITE_P(
    SourcesAndDestinations, HostilePlaces,
    ::testing::Values(
        PlaceCase{"SourceIsADirectory", "dir", "out.bmp", StatusOpenFailed, -1},
        PlaceCase{"StillIntoADirectory", "dv625.dvf", "dir", StatusOpenFailed, -1},
        PlaceCase{"PreviewIntoADirectory", "dc525", "dir", StatusOpenFailed, -1},
        PlaceCase{"StillIntoAFifoNobodyReads", "dv525.dvf", "fifo", StatusOpenFailed, -1},
        PlaceCase{"PreviewIntoAFifoNobodyReads", "dc525", "fifo", StatusOpenFailed, -1},
        PlaceCase{"StillOntoAFullDevice", "dv625.dvf", "/dev/full", StatusWriteFailed, -4},
        PlaceCase{"PreviewOntoAFullDevice", "dc525", "/dev/full", StatusWriteFailed, -4}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO whose writer gives fewer bytes than a frame: 1000 bytes (a DvfFile
// header and the start of a body), then it closes its end. A conversion
// opens its source more than once; whichever open finds the writer gone must
// read the source as short, not wait for a writer that never comes.
TEST(HostileSources, FifoShorterThanAFrameIsAShortSource) {
    TempDir dir;
    const std::string fifo = dir.file("source.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    Bytes bytes = test::makeHeader("DVF", "1.00", "SD6");
    bytes.resize(1000, 0x55);

    // A reader that closes early would raise SIGPIPE in the writer.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for a reader
        if (fd >= 0) {
            (void)!::write(fd, bytes.data(), bytes.size());
            ::close(fd);
        }
    });

    std::future<test::Outcome> conversion = std::async(std::launch::async, [&] {
        return test::convertAlone(test::mapDir(), fifo, dir.file("out.bmp"), 0);
    });
    const bool finished =
        conversion.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Releases the writer if no reader ever came.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) {
        ::close(release);
    }
    ASSERT_EQ(::sigaction(SIGPIPE, &previous, nullptr), 0);
    if (!finished) {
        // The conversion thread cannot be stopped; leaving would destroy
        // what it still uses.
        std::fprintf(stderr, "a conversion from a FIFO hangs\n");
        std::abort();
    }
    const test::Outcome outcome = conversion.get();
    EXPECT_EQ(outcome.status, StatusShortRead);
    EXPECT_EQ(toCnvResult(outcome.status), -5);
    EXPECT_EQ(outcome.leftBlocks, 0);
    EXPECT_FALSE(fs::exists(dir.file("out.bmp")));
}

// Bytes this process has read so far, from any file.
uint64_t bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

// A complete frame followed by more than 4 GiB of (sparse) zeros: the file
// is accepted, its first complete frame is converted and nothing beyond the
// largest frame is read.
TEST(HostileSources, SourceLongerThanFourGibibytesReadsOnlyItsFrame) {
    for (const char* fixture : {"dv525.dvf", "dv625.dvf"}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        const std::string huge = dir.file("huge.dvf");
        test::writeBytes(huge, test::readBytes(test::fixturePath(fixture)));
        const off_t length = (off_t{1} << 32) + 4096;
        if (::truncate(huge.c_str(), length) != 0) {
            GTEST_SKIP() << "no sparse file of 4 GiB here: " << std::strerror(errno);
        }
        ASSERT_EQ(fs::file_size(huge), static_cast<uintmax_t>(length));

        ASSERT_EQ(convertClean(test::mapDir(), test::fixturePath(fixture), dir.file("plain.bmp")),
                  StatusOk);
        const uint64_t before = bytesReadByProcess();
        EXPECT_EQ(convertClean(test::mapDir(), huge, dir.file("huge.bmp")), StatusOk);
        const uint64_t read = bytesReadByProcess() - before;
        EXPECT_EQ(test::readWhole(dir.file("huge.bmp")), test::readWhole(dir.file("plain.bmp")));
        // The frame (143072 bytes at most), three header reads and the map
        // file, with room for stream buffering; never the body's gigabytes.
        EXPECT_LT(read, 1u << 20);
    }
}

// --- Map files -----------------------------------------------------------------

struct SystemFacts {
    const char* fixture;
    const char* mapName;
    int32_t macroblocks;
    int32_t height;
    int32_t outputWidth;
    int32_t stepFixed;  // source step per output pixel, 1/256 pixel
};

const SystemFacts kSystems[2] = {
    {"dv525.dvf", "DV_NTSC.map", 1350, 480, 640, 288},
    {"dv625.dvf", "DV_PAL.map", 1620, 576, 768, 240},
};

int32_t mapValue(const Bytes& map, size_t index) {
    int32_t value = 0;
    std::memcpy(&value, map.data() + 4 * index, 4);
    return value;
}

void setMapValue(Bytes& map, size_t index, int32_t value) {
    std::memcpy(map.data() + 4 * index, &value, 4);
}

struct MapCase {
    const char* name;
    // Damages the sound map of a system with `macroblocks` macroblocks.
    std::function<Bytes(Bytes, int32_t)> damage;
};

Bytes cutAt(Bytes map, size_t bytes) {
    map.resize(bytes);
    return map;
}

Bytes withValue(Bytes map, size_t index, int32_t value) {
    setMapValue(map, index, value);
    return map;
}

// Each case breaks one rule a map must keep; all but the last two keep the
// file's size, so only the check of the positions can tell.
const MapCase kMapCases[] = {
    {"Empty", [](Bytes, int32_t) { return Bytes{}; }},
    {"CutInsideABlockRecord",
     [](Bytes map, int32_t n) { return cutAt(std::move(map), 12 * n + 18); }},
    {"CutInsideTheDcSection",
     [](Bytes map, int32_t n) { return cutAt(std::move(map), 24 * n + 26); }},
    {"OneByteTooLong",
     [](Bytes map, int32_t) {
         map.push_back(0);
         return map;
     }},
    {"BlockPositionOutsideThePlanes",
     [](Bytes map, int32_t n) { return withValue(map, 6 * (n / 2), kPlaneRows * kPlaneRowBytes); }},
    {"BlockPositionOffTheGrid",
     [](Bytes map, int32_t n) {
         return withValue(map, 6 * (n / 2) + 1, mapValue(map, 6 * (n / 2) + 1) + 1);
     }},
    {"TwoMacroblocksInOnePlace",
     [](Bytes map, int32_t n) {
         for (size_t v = 0; v < 6; ++v) {
             setMapValue(map, 6 + v, mapValue(map, v));
         }
         (void)n;
         return map;
     }},
    {"ChromaAwayFromItsLuma",
     [](Bytes map, int32_t n) {
         return withValue(map, 6 * (n / 3) + 4, mapValue(map, 6 * (n / 3) + 3));
     }},
    {"DcPositionOutsideThePreview",
     [](Bytes map, int32_t n) { return withValue(map, 6 * n + 100, kPreviewPictureBytes); }},
    {"DcPositionInTheWrongComponent",
     [](Bytes map, int32_t n) {
         return withValue(map, 6 * n + 6 * 7 + 5, mapValue(map, 6 * n + 6 * 7 + 4));
     }},
};

struct MapRun {
    const SystemFacts* system;
    const MapCase* damage;
};

void PrintTo(const MapRun& run, std::ostream* os) {
    *os << run.system->mapName << ", " << run.damage->name;
}

class DamagedMaps : public ::testing::TestWithParam<MapRun> {};

// A map is checked whole before anything is decoded: one that breaks any of
// its rules is treated as a missing map, -7 for a still and -5 for a
// preview, and no picture is written.
TEST_P(DamagedMaps, AreRefusedAsAMissingMap) {
    const SystemFacts& s = *GetParam().system;
    const MapCase& c = *GetParam().damage;
    TempDir dir;
    dir.addMapFiles();
    const Bytes good = test::readBytes(dir.file(s.mapName));
    test::writeBytes(dir.file(s.mapName), c.damage(good, s.macroblocks));

    const ConvStatus still =
        convertClean(dir.path().string(), test::fixturePath(s.fixture), dir.file("still.bmp"));
    EXPECT_EQ(still, StatusFailed);
    EXPECT_EQ(toCnvResult(still), -7);
    EXPECT_FALSE(fs::exists(dir.file("still.bmp")));

    const std::string dc = dir.file("preview.dc");
    test::writeDcFileOf(s.fixture, dc);
    const ConvStatus preview = convertClean(dir.path().string(), dc, dir.file("preview.bmp"));
    EXPECT_EQ(preview, StatusInvalid);
    EXPECT_EQ(toCnvResult(preview), -5);
    EXPECT_FALSE(fs::exists(dir.file("preview.bmp")));
}

std::vector<MapRun> allMapRuns() {
    std::vector<MapRun> runs;
    for (const SystemFacts& s : kSystems) {
        for (const MapCase& c : kMapCases) {
            runs.push_back({&s, &c});
        }
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(BothSystems, DamagedMaps, ::testing::ValuesIn(allMapRuns()),
                         [](const auto& info) {
                             std::string name = info.param.system->fixture;
                             return name.substr(0, name.find('.')) + "_" + info.param.damage->name;
                         });

// Map files that are no regular file: a FIFO without a writer reads as
// empty, /dev/zero would never end; both are refused at once, without a wait.
TEST(DamagedMaps, FifoAndEndlessDeviceAreRefused) {
    for (const SystemFacts& s : kSystems) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(s.mapName) + (fifo ? " as a FIFO" : " as /dev/zero"));
            TempDir dir;
            dir.addMapFiles();
            fs::remove(dir.file(s.mapName));
            if (fifo) {
                ASSERT_EQ(::mkfifo(dir.file(s.mapName).c_str(), 0600), 0);
            } else {
                fs::create_symlink("/dev/zero", dir.file(s.mapName));
            }
            const ConvStatus still = convertClean(dir.path().string(), test::fixturePath(s.fixture),
                                                  dir.file("out.bmp"));
            EXPECT_EQ(toCnvResult(still), -7);
            EXPECT_FALSE(fs::exists(dir.file("out.bmp")));
        }
    }
}

// A folder where a map file should be is a missing map file: the still
// cannot set up its decoder (-7), the preview has no context (-5).
TEST(DamagedMaps, MapFileThatIsADirectoryIsMissing) {
    for (const SystemFacts& s : kSystems) {
        SCOPED_TRACE(s.mapName);
        TempDir dir;
        dir.addMapFiles();
        fs::remove(dir.file(s.mapName));
        fs::create_directory(dir.file(s.mapName));
        const std::string dc = dir.file("preview.dc");
        test::writeDcFileOf(s.fixture, dc);

        const ConvStatus still =
            convertClean(dir.path().string(), test::fixturePath(s.fixture), dir.file("out.bmp"));
        EXPECT_EQ(still, StatusFailed);
        EXPECT_EQ(toCnvResult(still), -7);
        const ConvStatus preview = convertClean(dir.path().string(), dc, dir.file("thumb.bmp"));
        EXPECT_EQ(preview, StatusInvalid);
        EXPECT_EQ(toCnvResult(preview), -5);
        EXPECT_FALSE(fs::exists(dir.file("out.bmp")));
        EXPECT_FALSE(fs::exists(dir.file("thumb.bmp")));
    }
}

}  // namespace
}  // namespace zeb
