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

// Which plane pixels a placement from `map` may have written, and which
// were written exactly as the sound map `good` writes them. "Reached" is
// generous: every position read in full covers the area its block would
// take (an 8x8 luma block; 16x16 for 4:2:0 chroma; 8 rows of 32 columns for
// 4:1:1 chroma, 16 rows and 16 columns more on the left where it folds at
// the right edge), widened by `margin` columns each side for the 4:1:1
// chroma interpolation. "Intact" holds the luma blocks of macroblocks whose
// whole record was read and is unchanged, narrowed by the same margin.
struct Reach {
    std::vector<uint8_t> reached;
    std::vector<uint8_t> intact;
};

void markArea(std::vector<uint8_t>& grid, int64_t position, int32_t rows, int32_t left,
              int32_t columns) {
    if (position < 0 || position >= int64_t{kPlaneRows} * kPlaneRowBytes) {
        return;
    }
    const int32_t row = static_cast<int32_t>(position / kPlaneRowBytes);
    const int32_t column = static_cast<int32_t>(position % kPlaneRowBytes);
    for (int32_t r = row; r < std::min(row + rows, kPlaneRows); ++r) {
        for (int32_t x = std::max(column - left, 0); x < std::min(column + columns, kPlaneRowBytes);
             ++x) {
            grid[static_cast<size_t>(r * kPlaneRowBytes + x)] = 1;
        }
    }
}

// Widens (keep = 1) or narrows (keep = 0) the marks of a grid by `margin`
// columns of the 720-column picture.
std::vector<uint8_t> spread(const std::vector<uint8_t>& grid, int32_t margin, uint8_t keep) {
    std::vector<uint8_t> result = grid;
    for (int32_t r = 0; r < kPlaneRows; ++r) {
        for (int32_t x = 0; x < 720; ++x) {
            for (int32_t d = -margin; d <= margin; ++d) {
                const int32_t n = std::clamp(x + d, 0, 719);
                if (grid[static_cast<size_t>(r * kPlaneRowBytes + n)] == keep) {
                    result[static_cast<size_t>(r * kPlaneRowBytes + x)] = keep;
                }
            }
        }
    }
    return result;
}

Reach reachOf(const Bytes& map, const Bytes& good, int32_t macroblocks, bool is525) {
    std::vector<uint8_t> reached(kPlaneRows * kPlaneRowBytes, 0);
    std::vector<uint8_t> intact(kPlaneRows * kPlaneRowBytes, 0);
    const size_t valuesRead = std::min(map.size() / 4, static_cast<size_t>(macroblocks) * 6);
    for (int32_t m = 0; m < macroblocks; ++m) {
        const size_t first = static_cast<size_t>(m) * 6;
        // The four luma positions are read together, then one per chroma block.
        for (size_t v = first; v < first + 6; ++v) {
            const bool luma = v < first + 4;
            if ((luma ? first + 4 : v + 1) > valuesRead) {
                break;
            }
            const int32_t position = mapValue(map, v);
            if (luma) {
                markArea(reached, position, 8, 0, 8);
            } else if (!is525) {
                markArea(reached, position, 16, 0, 16);
            } else if (position % kPlaneRowBytes + 28 < 720) {
                markArea(reached, position, 8, 0, 29);
            } else {
                markArea(reached, position, 16, 16, 32);
            }
        }
        bool same = first + 6 <= valuesRead;
        for (size_t v = first; same && v < first + 6; ++v) {
            same = mapValue(map, v) == mapValue(good, v);
        }
        for (size_t v = first; same && v < first + 4; ++v) {
            markArea(intact, mapValue(good, v), 8, 0, 8);
        }
    }
    const int32_t margin = is525 ? 4 : 0;
    return {spread(reached, margin, 1), spread(intact, margin, 0)};
}

struct MapCase {
    const char* name;
    // Damages the sound map of a system with `macroblocks` macroblocks.
    std::function<Bytes(Bytes, int32_t)> damage;
    ConvStatus previewStatus;
    CnvResult previewResult;
};

Bytes cutAt(Bytes map, size_t bytes) {
    map.resize(bytes);
    return map;
}

const MapCase kMapCases[] = {
    {"Empty", [](Bytes, int32_t) { return Bytes{}; }, StatusShortRead, -5},
    {"CutInsideABlockRecord",
     // Half-way through the frame, inside the Cr position of a macroblock
     // whose luma positions were read.
     [](Bytes map, int32_t n) { return cutAt(std::move(map), 24 * (n / 2) + 18); }, StatusShortRead,
     -5},
    {"CutInsideTheDcSection",
     [](Bytes map, int32_t n) { return cutAt(std::move(map), 24 * n + 24 * (n / 3) + 2); },
     StatusShortRead, -5},
    {"BlockPositionsOutsideThePlanes",
     [](Bytes map, int32_t n) {
         const int32_t outside[] = {-1,
                                    kPlaneRows * kPlaneRowBytes,
                                    kPlaneRows * kPlaneRowBytes - 8,  // leaves the last row
                                    730,                              // leaves row 0
                                    (kPlaneRows - 4) * kPlaneRowBytes,
                                    std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max()};
         int32_t k = 0;
         for (int32_t m = n / 9; m < n; m += n / 9) {
             for (size_t v = 0; v < 6; ++v) {
                 setMapValue(map, static_cast<size_t>(m) * 6 + v, outside[k++ % 7]);
             }
         }
         return map;
     },
     StatusOk, 0},
    {"DcPositionsOutsideThePreview",
     [](Bytes map, int32_t n) {
         setMapValue(map, static_cast<size_t>(n) * 6 + 100, kPreviewPictureBytes);
         setMapValue(map, static_cast<size_t>(n) * 6 + 200, -1);
         return map;
     },
     StatusFailed, -7},
};

