// Replays the fuzz targets' committed seed corpora and the inputs of past
// findings, so that the ordinary test run guards against regressions.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "container_targets.h"
#include "diff_targets.h"
#include "fuzz_targets.h"
#include "map_targets.h"
#include "merge_targets.h"
#include "metadata_targets.h"
#include "pack_targets.h"
#include "raw_stream_targets.h"
#include "shot_targets.h"
#include "support/test_support.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;

// Each entry pairs a fuzz entry point with a name, and the suite runs one test per entry. The test
// looks for that name under both the corpus and regressions directories, feeds each file found
// there to the entry point in-process, and expects 0 back. The name also becomes the test's
// suffix, so it must be unique and hold only letters, digits and underscores.
struct Target {
    const char* name;
    std::function<int(const uint8_t*, size_t)> run;
};

// GoogleTest finds this overload by argument-dependent lookup; without it, a parameter would be
// printed as raw bytes.
void PrintTo(const Target& t, std::ostream* os) {
    *os << t.name;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryCommittedInputRunsClean) {
    const Target& target = GetParam();
    // Two levels up from the fixtures: tests/data gives the root, then fuzz. A trailing slash in
    // the macro would use up one of those steps.
    const fs::path fuzzDir = fs::path(ZEB_FIXTURE_DIR).parent_path().parent_path() / "fuzz";
    size_t replayed = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fuzzDir / kind / target.name;
        // Either directory may be absent, and directory_iterator would throw on a missing one.
        if (!fs::is_directory(dir)) {
            continue;
        }
        for (const auto& entry : fs::directory_iterator(dir)) {
            // Hidden placeholder files are not inputs, and counting them would let an empty corpus
            // pass.
            if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') {
                continue;
            }
            const test::Bytes input = test::readBytes(entry.path().string());
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(target.run(input.data(), input.size()), 0);
            ++replayed;
        }
    }
    // The seed corpus is committed; an empty replay means it went missing.
    EXPECT_GT(replayed, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AllTargets, FuzzReplay,
    ::testing::Values(Target{"whole_file", fuzz::wholeFile}, Target{"segment", fuzz::segment},
                      Target{"map_file", fuzz::mapFile},
                      Target{"map_validator", fuzz::mapValidator}, Target{"packs", fuzz::packs},
                      Target{"container", fuzz::container},
                      Target{"container_metadata", fuzz::containerMetadata},
                      Target{"shots", fuzz::shots}, Target{"raw_stream", fuzz::rawStream},
                      Target{"merge", fuzz::merge}, Target{"diff_decode", fuzz::diffDecode},
                      Target{"diff_idct", fuzz::diffIdct}, Target{"diff_bands", fuzz::diffBands},
                      Target{"diff_chroma", fuzz::diffChroma},
                      Target{"diff_convert", fuzz::diffConvert}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeb
