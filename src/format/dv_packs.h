// The auxiliary packs of a 25 Mbit/s DV frame: the timecode of the subcode
// blocks, the recording date and time of the VAUX and subcode blocks, the
// VAUX source and source-control packs and the camcorder's camera and
// shutter packs; their text forms, the parsing of the same texts, and the
// frame counts of timecodes.
//
// A pack is a header byte (its type) and four data bytes PC1..PC4, values in
// BCD. A frame writes each pack many times; every copy found is decoded, the
// valid ones vote, and the largest group of equal values gives the reading.
// Bits that carry no part of a value (flags, reserved bits, often 1) are left
// out of both the decoding and the vote.
//
// Everything here works on memory the caller gives, allocates nothing and
// keeps no state; every read is checked against the size given, so a frame
// cut short yields what its bytes hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/containers.h"
#include "format/geometry.h"

namespace zeb {

constexpr uint8_t kTimecodePack = 0x13;       // subcode
constexpr uint8_t kSourcePack = 0x60;         // VAUX
constexpr uint8_t kRecordingDatePack = 0x62;  // VAUX and subcode
constexpr uint8_t kRecordingTimePack = 0x63;  // VAUX and subcode
constexpr uint8_t kSourceControlPack = 0x61;  // VAUX
constexpr uint8_t kCameraPack = 0x70;         // VAUX, consumer camera 1
constexpr uint8_t kLensPack = 0x71;           // VAUX, consumer camera 2
constexpr uint8_t kShutterPack = 0x7F;        // VAUX, camera shutter

enum class PackState : uint8_t {
    Absent,   // no copy of the pack in the frame
    Invalid,  // copies, but none valid, or two groups of equal size disagree
    Valid,    // `value` holds what the largest group of valid copies says
};

template <class T>
struct PackReading {
    PackState state = PackState::Absent;
    int32_t copies = 0;    // copies of the pack type found
    int32_t valid = 0;     // of those, the ones whose values are in range
    int32_t agreeing = 0;  // size of the largest group of equal valid copies
    T value{};             // meaningful only when state is Valid
    bool operator==(const PackReading&) const = default;
};

struct Timecode {
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    int32_t frames = 0;
    bool dropFrame = false;    // 525 lines only
    bool colourFrame = false;  // the colour frame flag
    bool operator==(const Timecode&) const = default;
};

// A recording date pack holds the year's last two digits: those below 95
// are read as 20xx, the others as 19xx, so the packs carry 1995-2094 (DV
// came out in 1995; footage of the 2020s must not read as the 1920s).
constexpr int32_t kYearPivot = 95;

struct RecordingDate {
    int32_t year = 0;  // four digits: two-digit years below kYearPivot are 20xx, others 19xx
    int32_t month = 0;
    int32_t day = 0;
    bool hasTimeZone = false;
    uint8_t timeZone = 0xFF;  // PC1 as recorded when hasTimeZone
    bool operator==(const RecordingDate&) const = default;
};

struct RecordingTime {
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    bool hasFrames = false;
    int32_t frames = 0;  // meaningful when hasFrames
    bool operator==(const RecordingTime&) const = default;
};

struct SourceInfo {
    DvSystem system = 0;     // 525 or 625, from the 50/60 bit
    int32_t signalType = 0;  // STYPE, 0 for 25 Mbit/s SD
    bool operator==(const SourceInfo&) const = default;
};

struct SourceControl {
    AspectFlag aspect = 0;      // 1 for 16:9 (sourceControlIsWide)
    int32_t displaySelect = 0;  // DISP, bits 2-0 of PC2
    bool operator==(const SourceControl&) const = default;
};

// What a camcorder wrote of its exposure, white balance and focus (the
// consumer camera 1 pack). -1 in a field: the camera recorded no value
// there (the pack's "no information" code).
struct CameraSettings {
    // 0-60: F-number 2^(iris/8) (irisFNumber); 61 wider than F1.0; 62 the
    // iris closed.
    int32_t iris = -1;
    // 0 full automatic, 1 gain priority, 2 shutter priority, 3 iris
    // priority, 4 manual.
    int32_t exposureMode = -1;
    int32_t gain = -1;  // the AGC step, 0-14 (the camera's own scale)
    // 0 automatic, 1 hold, 2 one push, 3 preset.
    int32_t whiteBalanceMode = -1;
    // The light it was set for: 0 candle, 1 incandescent lamp, 2 fluorescent
    // lamp of low colour temperature, 3 of high colour temperature, 4
    // sunlight, 5 cloudy weather, 6 other.
    int32_t whiteBalance = -1;
    int32_t manualFocus = 0;     // 1 when focused by hand (the FCM bit)
    int32_t focusDistance = -1;  // the focus position in centimetres
    bool operator==(const CameraSettings&) const = default;
};

constexpr int32_t kIrisWiderThanF1 = 61;
constexpr int32_t kIrisClosed = 62;

// The F-number of an iris code 0-60; 0 for the other codes.
double irisFNumber(int32_t iris);

// What a camcorder wrote of its lens and of its movement (the consumer
// camera 2 pack). -1 in a field: the camera recorded no value there.
struct CameraLens {
    // The focal length in millimetres as on 35 mm film: PC3 bits 7-1 times
    // ten to the power of bit 0.
    int32_t focalLength = -1;
    // The electronic zoom in tenths (10: 1.0 times, none): whole times in
    // PC4 bits 6-4, tenths in bits 3-0.
    int32_t electronicZoom = -1;
    // The image stabiliser (PC2 bit 7 clear) was on. A camera that records
    // nothing else in the pack writes the bit set too, so "off" is news only
    // beside some other field.
    bool stabiliser = false;
    // Panning speed on the camera's own scale, horizontal 0-62 (PC2 bits
    // 5-0), vertical 0-30 (PC1 bits 4-0); the direction bits (PC2 bit 6, PC1
    // bit 5) set when the camera moved against the scan, that is to the left
    // or upwards.
    int32_t horizontalPanning = -1;
    bool panningLeft = false;
    int32_t verticalPanning = -1;
    bool panningUp = false;
    bool operator==(const CameraLens&) const = default;
};

// True when the lens pack records any value (a stabiliser that is on
// counts; one that is off does not, see CameraLens).
bool lensRecordsAnything(const CameraLens& lens);

// The exposure time of the camera shutter pack, as 1/speed seconds.
struct ShutterSpeed {
    int32_t speed = 0;  // 1-32766; -1 when the camera recorded none
    bool operator==(const ShutterSpeed&) const = default;
};

struct FramePacks {
    // The line system: the header block's DSF bit of a raw frame or the tag
    // of a DvfFile, else what the source pack says, else 0. It sets the
    // highest frame number (29 or 24) and whether PC1 bit 6 of a timecode
    // means drop-frame (525 only).
    DvSystem system = 0;
    int32_t subcodeBlocks = 0;  // subcode DIF blocks found where they belong
    int32_t vauxBlocks = 0;     // VAUX DIF blocks found where they belong
    PackReading<Timecode> timecode;
    PackReading<RecordingDate> date;
    PackReading<RecordingTime> time;
    PackReading<SourceInfo> source;
    PackReading<SourceControl> sourceControl;
    PackReading<CameraSettings> camera;
    PackReading<CameraLens> lens;
    PackReading<ShutterSpeed> shutter;
    bool operator==(const FramePacks&) const = default;
};

// Searches the 15 packs of a VAUX DIF block (80 bytes) for the first whose
// header byte equals `packHeader`; copies its 5 bytes to `pack` when given.
bool findVauxPack(const uint8_t* vauxBlock, uint8_t packHeader, uint8_t* pack);

// True when a source-control pack (its 5 bytes, header byte first) marks a
// 16:9 display: every display-select value with bit 1 of byte 2 set.
bool sourceControlIsWide(const uint8_t* pack);

// True when a source-control pack (its 5 bytes, header byte first) says
// the frame's even lines hold its first field in time: the FS flag, bit 6
// of byte 3, clear. DV records the odd lines' field first (the flag set);
// ffmpeg's encoder clears it for pictures marked top field first.
bool sourceControlEvenFieldFirst(const uint8_t* pack);

// The packs of one raw DV frame: `bytes` starts at the header DIF block of
// sequence 0. Blocks 1-2 of each sequence are read as subcode and blocks 3-5
// as VAUX when their IDs say so (section type, sequence number, block
// number). Only the sequences of one frame are read (10 or 12 by the DSF
// bit; 12 when the first block is no header block), and only those bytes
// that `size` covers.
FramePacks readRawFramePacks(const uint8_t* bytes, size_t size);

// The same for a frame whose line system is known otherwise (a stream reader
// that found it from all the frame's header blocks): `system` decides the
// sequences read and how the packs are decoded, whatever the first block
// holds (the zeros where a lost header block was would read as 525 lines).
// 0 reads the system from the first block as above.
FramePacks readRawFramePacksAs(const uint8_t* bytes, size_t size, DvSystem system);

// The same for the bytes of a DvfFile: its 32-byte header, then each
// sequence without its header block, so subcode in blocks 0-1 and VAUX in
// blocks 2-4 of each 11920 bytes.
FramePacks readDvfFilePacks(const uint8_t* bytes, size_t size);

// The same for a DvfFile held in a FrameStore (a sequence not allocated is
// skipped).
FramePacks readFrameStorePacks(const FrameStore& store);

// Text forms, NUL-terminated. Each returns the characters written without
// the NUL, or 0 (and an empty string where capacity allows) when the
// capacity is too small or a field does not fit its digits.
constexpr size_t kTimecodeTextBytes = 12;  // "HH:MM:SS:FF", ';' before FF for drop-frame
constexpr size_t kDateTextBytes = 11;      // "YYYY-MM-DD"
constexpr size_t kTimeTextBytes = 9;       // "HH:MM:SS"
constexpr size_t kDateTimeTextBytes = 20;  // "YYYY-MM-DD HH:MM:SS"
size_t formatTimecode(const Timecode& timecode, char* out, size_t capacity);
size_t formatDate(const RecordingDate& date, char* out, size_t capacity);
size_t formatTime(const RecordingTime& time, char* out, size_t capacity);
size_t formatDateTime(const RecordingDate& date, const RecordingTime& time, char* out,
                      size_t capacity);

// Parses exactly "HH:MM:SS:FF" (or "HH:MM:SS;FF", drop-frame) of `length`
// characters: hours 0-23, minutes and seconds 0-59, frames 0-29, and no
// drop-frame label that drop-frame counting skips. `out` is written only on
// success.
bool parseTimecode(const char* text, size_t length, Timecode* out);

// Parses exactly "YYYY-MM-DD HH:MM:SS" ('T' also accepted between the two):
// a year that a recording date pack can carry (1995-2094), a day that its
// month has, a time of day. The outputs are written only on success.
bool parseDateTime(const char* text, size_t length, RecordingDate* date, RecordingTime* time);

// The number of frames from 00:00:00:00 to `timecode`. 625 lines: 25 per
// second. 525 lines: 30 labels per second; with the drop-frame flag, labels
// 00 and 01 of every minute not divisible by ten are skipped, so the count
// follows 30000/1001 frames per second. -1 when a field is out of range for
// the system, the label is one that drop-frame skips, or drop-frame is asked
// of 625 lines.
int32_t timecodeToFrames(const Timecode& timecode, DvSystem system);

// The frames in a day of timecode labels: 2160000 (625), 2592000 (525),
// 2589408 (525 drop-frame); 0 for drop-frame in 625 or an unknown system.
int32_t framesPerDay(DvSystem system, bool dropFrame);

// The label of frame `count` (0 <= count < framesPerDay), the inverse of
// timecodeToFrames; false, `out` untouched, otherwise.
bool framesToTimecode(int32_t count, DvSystem system, bool dropFrame, Timecode* out);

}  // namespace zeb
