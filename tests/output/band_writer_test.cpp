// writeBands end to end: hand-filled planes in a hand-built decoder context
// written as a BMP, for the four picture geometries, the de-interlace modes
// and the failure paths.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "format/bmp_layout.h"
#include "output/band_writer.h"
#include "output_planes.h"
#include "support/test_support.h"

namespace zeb {
namespace {

uint32_t le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

struct GeometryCase {
    DvSystem system;
    AspectFlag aspect;
    int32_t width, height, fileBytes;
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.width << " x " << c.height;
}

const GeometryCase kGeometries[] = {
    {kSystem525, 0, 640, 480, 921654},
    {kSystem525, 1, 852, 480, 1226934},
    {kSystem625, 0, 768, 576, 1327158},
    {kSystem625, 1, 1024, 576, 1769526},
};

class BandWriter : public ::testing::Test {
  protected:
    void TearDown() override {
        cache.release();
        EXPECT_EQ(heap.liveBlocks(), planesBlocks);
    }

    void useGeometry(DvSystem system, AspectFlag aspect) {
        ASSERT_EQ(fillPictureGeometry(system, aspect, &context.geometry), StatusOk);
        context.geometry.rowOrder = 1;
    }

    // Blocks the resampler's cache holds: after a call only these and the
    // planes may be live.
    int64_t cacheBlocks() const {
        return (cache.tapWeights != nullptr ? 1 : 0) + (cache.tapOffsets != nullptr ? 1 : 0);
    }

    Heap heap;
    test::OutputPlanes planes{heap};
    int64_t planesBlocks = heap.liveBlocks();
    ResamplerCache cache;
    BandSource context = makeContext();
    test::TempDir dir;

  private:
    BandSource makeContext() {
        BandSource c{};
        c.planes = planes.set();
        c.heap = &heap;
        return c;
    }
};

// Picture rows: black everywhere, except a bright bottom row, a dark-grey
// row 12 rows above it (band 1, row 3 of the file) and a mid-grey top row.
// In the file they must appear as file rows 0, 11 and height - 1.
class Geometries : public BandWriter, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(Geometries, WritesTheWholeBottomUpBitmap) {
    const GeometryCase& g = GetParam();
    useGeometry(g.system, g.aspect);
    planes.fill(16, 0, 0);
    planes.fillRow(g.height - 1, 235, 0, 0);
    planes.fillRow(g.height - 12, 60, 0, 0);
    planes.fillRow(0, 128, 0, 0);
    const std::string path = dir.file("out.bmp");
    ASSERT_EQ(test::writeBandsToFile(context, cache, 0, path.c_str()), StatusOk);

    const test::Bytes file = test::readBytes(path);
    ASSERT_EQ(file.size(), static_cast<size_t>(g.fileBytes));
    uint8_t header[54];
    int32_t fileBytes = 0;
    buildBmpHeaders(g.height, g.width, header, &fileBytes);
    EXPECT_TRUE(std::equal(header, header + 54, file.begin()));
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le32(&file[2]), static_cast<uint32_t>(g.fileBytes));
    EXPECT_EQ(le32(&file[10]), 54u);
    EXPECT_EQ(le32(&file[18]), static_cast<uint32_t>(g.width));
    EXPECT_EQ(le32(&file[22]), static_cast<uint32_t>(g.height));

