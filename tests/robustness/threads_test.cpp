// Conversions on several threads at once, each thread with a converter of
// its own, must give the very files that the same conversions give one
// after another: nothing of one conversion may reach another.
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "robustness_support.h"

namespace zeb {
namespace {

using test::Bytes;
using test::TempDir;

struct Job {
    std::string source;
    int32_t mode;
};

TEST(ConcurrentConversions, EightThreadsWriteWhatSequentialRunsWrite) {
    TempDir dir;
    test::writeDcFileOf("dv525.dvf", dir.file("dv525.dc"));
    test::writeDcFileOf("dv625.dvf", dir.file("dv625.dc"));
    const std::vector<Job> jobs = {
        {test::fixturePath("dv525.dvf"), 0},
        {test::fixturePath("dv625.dvf"), 1},
        {test::fixturePath("dv525w.dvf"), 2},
        {test::fixturePath("dv625w.dvf"), 3},
        {test::fixturePath("dv625.dvf"), 2},
        {test::fixturePath("dv525w.dvf"), 1},
        {dir.file("dv525.dc"), 0},
        {dir.file("dv625.dc"), 0},
    };
    const size_t count = jobs.size();

    std::vector<Bytes> sequential(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string out = dir.file("sequential" + std::to_string(i) + ".bmp");
        ASSERT_EQ(test::convertAlone(test::mapDir(), jobs[i].source, out, jobs[i].mode).status,
                  StatusOk)
            << jobs[i].source;
        sequential[i] = test::readWhole(out);
        ASSERT_FALSE(sequential[i].empty());
    }

    // Every thread converts its job in each round, all threads starting a
    // round together; the second and third rounds reuse the converter's
    // resampler tables.
    constexpr int kRounds = 3;
    std::barrier start(static_cast<std::ptrdiff_t>(count));
    std::vector<std::vector<ConvStatus>> statuses(count);
    std::vector<int64_t> leftBlocks(count, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            Converter converter(test::mapDir());
            for (int round = 0; round < kRounds; ++round) {
                const std::string out = dir.file("thread" + std::to_string(i) + "-round" +
                                                 std::to_string(round) + ".bmp");
                start.arrive_and_wait();
                statuses[i].push_back(
                    convertSource(converter, jobs[i].source.c_str(), out.c_str(), jobs[i].mode));
            }
            converter.releaseCaches();
            leftBlocks[i] = converter.heap.liveBlocks();
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }

    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(jobs[i].source + " mode " + std::to_string(jobs[i].mode));
        EXPECT_EQ(leftBlocks[i], 0);
        ASSERT_EQ(statuses[i].size(), static_cast<size_t>(kRounds));
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(statuses[i][round], StatusOk) << "round " << round;
            const std::string out =
                dir.file("thread" + std::to_string(i) + "-round" + std::to_string(round) + ".bmp");
            EXPECT_EQ(test::readWhole(out), sequential[i]) << "round " << round;
        }
    }
}

// Two conversions of different stills into one path at the same moment,
// round after round: the path always holds one of the two pictures whole,
// never a mixture, and no temporary file is left beside it.
TEST(ConcurrentConversions, TwoWritersOfOnePathLeaveOneWholePicture) {
    TempDir dir;
    const std::string sources[2] = {test::fixturePath("dv625.dvf"),
                                    test::fixturePath("photo625.dvf")};
    Bytes pictures[2];
    for (int i = 0; i < 2; ++i) {
        Converter converter(test::mapDir());
        const std::string out = dir.file("alone" + std::to_string(i) + ".bmp");
        ASSERT_EQ(convertSource(converter, sources[i].c_str(), out.c_str(), 0), StatusOk);
        pictures[i] = test::readWhole(out);
        std::filesystem::remove(out);
    }
    ASSERT_NE(pictures[0], pictures[1]);
    const std::string shared = dir.file("shared.bmp");
    constexpr int kRounds = 12;
    std::barrier start(2);
    ConvStatus statuses[2][kRounds];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            Converter converter(test::mapDir());
            for (int round = 0; round < kRounds; ++round) {
                start.arrive_and_wait();
                statuses[i][round] =
                    convertSource(converter, sources[i].c_str(), shared.c_str(), 0);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < 2; ++i) {
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(statuses[i][round], StatusOk);
        }
    }
    const Bytes result = test::readWhole(shared);
    EXPECT_TRUE(result == pictures[0] || result == pictures[1]);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"shared.bmp"});
}

}  // namespace
}  // namespace zeb
