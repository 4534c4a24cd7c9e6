/*
 * Reads the metadata packs of one input in several ways and aborts when a reading breaks its own
 * rules or two readings that should agree differ. The bytes are read as a raw frame and as a DVF
 * file, each whole and cut to half, then through a frame store filled from them. checkReading
 * judges each reading alone: counts first, then the value of each pack whose state is Valid. The
 * comparisons between readings follow, and the store is filled a second time when the input is
 * also a raw frame.
 */
#include "pack_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "format/containers.h"
#include "format/dv_packs.h"

namespace zeb::fuzz {
namespace {

[[noreturn]] void violated(const char* what, int line) {
    std::fprintf(stderr, "packs fuzz target: invariant violated at line %d: %s\n", line, what);
    std::abort();
}

#define PACKS_REQUIRE(condition)            \
    do {                                    \
        if (!(condition)) {                 \
            violated(#condition, __LINE__); \
        }                                   \
    } while (0)

// What every reading satisfies, whatever its pack type.
template <class T>
void checkCounts(const PackReading<T>& reading, int32_t slots) {
    // The counts nest: agreeing copies are among the valid ones, valid ones among the copies
    // found, and copies among the slots that could hold one.
    PACKS_REQUIRE(reading.copies >= 0 && reading.copies <= slots);
    PACKS_REQUIRE(reading.valid >= 0 && reading.valid <= reading.copies);
    PACKS_REQUIRE(reading.agreeing >= 0 && reading.agreeing <= reading.valid);
    PACKS_REQUIRE((reading.state == PackState::Absent) == (reading.copies == 0));
    if (reading.state == PackState::Valid) {
        PACKS_REQUIRE(reading.agreeing >= 1);
    }
    // Four valid copies split two against two give agreeing 2, and 2 * 2 <= 4 holds. With three
    // alike, 2 * 3 > 4 is a majority, which must not end as Invalid.
    if (reading.state == PackState::Invalid && reading.valid > 0) {
        // Only a tie between two groups leaves valid copies undecided.
        PACKS_REQUIRE(2 * reading.agreeing <= reading.valid);
    }
    // An undecided or missing pack must hold the default value, so that no rejected copy shows
    // through.
    if (reading.state != PackState::Valid) {
        PACKS_REQUIRE(reading.value == T{});
    }
}

// Takes a valid timecode through two round trips, to text and back and to a frame count and back.
// Both must return the same timecode.
void checkTimecode(const Timecode& tc, DvSystem system) {
    char text[kTimecodeTextBytes];
    // The buffer size includes the terminating zero, the returned length does not.
    PACKS_REQUIRE(formatTimecode(tc, text, sizeof text) == kTimecodeTextBytes - 1);
    PACKS_REQUIRE(std::strlen(text) == kTimecodeTextBytes - 1);
    Timecode parsed;
    PACKS_REQUIRE(parseTimecode(text, std::strlen(text), &parsed));
    Timecode plain = tc;
    // The frame count does not carry this flag either, so both round trips are compared with the
    // plain copy.
    plain.colourFrame = false;  // not part of the text
    PACKS_REQUIRE(parsed == plain);
    // Drop-frame needs a system known to be 525 lines, so with system 0 it is a violation too.
    if (tc.dropFrame) {
        PACKS_REQUIRE(system == kSystem525);
    }
    // An unknown system admits frame numbers up to 29, as 525 lines do.
    const DvSystem counting = system == 0 ? kSystem525 : system;
    const int32_t count = timecodeToFrames(tc, counting);
    // The flag changes the length of the day: 30 * 86400 = 2592000 frame numbers, less 2592
    // skipped ones with drop-frame, is 2589408.
    PACKS_REQUIRE(count >= 0 && count < framesPerDay(counting, tc.dropFrame));
    Timecode back;
    PACKS_REQUIRE(framesToTimecode(count, counting, tc.dropFrame, &back));
    PACKS_REQUIRE(back == plain);
}

void checkDateTime(const FramePacks& packs) {
    char text[kDateTimeTextBytes];
    if (packs.date.state == PackState::Valid) {
        const RecordingDate& date = packs.date.value;
        // The range spans exactly 100 years, as many as two decimal digits can tell apart.
        PACKS_REQUIRE(date.year >= 1995 && date.year <= 2094);
        // 0xFF stands for no time zone, so the flag and the byte must tell the same.
        PACKS_REQUIRE(date.hasTimeZone == (date.timeZone != 0xFF));
        PACKS_REQUIRE(formatDate(date, text, sizeof text) == kDateTextBytes - 1);
    }
    if (packs.time.state == PackState::Valid) {
        const RecordingTime& time = packs.time.value;
        PACKS_REQUIRE(formatTime(time, text, sizeof text) == kTimeTextBytes - 1);
        if (time.hasFrames) {
            PACKS_REQUIRE(time.frames >= 0 && time.frames <= 29);
        }
    }
    if (packs.date.state == PackState::Valid && packs.time.state == PackState::Valid) {
        PACKS_REQUIRE(formatDateTime(packs.date.value, packs.time.value, text, sizeof text) ==
                      kDateTimeTextBytes - 1);
        RecordingDate date;
        RecordingTime time;
        PACKS_REQUIRE(parseDateTime(text, std::strlen(text), &date, &time));
        // The calendar and clock fields must survive the round trip; the time zone and the frame
        // number are not compared.
        PACKS_REQUIRE(date.year == packs.date.value.year && date.month == packs.date.value.month &&
                      date.day == packs.date.value.day);
        PACKS_REQUIRE(time.hours == packs.time.value.hours &&
                      time.minutes == packs.time.value.minutes &&
                      time.seconds == packs.time.value.seconds);
    }
}

void checkReading(const FramePacks& packs) {
    PACKS_REQUIRE(packs.system == 0 || packs.system == kSystem525 || packs.system == kSystem625);
    PACKS_REQUIRE(packs.subcodeBlocks >= 0 && packs.subcodeBlocks <= 2 * kMaxSequences);
    PACKS_REQUIRE(packs.vauxBlocks >= 0 && packs.vauxBlocks <= 3 * kMaxSequences);
    // A subcode block has 6 pack slots and a VAUX block 15. Ten sequences with 2 and 3 such blocks
    // give 20 * 6 = 120 and 30 * 15 = 450 slots. Date and time may come from both areas, so their
    // limit is the sum, 570; the timecode counts against subcode alone and the remaining packs
    // against VAUX alone.
    const int32_t subcodeSlots = 6 * packs.subcodeBlocks;
    const int32_t vauxSlots = 15 * packs.vauxBlocks;
    checkCounts(packs.timecode, subcodeSlots);
    checkCounts(packs.date, subcodeSlots + vauxSlots);
    checkCounts(packs.time, subcodeSlots + vauxSlots);
    checkCounts(packs.source, vauxSlots);
    checkCounts(packs.sourceControl, vauxSlots);
    checkCounts(packs.camera, vauxSlots);
    checkCounts(packs.shutter, vauxSlots);
    if (packs.timecode.state == PackState::Valid) {
        checkTimecode(packs.timecode.value, packs.system);
    }
    checkDateTime(packs);
    if (packs.source.state == PackState::Valid) {
        const SourceInfo& source = packs.source.value;
        PACKS_REQUIRE(source.system == kSystem525 || source.system == kSystem625);
        PACKS_REQUIRE(source.signalType >= 0 && source.signalType < 32);
        if (packs.system != source.system) {
            // Only a container's own word overrides the source pack.
            PACKS_REQUIRE(packs.system != 0);
        }
    }
    if (packs.sourceControl.state == PackState::Valid) {
        const SourceControl& control = packs.sourceControl.value;
        PACKS_REQUIRE(control.aspect == 0 || control.aspect == 1);
        PACKS_REQUIRE(control.displaySelect >= 0 && control.displaySelect < 8);
        // The aspect follows from bit 1 of the display select: 2 (binary 010) gives 1, while 5
        // (binary 101) gives 0.
        PACKS_REQUIRE(control.aspect == ((control.displaySelect & 0x02) != 0 ? 1 : 0));
    }
    if (packs.camera.state == PackState::Valid) {
        const CameraSettings& camera = packs.camera.value;
        PACKS_REQUIRE(camera.iris >= -1 && camera.iris <= kIrisClosed);
        const double fNumber = irisFNumber(camera.iris);
        // Checked in both directions: a real iris setting must give an f-number in this range, and
        // -1 or a code from kIrisWiderThanF1 up must give one outside it.
        PACKS_REQUIRE((fNumber >= 1.0 && fNumber <= 181.1) ==
                      (camera.iris >= 0 && camera.iris < kIrisWiderThanF1));
        PACKS_REQUIRE(camera.exposureMode >= -1 && camera.exposureMode <= 4);
        PACKS_REQUIRE(camera.gain >= -1 && camera.gain <= 14);
        PACKS_REQUIRE(camera.whiteBalanceMode >= -1 && camera.whiteBalanceMode <= 3);
        PACKS_REQUIRE(camera.whiteBalance >= -1 && camera.whiteBalance <= 6);
        PACKS_REQUIRE(camera.manualFocus == 0 || camera.manualFocus == 1);
        PACKS_REQUIRE(camera.focusDistance >= -1 && camera.focusDistance <= 31000);
    }
    if (packs.shutter.state == PackState::Valid) {
        // -1 is the one value allowed outside the range; 0 and 0x7FFF must not come out as speeds.
        const int32_t speed = packs.shutter.value.speed;
        PACKS_REQUIRE(speed == -1 || (speed >= 1 && speed < 0x7FFF));
    }
}

// Fewer bytes can only hold fewer copies.
void checkPrefix(const FramePacks& whole, const FramePacks& prefix) {
    // Only counts are compared. States and values may differ, since losing copies can turn a
    // majority into a tie or the other way round.
    PACKS_REQUIRE(prefix.timecode.copies <= whole.timecode.copies);
    PACKS_REQUIRE(prefix.date.copies <= whole.date.copies);
    PACKS_REQUIRE(prefix.time.copies <= whole.time.copies);
    PACKS_REQUIRE(prefix.source.copies <= whole.source.copies);
    PACKS_REQUIRE(prefix.sourceControl.copies <= whole.sourceControl.copies);
    PACKS_REQUIRE(prefix.camera.copies <= whole.camera.copies);
    PACKS_REQUIRE(prefix.shutter.copies <= whole.shutter.copies);
    PACKS_REQUIRE(prefix.subcodeBlocks <= whole.subcodeBlocks);
    PACKS_REQUIRE(prefix.vauxBlocks <= whole.vauxBlocks);
}

// A reading of bytes held in a vector of exactly their size, so that the
// sanitizers see any read beyond them.
template <class Read>
FramePacks readExact(const uint8_t* data, size_t size, Read read) {
    const std::vector<uint8_t> copy(data, data + size);
    return read(copy.data(), copy.size());
}

}  // namespace

int packs(const uint8_t* data, size_t size) {
    // A null pointer is taken as an empty input, so the copies in readExact add nothing to it and
    // the header is not looked at.
    if (data == nullptr) {
        size = 0;
    }
    const FramePacks raw = readRawFramePacks(data, size);
    checkReading(raw);
    const FramePacks rawHalf = readExact(data, size / 2, readRawFramePacks);
    checkReading(rawHalf);
    checkPrefix(raw, rawHalf);

    const FramePacks dvf = readDvfFilePacks(data, size);
    checkReading(dvf);
    const FramePacks dvfHalf = readExact(data, size / 2, readDvfFilePacks);
    checkReading(dvfHalf);
    checkPrefix(dvf, dvfHalf);

    Heap heap;
    FrameStore* store = allocFrameStore(heap, nullptr);
    PACKS_REQUIRE(store != nullptr);
    // A DvfFile whole in memory reads as the frame store filled from it.
    const DvSystem named = size >= static_cast<size_t>(kHeaderBytes) ? dvfHeaderSystem(data) : 0;
    // Without a known header the larger 625-line size applies, so the comparison below waits until
    // the input is long enough for either system.
    const size_t complete = named == kSystem525 ? kDvfFileBytes525 : kDvfFileBytes625;
    (void)fillFrameStore(data, size, store, nullptr);
    // The result of the fill is ignored on purpose: a store filled from a short or refused input
    // must still give a reading within the rules.
    const FramePacks stored = readFrameStorePacks(*store);
    checkReading(stored);
    if (size >= complete) {
        PACKS_REQUIRE(stored == dvf);
    }
    // A raw frame reads as the DvfFile made from it.
    if (rawFrameSystem(data, size) != 0) {
        int32_t total = 0;
        // The same store is filled again, so anything left from the first fill that reached the
        // reading would break the equality below.
        PACKS_REQUIRE(fillFrameStoreFromRaw(data, size, store, &total) == StatusOk);
        PACKS_REQUIRE(readFrameStorePacks(*store) == raw);
    }
    freeFrameStore(heap, store);
    return 0;
}

}  // namespace zeb::fuzz