    const size_t stride = 3 * static_cast<size_t>(g.width);
    for (int32_t fileRow = 0; fileRow < g.height; ++fileRow) {
        const uint8_t* row = file.data() + 54 + fileRow * stride;
        for (size_t i = 0; i < stride; ++i) {
            if (fileRow == 0) {
                ASSERT_GE(row[i], 250) << "file row 0 byte " << i;
            } else if (fileRow == 11) {
                ASSERT_GE(row[i], 45) << "file row 11 byte " << i;
                ASSERT_LE(row[i], 55) << "file row 11 byte " << i;
            } else if (fileRow == g.height - 1) {
                ASSERT_GE(row[i], 125) << "last file row byte " << i;
                ASSERT_LE(row[i], 131) << "last file row byte " << i;
            } else {
                ASSERT_EQ(row[i], 0) << "file row " << fileRow << " byte " << i;
            }
        }
    }
    EXPECT_EQ(heap.liveBlocks(), planesBlocks + 2);  // the two resampler tables
}

INSTANTIATE_TEST_SUITE_P(FourPictures, Geometries, ::testing::ValuesIn(kGeometries),
                         [](const ::testing::TestParamInfo<GeometryCase>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST_F(BandWriter, ModesWithoutDeinterlaceWriteThePictureAsDecoded) {
    useGeometry(kSystem625, 0);
    planes.fillNoise(11);
    const std::vector<uint8_t> decoded = planes.snapshot();
    test::Bytes first;
    for (int32_t mode : {0, 4, -1, 32767, -32768}) {
        const std::string path = dir.file("mode" + std::to_string(mode) + ".bmp");
        ASSERT_EQ(test::writeBandsToFile(context, cache, mode, path.c_str()), StatusOk) << mode;
        EXPECT_EQ(planes.snapshot(), decoded) << mode;
        const test::Bytes file = test::readBytes(path);
        if (first.empty()) {
            first = file;
        }
        EXPECT_EQ(file, first) << mode;
    }
}

TEST_F(BandWriter, DeinterlaceModesChangeOnlyTheirField) {
    struct Case {
        int32_t mode;
        int32_t keptParity;  // rows of this parity stay byte for byte
    };
    useGeometry(kSystem525, 0);
    const std::string plain = dir.file("plain.bmp");
    // Combing everywhere, with noise, so that every mode has work to do.
    auto fillComb = [&] {
        planes.fillNoise(3);
        for (int32_t r = 0; r < kPlaneRows; ++r) {
            for (int32_t x = 0; x < kPlaneRowBytes; ++x) {
                planes.y(r, x) =
                    static_cast<uint8_t>((r % 2 == 0 ? 180 : 40) + (planes.y(r, x) & 15));
            }
        }
    };
    fillComb();
    ASSERT_EQ(test::writeBandsToFile(context, cache, 0, plain.c_str()), StatusOk);
    for (const Case c : {Case{1, 1}, Case{2, 1}, Case{3, 0}}) {
        fillComb();
        const std::vector<uint8_t> before = planes.snapshot();
        test::OutputPlanes original(heap);
        original.copyFrom(planes);
        const std::string path = dir.file("mode" + std::to_string(c.mode) + ".bmp");
        ASSERT_EQ(test::writeBandsToFile(context, cache, c.mode, path.c_str()), StatusOk);
        for (int32_t plane = 0; plane < 3; ++plane) {
            for (int32_t r = 0; r < kPlaneRows; ++r) {
                if (r % 2 == c.keptParity || r >= 480) {
                    ASSERT_EQ(planes.row(plane, r), original.row(plane, r))
                        << "mode " << c.mode << " plane " << plane << " row " << r;
                }
            }
        }
        // The rebuilt field changed, and so did the file.
        const int32_t changedRow = c.keptParity == 1 ? 2 : 3;
        EXPECT_NE(planes.row(0, changedRow), original.row(0, changedRow)) << c.mode;
        EXPECT_NE(test::readBytes(path), test::readBytes(plain)) << c.mode;
        EXPECT_NE(planes.snapshot(), before);
    }
}

// Lowers the largest file the process may write for its lifetime, so that
// writes past `bytes` fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return active_; }

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool active_ = false;
};

TEST_F(BandWriter, FullDeviceIsAFailedWrite) {
    // Only the device: a plain file of that name would take the writes.
    if (!std::filesystem::is_character_file("/dev/full")) {
        GTEST_SKIP() << "no /dev/full device";
    }
    useGeometry(kSystem525, 1);
    planes.fill(100, 0, 0);
    EXPECT_EQ(test::writeBandsToFile(context, cache, 0, "/dev/full"), StatusWriteFailed);
    EXPECT_EQ(heap.liveBlocks(), planesBlocks + cacheBlocks());
}

TEST_F(BandWriter, WritesThatDoNotFitAreFailures) {
    struct Case {
        const char* name;
        rlim_t limit;  // bytes the destination may take
        int32_t width, height;
    };
    // A band that does not fit fails in its write; a picture so small that
    // all of it waits in the stream's buffer fails only when the close
    // flushes it. Both are write failures, never success, and the picture
    // that was at the destination before stays whole, with no partial file
    // beside it.
    const Case cases[] = {
        {"fails at the first band", 100, 720, 480},
        {"fails in the middle", 500000, 720, 480},
        {"fails at the last band", 921654 - 1, 720, 480},
        {"fails only at the close", 100, 16, 8},
    };
    planes.fill(100, 0, 0);
    for (const Case& c : cases) {
        useGeometry(kSystem525, 0);
        if (c.width != 720) {
            context.geometry.codedWidth = c.width;
            context.geometry.outputWidth = c.width;
            context.geometry.codedHeight = c.height;
            context.geometry.outputHeight = c.height;
        }
        const std::string path = dir.file("limited.bmp");
        const test::Bytes old = {'o', 'l', 'd'};
        test::writeBytes(path, old);
        ConvStatus status = StatusOk;
        {
            FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.active());
            status = test::writeBandsToFile(context, cache, 0, path.c_str());
        }
        EXPECT_EQ(status, StatusWriteFailed) << c.name;
        EXPECT_EQ(heap.liveBlocks(), planesBlocks + cacheBlocks()) << c.name;
        EXPECT_EQ(test::readBytes(path), old) << c.name;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().filename().string().rfind(".limited.bmp", 0), std::string::npos)
                << c.name << ": " << entry.path();
        }
        // Without the limit the same picture is written.
        EXPECT_EQ(test::writeBandsToFile(context, cache, 0, path.c_str()), StatusOk) << c.name;
    }
}

