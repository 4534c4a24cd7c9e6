// The seeker on tapes of an hour and more: the frame asked for by number,
// timecode or recording time is the one a reading from the start finds,
// with frames dropped in capture, bytes inserted, frames cut short and
// recordings restarted before it, in a few dozen reads of the tape.
#include "input/tape_seek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format/calendar.h"
#include "format/dv_packs.h"
#include "support/test_support.h"

namespace dvstill {
namespace {

using zeb::test::Bytes;

constexpr int64_t kFrame = zeb::kRawFrameBytes625;
constexpr int64_t kDay = 24 * 3600;

uint8_t bcd(int64_t value) {
    return static_cast<uint8_t>((value / 10) << 4 | value % 10);
}

// A raw 625-line tape of any length that takes no memory: its frames are
// made when read, from the frames of pan625.dv (a pan over a photograph),
// each with its own timecode and recording time in every copy of their
// packs. Runs of frames follow each other, with what captures leave between
// them: bytes that are no DIF block, a frame cut short. Counts its reads.
class MadeTape : public TapeBytes {
  public:
    MadeTape() {
        const Bytes pan = zeb::test::readBytes(zeb::test::fixturePath("pan625.dv"));
        for (size_t at = 0; at + kFrame <= pan.size(); at += kFrame) {
            frames_.emplace_back(pan.begin() + static_cast<long>(at),
                                 pan.begin() + static_cast<long>(at + kFrame));
        }
        const zeb::FramePacks packs =
            zeb::readRawFramePacksAs(frames_[0].data(), frames_[0].size(), zeb::kSystem625);
        EXPECT_EQ(packs.date.state, zeb::PackState::Valid);
        day_ = zeb::daysFromCivil(packs.date.value.year, packs.date.value.month,
                                  packs.date.value.day) *
               kDay;
    }

    // The recording date of every frame, in seconds since 1970.
    int64_t day() const { return day_; }

    // `count` frames whose timecodes count on from `timecode` (frames since
    // midnight) and whose clock starts at `recorded` (seconds of the day),
    // a second every 25 frames. `bytes`: of each frame (less: cut short).
    MadeTape& frames(int64_t count, int64_t timecode, int64_t recorded, int64_t bytes = kFrame) {
        runs_.push_back(Run{size_, count, bytes, timecode, recorded, frameCount_});
        size_ += count * bytes;
        frameCount_ += count;
        return *this;
    }
    // Bytes that are no DIF block.
    MadeTape& junk(int64_t bytes) {
        runs_.push_back(Run{size_, 0, bytes, -1, 0, frameCount_});
        size_ += bytes;
        return *this;
    }

    int64_t size() const override { return size_; }

    int64_t readAt(int64_t offset, uint8_t* into, size_t wanted) override {
        ++reads_;
        size_t done = 0;
        while (done < wanted && offset < size_) {
            const auto run =
                std::upper_bound(runs_.begin(), runs_.end(), offset,
                                 [](int64_t at, const Run& r) { return at < r.start; }) -
                1;
            int64_t within = offset - run->start;
            size_t count = 0;
            if (run->count == 0) {
                count = static_cast<size_t>(
                    std::min<int64_t>(run->bytes - within, static_cast<int64_t>(wanted - done)));
                for (size_t i = 0; i < count; ++i) {
                    into[done + i] =
                        static_cast<uint8_t>(0x5A ^ (within + static_cast<int64_t>(i)));
                }
            } else {
                const int64_t k = within / run->bytes;
                within -= k * run->bytes;
                const Bytes& frame = made(*run, k);
                count = static_cast<size_t>(
                    std::min<int64_t>(run->bytes - within, static_cast<int64_t>(wanted - done)));
                std::memcpy(into + done, frame.data() + within, count);
            }
            done += count;
            offset += static_cast<int64_t>(count);
        }
        return static_cast<int64_t>(done);
    }

    int64_t reads() const { return reads_; }