struct MapRun {
    const SystemFacts* system;
    const MapCase* damage;
};

void PrintTo(const MapRun& run, std::ostream* os) {
    *os << run.system->mapName << ", " << run.damage->name;
}

class DamagedMaps : public ::testing::TestWithParam<MapRun> {};

// The full decoder absorbs a short or unsound map: the picture is written
// (result 0), blocks the map does not place soundly stay black, and the
// blocks it does place look as with the sound map. The preview refuses such
// a map: -5 for one that is short, -7 for a position outside its picture.
TEST_P(DamagedMaps, StillIsWrittenAndPreviewIsRefused) {
    const SystemFacts& s = *GetParam().system;
    const MapCase& c = *GetParam().damage;
    const bool is525 = s.macroblocks == 1350;
    TempDir dir;
    dir.addMapFiles();
    const Bytes good = test::readBytes(dir.file(s.mapName));
    const Bytes map = c.damage(good, s.macroblocks);
    test::writeBytes(dir.file(s.mapName), map);
    const std::string still = test::fixturePath(s.fixture);

    ASSERT_EQ(convertClean(test::mapDir(), still, dir.file("sound.bmp")), StatusOk);
    ASSERT_EQ(convertClean(dir.path().string(), still, dir.file("still.bmp")), StatusOk);
    const Bytes sound = test::readWhole(dir.file("sound.bmp"));
    const Bytes picture = test::readWhole(dir.file("still.bmp"));
    ASSERT_EQ(picture.size(), sound.size());

    const size_t blockBytes = static_cast<size_t>(s.macroblocks) * 24;
    if (map.size() >= blockBytes &&
        std::equal(map.begin(), map.begin() + blockBytes, good.begin())) {
        EXPECT_EQ(picture, sound);
    } else {
        // 525-line chroma is interpolated across 4 columns once the whole
        // frame is placed; a map that ends early leaves it uninterpolated.
        const bool loopCompletes = map.size() >= blockBytes;
        const Reach reach = reachOf(map, good, s.macroblocks, is525);
        int64_t black = 0;
        int64_t kept = 0;
        const int32_t stride = 3 * s.outputWidth;
        for (int32_t fileRow = 0; fileRow < s.height; ++fileRow) {
            const int32_t row = s.height - 1 - fileRow;
            for (int32_t j = 0; j < s.outputWidth; ++j) {
                const int32_t centre = (j * s.stepFixed) >> 8;
                bool anyReached = false;
                bool allIntact = true;
                for (int32_t t = -2; t <= 2; ++t) {
                    const size_t p =
                        static_cast<size_t>(row * kPlaneRowBytes + std::clamp(centre + t, 0, 719));
                    anyReached = anyReached || reach.reached[p] != 0;
                    allIntact = allIntact && reach.intact[p] != 0;
                }
                const size_t at = 54 + static_cast<size_t>(fileRow * stride + 3 * j);
                if (!anyReached) {
                    ++black;
                    ASSERT_TRUE(picture[at] == 0 && picture[at + 1] == 0 && picture[at + 2] == 0)
                        << "unreached pixel " << j << " of row " << row << " is not black";
                } else if (allIntact && (loopCompletes || !is525)) {
                    ++kept;
                    ASSERT_TRUE(std::equal(picture.begin() + at, picture.begin() + at + 3,
                                           sound.begin() + at))
                        << "soundly placed pixel " << j << " of row " << row << " changed";
                }
            }
        }
        EXPECT_GT(black, 0);
        if (!map.empty() && (loopCompletes || !is525)) {
            EXPECT_GT(kept, 0);
        }
    }

    const std::string dc = dir.file("preview.dc");
    test::writeDcFileOf(s.fixture, dc);
    const ConvStatus status = convertClean(dir.path().string(), dc, dir.file("preview.bmp"));
    EXPECT_EQ(status, c.previewStatus);
    EXPECT_EQ(toCnvResult(status), c.previewResult);
    EXPECT_EQ(fs::exists(dir.file("preview.bmp")), status == StatusOk);
    if (status == StatusOk) {
        ASSERT_EQ(convertClean(test::mapDir(), dc, dir.file("sound-preview.bmp")), StatusOk);
        EXPECT_EQ(test::readWhole(dir.file("preview.bmp")),
                  test::readWhole(dir.file("sound-preview.bmp")));
    }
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
