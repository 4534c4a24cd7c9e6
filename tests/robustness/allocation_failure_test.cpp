// Every heap request of a conversion is refused once, in turn: the
// conversion must then report a failure (never a picture built from a
// missing buffer) and give back every block and file it took. The one
// refusal that is absorbed by design is the adaptive de-interlace's mask:
// without it the picture is written as decoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <vector>

#include "output/resampler.h"
#include "robustness_support.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

struct StillCase {
    const char* fixture;
    int32_t mode;
};

void PrintTo(const StillCase& c, std::ostream* os) {
    *os << c.fixture << " mode " << c.mode;
}

class StillAllocationSweep : public ::testing::TestWithParam<StillCase> {};

TEST_P(StillAllocationSweep, EveryRefusedRequestFailsAndFreesEverything) {
    const StillCase& c = GetParam();
    const bool adaptive = c.mode == 2 || c.mode == 3;
    TempDir dir;
    const std::string source = test::fixturePath(c.fixture);
    const std::string out = dir.file("out.bmp");

    const test::Outcome good = test::convertAlone(test::mapDir(), source, out, c.mode);
    ASSERT_EQ(good.status, StatusOk);
    ASSERT_EQ(good.leftBlocks, 0);
    const Bytes wanted = test::readWhole(out);
    // What a picture looks like when the mask is refused: as decoded.
    ASSERT_EQ(test::convertAlone(test::mapDir(), source, out, 0).status, StatusOk);
    const Bytes asDecoded = test::readWhole(out);
    if (adaptive) {
        // Otherwise an absorbed refusal could not be told from a working mask.
        ASSERT_NE(wanted, asDecoded);
    }

    struct Run {
        test::Outcome outcome;
        bool writtenAsDecoded;
    };
    const int32_t descriptors = test::openDescriptors();
    const std::vector<Run> runs =
        test::sweepInParallel<Run>(good.requests, [&](int64_t k, unsigned worker) {
            const std::string path = dir.file("out" + std::to_string(worker) + ".bmp");
            fs::remove(path);
            const test::Outcome outcome =
                test::convertAlone(test::mapDir(), source, path, c.mode, k);
            return Run{outcome, outcome.status == StatusOk && test::readWhole(path) == asDecoded};
        });
    EXPECT_EQ(test::openDescriptors(), descriptors) << "files left open by the sweep";

    int64_t absorbed = 0;
    for (int64_t k = 1; k <= good.requests && !HasFailure(); ++k) {
        const Run& run = runs[static_cast<size_t>(k - 1)];
        EXPECT_EQ(run.outcome.leftBlocks, 0) << "request " << k;
        if (run.outcome.status == StatusOk) {
            EXPECT_TRUE(adaptive) << "request " << k << " refused, yet the conversion succeeded";
            EXPECT_TRUE(run.writtenAsDecoded) << "request " << k;
            ++absorbed;
        } else {
            // The frame store and the band writer report the lack of memory;
            // a decoder context that cannot be set up is an internal failure.
            EXPECT_TRUE(run.outcome.status == StatusNoMemory || run.outcome.status == StatusFailed)
                << "request " << k << ": " << run.outcome.status;
        }
    }
    if (adaptive) {
        EXPECT_GT(absorbed, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(BothSystems, StillAllocationSweep,
                         ::testing::Values(StillCase{"dv525.dvf", 0}, StillCase{"dv525.dvf", 1},
                                           StillCase{"dv525.dvf", 2}, StillCase{"dv625w.dvf", 0},
                                           StillCase{"dv625w.dvf", 1}, StillCase{"dv625w.dvf", 2}),
                         [](const auto& info) {
                             std::string name = info.param.fixture;
                             return name.substr(0, name.find('.')) + "_mode" +
                                    std::to_string(info.param.mode);
                         });

class PreviewAllocationSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(PreviewAllocationSweep, EveryRefusedRequestFailsAndFreesEverything) {
    TempDir dir;
    const std::string source = dir.file("preview.dc");
    test::writeDcFileOf(GetParam(), source);
    const std::string out = dir.file("out.bmp");

    const test::Outcome good = test::convertAlone(test::mapDir(), source, out, 0);
    ASSERT_EQ(good.status, StatusOk);
    ASSERT_EQ(good.leftBlocks, 0);
    ASSERT_GE(good.requests, 3);  // read buffer, context record, work picture

    const int32_t descriptors = test::openDescriptors();
    for (int64_t k = 1; k <= good.requests; ++k) {
        fs::remove(out);
        const test::Outcome run = test::convertAlone(test::mapDir(), source, out, 0, k);
        // No read buffer is a lack of memory; a preview context that cannot
        // be created is reported as an unusable source.
        EXPECT_TRUE(run.status == StatusNoMemory || run.status == StatusInvalid)
            << "request " << k << ": " << run.status;
        EXPECT_FALSE(fs::exists(out)) << "request " << k;
        EXPECT_EQ(run.leftBlocks, 0) << "request " << k;
        EXPECT_EQ(test::openDescriptors(), descriptors) << "request " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(BothSystems, PreviewAllocationSweep,
                         ::testing::Values("dv525.dvf", "dv625.dvf"), [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// The resampler on its own: a sequence of band resamples and table builds
// over several widths, with one request refused. The call that meets the
// refusal reports it and writes nothing; every other call, the later ones
// with the same width included, gives exactly what it gives without any
// refusal, so no half-built table is ever used.
TEST(ResamplerAllocationSweep, ARefusedTableIsReportedAndNeverUsed) {
    constexpr int32_t kSourceWidth = 720;
    constexpr int32_t kRows = 8;
    constexpr uint8_t kUntouched = 0xA5;
    std::vector<uint8_t> sourcePixels(kRows * kSourceWidth * 3);
    std::mt19937 random(2024);
    for (uint8_t& byte : sourcePixels) {
        byte = static_cast<uint8_t>(random());
    }
    const BandImage source{sourcePixels.data(), kRows, kSourceWidth, kSourceWidth * 3, 3};

    enum class Call { Band, Weights, Offsets };
    struct Step {
        Call call;
        int32_t width;
        float ratio;
    };
    const std::vector<Step> steps = {
        {Call::Band, 640, 1.125f},          {Call::Band, 640, 1.125f},
        {Call::Band, 852, 720.0f / 852.0f}, {Call::Weights, 768, 0.9375f},
        {Call::Offsets, 768, 0.9375f},      {Call::Band, 1024, 0.703125f},
        {Call::Band, 852, 720.0f / 852.0f},
    };
    struct Result {
        ConvStatus status;
        std::vector<int32_t> values;  // the output band's bytes, or the table
    };
    auto runSteps = [&](int64_t failing, int64_t* requests, int64_t* left) {
        Heap heap;
        ResamplerCache cache;
        heap.failRequest(failing);
        std::vector<Result> results;
        for (const Step& step : steps) {
            Result result{StatusOk, {}};
            if (step.call == Call::Band) {
                std::vector<uint8_t> outputPixels(kRows * step.width * 3, kUntouched);
                const BandImage output{outputPixels.data(), kRows, step.width, step.width * 3, 3};
                result.status = resampleBand(cache, heap, source, output, step.ratio);
                result.values.assign(outputPixels.begin(), outputPixels.end());
            } else {
                const int32_t* table = nullptr;
                const int32_t step256 = static_cast<int32_t>(step.ratio * 256.0f);
                result.status = step.call == Call::Weights
                                    ? buildTapWeights(cache, heap, step.ratio, step.width, &table)
                                    : buildTapOffsets(cache, heap, step.width, kSourceWidth, 3,
                                                      step256, &table);
                if (table != nullptr) {
                    result.values.assign(table, table + 5 * step.width);
                }
            }
            results.push_back(std::move(result));
        }
        *requests = heap.requests();
        cache.release();
        *left = heap.liveBlocks();
        return results;
    };

    int64_t requests = 0;
    int64_t left = 0;
    const std::vector<Result> reference = runSteps(0, &requests, &left);
    for (const Result& r : reference) {
        ASSERT_EQ(r.status, StatusOk);
    }
    ASSERT_EQ(left, 0);
    ASSERT_GE(requests, 8);  // two tables for each of four widths

    for (int64_t k = 1; k <= requests; ++k) {
        int64_t ignored = 0;
        const std::vector<Result> results = runSteps(k, &ignored, &left);
        EXPECT_EQ(left, 0) << "request " << k;
        int32_t refused = 0;
        for (size_t s = 0; s < steps.size(); ++s) {
            if (results[s].status == StatusOk) {
                EXPECT_EQ(results[s].values, reference[s].values)
                    << "request " << k << ", step " << s;
                continue;
            }
            ++refused;
            EXPECT_EQ(results[s].status, StatusNoMemory) << "request " << k << ", step " << s;
            if (steps[s].call == Call::Band) {
                const std::vector<int32_t> untouched(results[s].values.size(), kUntouched);
                EXPECT_EQ(results[s].values, untouched) << "request " << k << ", step " << s;
            } else {
                EXPECT_TRUE(results[s].values.empty()) << "request " << k << ", step " << s;
            }
        }
        EXPECT_EQ(refused, 1) << "request " << k;
    }
}

}  // namespace
}  // namespace zeb