    // What a reading from the start finds: the first frame whose timecode
    // is `timecode`, the first recorded at `recorded` or later, the
    // timecode of frame `index`; -1 where none.
    int64_t firstWithTimecode(int64_t timecode) const {
        for (const Run& run : runs_) {
            if (run.count > 0 && run.bytes == kFrame && timecode >= run.timecode &&
                timecode < run.timecode + run.count) {
                return run.firstIndex + timecode - run.timecode;
            }
        }
        return -1;
    }
    int64_t firstRecordedFrom(int64_t recorded) const {
        for (const Run& run : runs_) {
            if (run.count > 0 && run.bytes == kFrame &&
                run.recorded + (run.count - 1) / 25 >= recorded) {
                return run.firstIndex + std::max<int64_t>(0, (recorded - run.recorded) * 25);
            }
        }
        return -1;
    }
    int64_t timecodeOf(int64_t index) const {
        for (const Run& run : runs_) {
            if (run.count > 0 && index >= run.firstIndex && index < run.firstIndex + run.count) {
                return run.timecode + index - run.firstIndex;
            }
        }
        return -1;
    }

  private:
    struct Run {
        int64_t start;
        int64_t count;  // frames; 0 for bytes that are no DIF block
        int64_t bytes;  // of each frame, or of those bytes
        int64_t timecode;
        int64_t recorded;
        int64_t firstIndex;
    };

    const Bytes& made(const Run& run, int64_t k) {
        const int64_t index = run.firstIndex + k;
        if (index == madeIndex_) {
            return made_;
        }
        made_ = frames_[static_cast<size_t>(index) % frames_.size()];
        const int64_t timecode = run.timecode + k;
        const int64_t clock = (run.recorded + k / 25) % kDay;
        for (size_t q = 0; q < 12; ++q) {
            // Subcode packs (blocks 1-2, six of 8 bytes from byte 3, the
            // pack in their last 5), then VAUX (blocks 3-5, 15 of 5 bytes).
            for (size_t block = 1; block <= 5; ++block) {
                const bool subcode = block <= 2;
                for (size_t p = 0; p < (subcode ? 6u : 15u); ++p) {
                    uint8_t* pack =
                        made_.data() + (q * 150 + block) * 80 + 3 + (subcode ? 8 * p + 3 : 5 * p);
                    if (pack[0] == 0x13) {
                        pack[1] = bcd(timecode % 25);
                        pack[2] = bcd(timecode / 25 % 60);
                        pack[3] = bcd(timecode / 1500 % 60);
                        pack[4] = bcd(timecode / 90000 % 24);
                    } else if (pack[0] == 0x63) {
                        pack[2] = static_cast<uint8_t>((pack[2] & 0x80) | bcd(clock % 60));
                        pack[3] = static_cast<uint8_t>((pack[3] & 0x80) | bcd(clock / 60 % 60));
                        pack[4] = static_cast<uint8_t>((pack[4] & 0xC0) | bcd(clock / 3600));
                    }
                }
            }
        }
        madeIndex_ = index;
        return made_;
    }