TEST_F(BandWriter, MissingFolderIsAnOpenFailure) {
    useGeometry(kSystem625, 1);
    planes.fill(100, 0, 0);
    const std::string path = dir.file("no-such-folder/out.bmp");
    EXPECT_EQ(test::writeBandsToFile(context, cache, 0, path.c_str()), StatusOpenFailed);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(test::writeBandsToFile(context, cache, 0, nullptr), StatusOpenFailed);
    EXPECT_EQ(heap.liveBlocks(), planesBlocks);
}

TEST_F(BandWriter, GeometryThePlanesCannotHoldIsRefused) {
    struct Case {
        const char* name;
        int32_t codedWidth, codedHeight, outputWidth, outputHeight;
    };
    const Case cases[] = {
        {"more rows than the planes", 720, 577, 768, 577},
        {"wider than a plane row", 737, 576, 768, 576},
        {"output band larger than its buffer", 720, 576, 1025, 576},
        {"output height differs", 720, 576, 768, 480},
        {"no columns", 0, 576, 768, 576},
    };
    for (const Case& c : cases) {
        useGeometry(kSystem625, 0);
        context.geometry.codedWidth = c.codedWidth;
        context.geometry.codedHeight = c.codedHeight;
        context.geometry.outputWidth = c.outputWidth;
        context.geometry.outputHeight = c.outputHeight;
        const std::string path = dir.file("refused.bmp");
        EXPECT_EQ(test::writeBandsToFile(context, cache, 1, path.c_str()), StatusInvalid) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
    EXPECT_EQ(heap.liveBlocks(), planesBlocks);
}

TEST_F(BandWriter, EveryFailedAllocationIsReleased) {
    useGeometry(kSystem525, 0);
    // The scalar path's mask is a record, its row table and 576 rows; the
    // vector path's marks are one block. Then two band buffers, the weight
    // and the offset tables.
    struct Path {
        BandPath path;
        int64_t maskRequests;
    };
    for (const Path& p : {Path{BandPath::FetchAndResample, 578}, Path{BandPath::Vector, 1}}) {
        SCOPED_TRACE(p.path == BandPath::Vector ? "vector path" : "scalar path");
        cache.release();
        planes.fill(100, 0, 0);
        for (int32_t r = 2; r < 480; r += 2) {
            planes.fillRow(r, 200, 0, 0);  // combing, so that mode 2 rebuilds
        }
        const std::string good = dir.file("good.bmp");
        const std::vector<uint8_t> combed = planes.snapshot();
        const int64_t before = heap.requests();
        ASSERT_EQ(test::writeBandsToFile(context, cache, 2, good.c_str(), p.path), StatusOk);
        const int64_t mask = p.maskRequests;
        const int64_t requests = heap.requests() - before;
        ASSERT_EQ(requests, mask + 2 + 2);
        const test::Bytes goodFile = test::readBytes(good);

        struct Case {
            int64_t failing;
            ConvStatus status;
            bool fileExists;
            bool deinterlaced;
        };
        std::vector<Case> cases;
        for (const int64_t inMask : {int64_t{1}, int64_t{2}, int64_t{300}, mask}) {
            if (inMask <= mask) {
                cases.push_back({inMask, StatusOk, true, false});  // no mask: written as decoded
            }
        }
        cases.push_back({mask + 1, StatusNoMemory, false, true});  // source band buffer
        cases.push_back({mask + 2, StatusNoMemory, false, true});  // output band buffer
        // The weight table: the begun file is removed; then the offset table.
        cases.push_back({mask + 3, StatusNoMemory, false, true});
        cases.push_back({mask + 4, StatusNoMemory, false, true});
        for (const Case& c : cases) {
            cache.release();
            planes.fill(100, 0, 0);
            for (int32_t r = 2; r < 480; r += 2) {
                planes.fillRow(r, 200, 0, 0);
            }
            const std::string path = dir.file("fail" + std::to_string(c.failing) + ".bmp");
            std::filesystem::remove(path);  // from the other path's cases
            heap.failRequest(c.failing);
            EXPECT_EQ(test::writeBandsToFile(context, cache, 2, path.c_str(), p.path), c.status)
                << c.failing;
            heap.failRequest(0);
            EXPECT_EQ(std::filesystem::exists(path), c.fileExists) << c.failing;
            EXPECT_EQ(planes.snapshot() != combed, c.deinterlaced) << c.failing;
            if (c.status == StatusOk) {
                EXPECT_NE(test::readBytes(path), goodFile) << c.failing;
            }
            EXPECT_EQ(heap.liveBlocks(), planesBlocks + cacheBlocks()) << c.failing;
            cache.release();
            EXPECT_EQ(heap.liveBlocks(), planesBlocks) << c.failing;
        }
    }
}

}  // namespace
}  // namespace zeb