    std::vector<Bytes> frames_;
    std::vector<Run> runs_;
    int64_t size_ = 0;
    int64_t frameCount_ = 0;
    int64_t reads_ = 0;
    Bytes made_;
    int64_t madeIndex_ = -1;
    int64_t day_ = 0;
};

// A timecode of a count of frames since midnight, 25 a second.
zeb::Timecode timecodeOf(int64_t count) {
    zeb::Timecode timecode;
    EXPECT_TRUE(
        zeb::framesToTimecode(static_cast<int32_t>(count), zeb::kSystem625, false, &timecode));
    return timecode;
}

// The frame a walk from `from` reaches first for which `matches` holds;
// -1 when it reaches none before the end.
int64_t walkTo(TapeSeeker& seeker, const TapeFrame& from,
               const std::function<bool(const SourceFrame&)>& matches, int64_t* timecode) {
    int64_t found = -1;
    EXPECT_TRUE(seeker.walk(from, [&](SourceFrame& frame) {
        if (!matches(frame)) {
            return true;
        }
        found = frame.index;
        const zeb::FramePacks packs = zeb::readRawFramePacksAs(
            frame.frame.data.data(), frame.frame.data.size(), frame.frame.system);
        *timecode = packs.timecode.state == zeb::PackState::Valid
                        ? zeb::timecodeToFrames(packs.timecode.value, zeb::kSystem625)
                        : -1;
        return false;
    }));
    return found;
}

int64_t recordedSeconds(const SourceFrame& frame) {
    const zeb::FramePacks packs = zeb::readRawFramePacksAs(
        frame.frame.data.data(), frame.frame.data.size(), frame.frame.system);
    if (packs.time.state != zeb::PackState::Valid) {
        return -1;
    }
    return packs.time.value.hours * 3600 + packs.time.value.minutes * 60 + packs.time.value.seconds;
}

TEST(TapeSeeker, FindsTheFrameAReadingFromTheStartFinds) {
    const int64_t hour = 90000;  // frames
    const int64_t ten = 10 * 3600;
    struct Case {
        const char* name;
        MadeTape tape;
        // Asked for: a frame number, a timecode, a recording time.
        int64_t index;
        int64_t timecode;
        int64_t recorded;
        int64_t mostReads;
    };
    std::vector<Case> cases;
    cases.push_back({"an hour without a hitch", MadeTape().frames(hour, ten * 25, ten), hour - 10,
                     (ten + 3000) * 25 + 7, ten + 3500, 40});
    cases.push_back({"a frame dropped in capture",
                     MadeTape().frames(30000, 0, ten).frames(hour, 30001, ten + 1200), 70000, 60000,
                     ten + 2500, 80});
    cases.push_back({"bytes inserted and a frame cut short",
                     MadeTape()
                         .frames(20000, 0, ten)
                         .junk(700)
                         .frames(20000, 20000, ten + 800)
                         .frames(1, 40000, ten + 1600, kFrame / 2)
                         .frames(hour, 40001, ten + 1600),
                     85000, 70000, ten + 3000, 120});
    // The timecode starts again from 0 at a second recording, and its clock
    // at an earlier time (a camera set anew): the first of two frames of a
    // timecode or recording time is the one taken.
    cases.push_back({"a recording restarted",
                     MadeTape().frames(40000, 0, ten).frames(50000, 0, ten - 3600), 60000, 35000,
                     ten + 1000, 120});
    cases.push_back({"a timecode and a time only the second recording has",
                     MadeTape().frames(40000, 0, ten).frames(50000, 0, ten + 1650), 45000, 45000,
                     ten + 1700, 160});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t wantedIndex = c.index;
        const int64_t wantedTimecode = c.tape.firstWithTimecode(c.timecode);
        const int64_t wantedRecorded = c.tape.firstRecordedFrom(c.recorded);
        ASSERT_GE(wantedTimecode, 0);
        ASSERT_GE(wantedRecorded, 0);
        auto owned = std::make_unique<MadeTape>(std::move(c.tape));
        MadeTape& tape = *owned;
        TapeSeeker seeker(std::move(owned), "tape", zeb::kSystem625);
        ASSERT_TRUE(seeker.start());
        int64_t timecode = -1;

        // By number: the walk starts at the frame before.
        const std::optional<TapeFrame> before = seeker.atOrBefore(wantedIndex - 1);
        ASSERT_TRUE(before);
        EXPECT_EQ(before->index, wantedIndex - 1);
        EXPECT_EQ(walkTo(
                      seeker, *before, [&](const SourceFrame& f) { return f.index == wantedIndex; },
                      &timecode),
                  wantedIndex);
        EXPECT_EQ(timecode, tape.timecodeOf(wantedIndex));

        const TapeSeeker::Search byTimecode =
            seeker.firstWithTimecode(timecodeOf(c.timecode), timecodeOf(c.timecode));
        ASSERT_TRUE(byTimecode.settled && byTimecode.found);
        EXPECT_EQ(byTimecode.frame.index, wantedTimecode);
        EXPECT_EQ(byTimecode.frame.timecode, c.timecode);

        const TapeSeeker::Search byTime = seeker.firstRecordedFrom(tape.day() + c.recorded);
        ASSERT_TRUE(byTime.settled && byTime.found);
        EXPECT_LE(byTime.frame.index, wantedRecorded);
        EXPECT_GE(byTime.frame.index, wantedRecorded - 4);
        EXPECT_EQ(
            walkTo(
                seeker, byTime.frame,
                [&](const SourceFrame& f) { return recordedSeconds(f) >= c.recorded; }, &timecode),
            wantedRecorded);
        EXPECT_LE(tape.reads(), c.mostReads);
    }
}

}  // namespace
}  // namespace dvstill
