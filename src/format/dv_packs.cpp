#include "format/dv_packs.h"

#include "format/calendar.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "format/dif_layout.h"

namespace zeb {

namespace {

constexpr int32_t kPackBytes = 5;
constexpr int32_t kBlockIdBytes = 3;

// Where the blocks sit in a sequence counted from its first subcode block
// (block 1 of a raw sequence, block 0 of a DvfFile sequence).
constexpr int32_t kFirstSubcodePlace = difPlaceOfBlock(SectionSubcode, 0);
constexpr int32_t kSubcodeBlocks = 2;
constexpr int32_t kFirstVauxBlock = difPlaceOfBlock(SectionVaux, 0) - kFirstSubcodePlace;
constexpr int32_t kVauxBlocks = 3;

// A subcode block holds six SSYBs of 8 bytes after its ID: 2 ID bytes, a
// reserved byte and a pack. A VAUX block holds 15 packs after its ID.
constexpr int32_t kSsybsPerBlock = 6;
constexpr int32_t kSsybBytes = 8;
constexpr int32_t kSsybPackOffset = 3;
constexpr int32_t kPacksPerVauxBlock = 15;

// Bit 1 of byte 2 of the source-control pack: the display-select values with
// this bit set are all taken as a 16:9 picture.
constexpr uint8_t kWideDisplayBit = 0x02;

// Copies that one frame can hold of one pack type: every SSYB and every VAUX
// slot of 12 sequences.
constexpr int32_t kMaxCopies =
    kMaxSequences * (kSubcodeBlocks * kSsybsPerBlock + kVauxBlocks * kPacksPerVauxBlock);

constexpr uint8_t kNoInformation = 0xFF;
constexpr int32_t kSequences525 = 10;
constexpr int32_t kSequences625 = 12;

// Where each sequence's auxiliary blocks start in the input and how many
// bytes remain from there.
struct FrameView {
    const uint8_t* start[kMaxSequences] = {};
    size_t available[kMaxSequences] = {};
    int32_t sequences = 0;
    DvSystem system = 0;
};

int32_t sequencesOf(DvSystem system) {
    return system == kSystem525 ? kSequences525 : kSequences625;
}

// True when the block at `offset` of the sequence has its 3 ID bytes within
// reach and they name its place: `section`, sequence `q`, block `number`
// within the section.
bool blockInPlace(const uint8_t* base, size_t available, size_t offset, DifSection section,
                  int32_t number, int32_t q) {
    if (base == nullptr || offset + kBlockIdBytes > available) {
        return false;
    }
    return difIdNames(base + offset, {section, number}, q);
}

// Calls visit(pack) for every pack slot of the subcode and/or VAUX blocks
// found in place whose 5 bytes lie within the input.
template <class Visit>
void forEachSlot(const FrameView& view, bool subcode, bool vaux, Visit&& visit) {
    for (int32_t q = 0; q < view.sequences; ++q) {
        const uint8_t* base = view.start[q];
        const size_t available = view.available[q];
        for (int32_t b = 0; subcode && b < kSubcodeBlocks; ++b) {
            const size_t block = static_cast<size_t>(b) * kDifBlockBytes;
            if (!blockInPlace(base, available, block, SectionSubcode, b, q)) {
                continue;
            }
            for (int32_t k = 0; k < kSsybsPerBlock; ++k) {
                const size_t at =
                    block + kBlockIdBytes + static_cast<size_t>(k) * kSsybBytes + kSsybPackOffset;
                if (at + kPackBytes > available) {
                    break;
                }
                visit(base + at);
            }
        }
        for (int32_t b = 0; vaux && b < kVauxBlocks; ++b) {
            const size_t block = static_cast<size_t>(kFirstVauxBlock + b) * kDifBlockBytes;
            if (!blockInPlace(base, available, block, SectionVaux, b, q)) {
                continue;
            }
            for (int32_t k = 0; k < kPacksPerVauxBlock; ++k) {
                const size_t at = block + kBlockIdBytes + static_cast<size_t>(k) * kPackBytes;
                if (at + kPackBytes > available) {
                    break;
                }
                visit(base + at);
            }
        }
    }
}

int32_t countBlocks(const FrameView& view, int32_t first, int32_t count, DifSection section) {
    int32_t found = 0;
    for (int32_t q = 0; q < view.sequences; ++q) {
        for (int32_t b = first; b < first + count; ++b) {
            if (blockInPlace(view.start[q], view.available[q],
                             static_cast<size_t>(b) * kDifBlockBytes, section, b - first, q)) {
                ++found;
            }
        }
    }
    return found;
}

// ---------------------------------------------------------------------------
// Pack kinds. Each reduces a copy's data bytes to a key of the bits that
// carry its value (PC1 in the low byte), so that copies agree exactly when
// their keys are equal, and decodes a key, refusing values out of range.

uint32_t keyOf(const uint8_t* pack, uint8_t m1, uint8_t m2, uint8_t m3, uint8_t m4) {
    return static_cast<uint32_t>(pack[1] & m1) | (static_cast<uint32_t>(pack[2] & m2) << 8) |
           (static_cast<uint32_t>(pack[3] & m3) << 16) |
           (static_cast<uint32_t>(pack[4] & m4) << 24);
}

uint8_t keyByte(uint32_t key, int32_t n) {
    return static_cast<uint8_t>(key >> (8 * n));
}

// Two BCD digits: tens from the bits of `tensMask` above bit 3, units from
// bits 3-0. -1 when a digit is above 9.
int32_t bcd(uint8_t byte, uint8_t tensMask) {
    const int32_t tens = (byte & tensMask) >> 4;
    const int32_t units = byte & 0x0F;
    if (tens > 9 || units > 9) {
        return -1;
    }
    return tens * 10 + units;
}

int32_t highestFrame(DvSystem system) {
    return system == kSystem625 ? 24 : 29;
}

// Drop-frame counting leaves out labels 00 and 01 of every minute whose
// number is not a multiple of ten.
bool droppedLabel(int32_t minutes, int32_t seconds, int32_t frames) {
    return seconds == 0 && frames < 2 && minutes % 10 != 0;
}

bool validClock(int32_t hours, int32_t minutes, int32_t seconds) {
    return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 &&
           seconds <= 59;
}

struct TimecodeKind {
    using Value = Timecode;
    static constexpr uint8_t kHeader = kTimecodePack;
    static constexpr bool kSubcode = true;
    static constexpr bool kVaux = false;
    // PC1: colour frame bit 7, drop-frame bit 6 (525 only), frames 5-0;
    // seconds and minutes bits 6-0; hours bits 5-0.
    static uint32_t key(const uint8_t* pack, DvSystem system) {
        return keyOf(pack, system == kSystem525 ? 0xFF : 0xBF, 0x7F, 0x7F, 0x3F);
    }
    static bool decode(uint32_t key, DvSystem system, Timecode* out) {
        const uint8_t pc1 = keyByte(key, 0);
        Timecode tc;
        tc.frames = bcd(pc1, 0x30);
        tc.seconds = bcd(keyByte(key, 1), 0x70);
        tc.minutes = bcd(keyByte(key, 2), 0x70);
        tc.hours = bcd(keyByte(key, 3), 0x30);
        tc.colourFrame = (pc1 & 0x80) != 0;
        tc.dropFrame = (pc1 & 0x40) != 0;
        if (tc.frames < 0 || tc.frames > highestFrame(system) ||
            !validClock(tc.hours, tc.minutes, tc.seconds) ||
            (tc.dropFrame && droppedLabel(tc.minutes, tc.seconds, tc.frames))) {
            return false;
        }
        *out = tc;
        return true;
    }
};

struct DateKind {
    using Value = RecordingDate;
    static constexpr uint8_t kHeader = kRecordingDatePack;
    static constexpr bool kSubcode = true;
    static constexpr bool kVaux = true;
    // PC1 the time zone byte whole; day bits 5-0; month bits 4-0 (the day of
    // week above is left out); year whole.
    static uint32_t key(const uint8_t* pack, DvSystem) {
        return keyOf(pack, 0xFF, 0x3F, 0x1F, 0xFF);
    }
    static bool decode(uint32_t key, DvSystem, RecordingDate* out) {
        RecordingDate date;
        const uint8_t zone = keyByte(key, 0);
        date.hasTimeZone = zone != kNoInformation;
        date.timeZone = zone;
        date.day = bcd(keyByte(key, 1), 0x30);
        date.month = bcd(keyByte(key, 2), 0x10);
        const int32_t year = bcd(keyByte(key, 3), 0xF0);
        if (year < 0 || date.month < 1 || date.month > 12 || date.day < 1) {
            return false;
        }
        date.year = year < kYearPivot ? 2000 + year : 1900 + year;
        if (date.day > daysInMonth(date.year, date.month)) {
            return false;
        }
        *out = date;
        return true;
    }
};

struct TimeKind {
    using Value = RecordingTime;
    static constexpr uint8_t kHeader = kRecordingTimePack;
    static constexpr bool kSubcode = true;
    static constexpr bool kVaux = true;
    // PC1 0xFF when the frame number is not recorded, else frames in bits
    // 5-0; the clock as in the timecode.
    static uint32_t key(const uint8_t* pack, DvSystem) {
        return keyOf(pack, pack[1] == kNoInformation ? 0xFF : 0x3F, 0x7F, 0x7F, 0x3F);
    }
    static bool decode(uint32_t key, DvSystem system, RecordingTime* out) {
        RecordingTime time;
        const uint8_t pc1 = keyByte(key, 0);
        time.hasFrames = pc1 != kNoInformation;
        if (time.hasFrames) {
            time.frames = bcd(pc1, 0x30);
            if (time.frames < 0 || time.frames > highestFrame(system)) {
                return false;
            }
        }
        time.seconds = bcd(keyByte(key, 1), 0x70);
        time.minutes = bcd(keyByte(key, 2), 0x70);
        time.hours = bcd(keyByte(key, 3), 0x30);
        if (!validClock(time.hours, time.minutes, time.seconds)) {
            return false;
        }
        *out = time;
        return true;
    }
};

struct SourceKind {
    using Value = SourceInfo;
    static constexpr uint8_t kHeader = kSourcePack;
    static constexpr bool kSubcode = false;
    static constexpr bool kVaux = true;
    // PC3: bit 5 set for 50 fields (625 lines), STYPE in bits 4-0.
    static uint32_t key(const uint8_t* pack, DvSystem) { return keyOf(pack, 0, 0, 0x3F, 0); }
    static bool decode(uint32_t key, DvSystem, SourceInfo* out) {
        const uint8_t pc3 = keyByte(key, 2);
        out->system = (pc3 & 0x20) != 0 ? kSystem625 : kSystem525;
        out->signalType = pc3 & 0x1F;
        return true;
    }
};

struct SourceControlKind {
    using Value = SourceControl;
    static constexpr uint8_t kHeader = kSourceControlPack;
    static constexpr bool kSubcode = false;
    static constexpr bool kVaux = true;
    // PC2 bits 2-0: the display select, which holds the 16:9 bit.
    static uint32_t key(const uint8_t* pack, DvSystem) { return keyOf(pack, 0, 0x07, 0, 0); }
    static bool decode(uint32_t key, DvSystem, SourceControl* out) {
        const uint8_t pack[kPackBytes] = {kSourceControlPack, 0, keyByte(key, 1), 0, 0};
        out->displaySelect = pack[2];
        out->aspect = sourceControlIsWide(pack) ? 1 : 0;
        return true;
    }
};

// A field of a camera pack: its raw value when below `limit`, -1 for the
// "no information" code `none`, else (a reserved code) false.
bool cameraField(int32_t raw, int32_t limit, int32_t none, int32_t* out) {
    if (raw == none) {
        *out = -1;
        return true;
    }
    if (raw >= limit) {
        return false;
    }
    *out = raw;
    return true;
}

struct CameraKind {
    using Value = CameraSettings;
    static constexpr uint8_t kHeader = kCameraPack;
    static constexpr bool kSubcode = false;
    static constexpr bool kVaux = true;
    // PC1 bits 5-0 the iris; PC2 the exposure mode (bits 7-4) and the AGC
    // (3-0); PC3 the white balance mode (7-5) and light (4-0); PC4 the focus
    // mode (bit 7) and position (6-0: bits 6-2 times 10 to the power of
    // bits 1-0, in centimetres).
    static uint32_t key(const uint8_t* pack, DvSystem) {
        return keyOf(pack, 0x3F, 0xFF, 0xFF, 0xFF);
    }
    static bool decode(uint32_t key, DvSystem, CameraSettings* out) {
        CameraSettings camera;
        const uint8_t pc1 = keyByte(key, 0);
        const uint8_t pc2 = keyByte(key, 1);
        const uint8_t pc3 = keyByte(key, 2);
        const uint8_t pc4 = keyByte(key, 3);
        if (!cameraField(pc1, 0x3F, 0x3F, &camera.iris) ||
            !cameraField(pc2 >> 4, 5, 0x0F, &camera.exposureMode) ||
            !cameraField(pc2 & 0x0F, 0x0F, 0x0F, &camera.gain) ||
            !cameraField(pc3 >> 5, 4, 7, &camera.whiteBalanceMode) ||
            !cameraField(pc3 & 0x1F, 7, 0x1F, &camera.whiteBalance)) {
            return false;
        }
        camera.manualFocus = (pc4 & 0x80) != 0 ? 1 : 0;
        const int32_t position = pc4 & 0x7F;
        if (position != 0x7F) {
            constexpr int32_t kPowers[4] = {1, 10, 100, 1000};
            camera.focusDistance = (position >> 2) * kPowers[position & 0x03];
        }
        *out = camera;
        return true;
    }
};

struct LensKind {
    using Value = CameraLens;
    static constexpr uint8_t kHeader = kLensPack;
    static constexpr bool kSubcode = false;
    static constexpr bool kVaux = true;
    // PC1 the vertical panning (direction bit 5, speed 4-0; bits 7-6 are
    // reserved); PC2 the stabiliser (bit 7), the horizontal panning
    // (direction bit 6, speed 5-0); PC3 the focal length; PC4 the electronic
    // zoom (bits 6-0; bit 7, its enable flag, is left out: the value says
    // what was used).
    static uint32_t key(const uint8_t* pack, DvSystem) {
        return keyOf(pack, 0x3F, 0xFF, 0xFF, 0x7F);
    }
    static bool decode(uint32_t key, DvSystem, CameraLens* out) {
        CameraLens lens;
        const uint8_t pc1 = keyByte(key, 0);
        const uint8_t pc2 = keyByte(key, 1);
        const uint8_t pc3 = keyByte(key, 2);
        const uint8_t pc4 = keyByte(key, 3);
        if ((pc1 & 0x1F) != 0x1F) {
            lens.verticalPanning = pc1 & 0x1F;
            lens.panningUp = (pc1 & 0x20) != 0;
        }
        lens.stabiliser = (pc2 & 0x80) == 0;
        if ((pc2 & 0x3F) != 0x3F) {
            lens.horizontalPanning = pc2 & 0x3F;
            lens.panningLeft = (pc2 & 0x40) != 0;
        }
        if (pc3 != kNoInformation) {
            lens.focalLength = (pc3 >> 1) * ((pc3 & 1) != 0 ? 10 : 1);
        }
        if (pc4 != 0x7F) {
            const int32_t whole = pc4 >> 4;
            const int32_t tenths = pc4 & 0x0F;
            if (tenths > 9) {
                return false;
            }
            lens.electronicZoom = whole * 10 + tenths;
        }
        *out = lens;
        return true;
    }
};

struct ShutterKind {
    using Value = ShutterSpeed;
    static constexpr uint8_t kHeader = kShutterPack;
    static constexpr bool kSubcode = false;
    static constexpr bool kVaux = true;
    // PC3 the low 8 bits and PC4 bits 6-0 the high 7 bits of the speed;
    // 0x7FFF when not recorded (PC1 and PC2 hold the speeds of the upper and
    // lower lines of cameras that set them apart).
    static uint32_t key(const uint8_t* pack, DvSystem) { return keyOf(pack, 0, 0, 0xFF, 0x7F); }
    static bool decode(uint32_t key, DvSystem, ShutterSpeed* out) {
        const int32_t speed = keyByte(key, 2) | (keyByte(key, 3) << 8);
        if (speed == 0) {
            return false;
        }
        out->speed = speed == 0x7FFF ? -1 : speed;
        return true;
    }
};

// Every copy of the kind's pack decoded; the valid ones vote.
template <class Kind>
PackReading<typename Kind::Value> readKind(const FrameView& view) {
    PackReading<typename Kind::Value> reading;
    uint32_t keys[kMaxCopies];
    forEachSlot(view, Kind::kSubcode, Kind::kVaux, [&](const uint8_t* pack) {
        if (pack[0] != Kind::kHeader) {
            return;
        }
        ++reading.copies;
        const uint32_t key = Kind::key(pack, view.system);
        typename Kind::Value value;
        if (reading.valid < kMaxCopies && Kind::decode(key, view.system, &value)) {
            keys[reading.valid++] = key;
        }
    });
    if (reading.copies == 0) {
        return reading;
    }
    std::sort(keys, keys + reading.valid);
    int32_t best = 0;
    int32_t bestAt = 0;
    bool tie = false;
    for (int32_t i = 0; i < reading.valid;) {
        int32_t j = i + 1;
        while (j < reading.valid && keys[j] == keys[i]) {
            ++j;
        }
        if (j - i > best) {
            best = j - i;
            bestAt = i;
            tie = false;
        } else if (j - i == best) {
            tie = true;
        }
        i = j;
    }
    reading.agreeing = best;
    if (best == 0 || tie) {
        reading.state = PackState::Invalid;
        return reading;
    }
    reading.state = PackState::Valid;
    (void)Kind::decode(keys[bestAt], view.system, &reading.value);
    return reading;
}

FramePacks readView(FrameView& view) {
    FramePacks packs;
    packs.source = readKind<SourceKind>(view);
    if (view.system == 0 && packs.source.state == PackState::Valid) {
        view.system = packs.source.value.system;
    }
    packs.system = view.system;
    packs.subcodeBlocks = countBlocks(view, 0, kSubcodeBlocks, SectionSubcode);
    packs.vauxBlocks = countBlocks(view, kFirstVauxBlock, kVauxBlocks, SectionVaux);
    packs.timecode = readKind<TimecodeKind>(view);
    packs.date = readKind<DateKind>(view);
    packs.time = readKind<TimeKind>(view);
    packs.sourceControl = readKind<SourceControlKind>(view);
    packs.camera = readKind<CameraKind>(view);
    packs.lens = readKind<LensKind>(view);
    packs.shutter = readKind<ShutterKind>(view);
    return packs;
}

// Sequences of a DvfFile laid out one after another from `body`.
void layOutDvfSequences(const uint8_t* body, size_t available, FrameView* view) {
    for (int32_t q = 0; q < view->sequences; ++q) {
        const size_t offset = static_cast<size_t>(q) * kSequenceBytes;
        if (offset >= available) {
            break;
        }
        view->start[q] = body + offset;
        view->available[q] = available - offset;
    }
}

// Writes two decimal digits of 0 <= value <= 99.
char* twoDigits(char* out, int32_t value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

bool fitsTwoDigits(int32_t value) {
    return value >= 0 && value <= 99;
}

// An empty string where there is room for one; 0 characters.
size_t refuse(char* out, size_t capacity) {
    if (out != nullptr && capacity > 0) {
        out[0] = '\0';
    }
    return 0;
}

// `count` decimal digits at `text`; -1 when any is not a digit.
int32_t digits(const char* text, int32_t count) {
    int32_t value = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

bool findVauxPack(const uint8_t* vauxBlock, uint8_t packHeader, uint8_t* pack) {
    if (vauxBlock == nullptr) {
        return false;
    }
    for (int32_t k = 0; k < kPacksPerVauxBlock; ++k) {
        const uint8_t* candidate = vauxBlock + kBlockIdBytes + kPackBytes * k;
        if (candidate[0] == packHeader) {
            if (pack != nullptr) {
                std::memcpy(pack, candidate, kPackBytes);
            }
            return true;
        }
    }
    return false;
}

bool sourceControlIsWide(const uint8_t* pack) {
    return pack != nullptr && (pack[2] & kWideDisplayBit) != 0;
}

bool sourceControlEvenFieldFirst(const uint8_t* pack) {
    constexpr uint8_t kFirstFieldBit = 0x40;
    return pack != nullptr && (pack[3] & kFirstFieldBit) == 0;
}

FramePacks readRawFramePacks(const uint8_t* bytes, size_t size) {
    return readRawFramePacksAs(bytes, size, 0);
}

FramePacks readRawFramePacksAs(const uint8_t* bytes, size_t size, DvSystem system) {
    FrameView view;
    if (bytes == nullptr) {
        size = 0;
    }
    view.sequences = kSequences625;
    if (system == kSystem525 || system == kSystem625) {
        view.system = system;
        view.sequences = sequencesOf(system);
    } else if (size >= 4 && difIdNames(bytes, {SectionHeader, 0}, 0)) {
        // A header block at the start gives the system by its DSF bit (bit
        // 7 of byte 3) and so the number of sequences of the frame.
        view.system = (bytes[3] & 0x80) != 0 ? kSystem625 : kSystem525;
        view.sequences = sequencesOf(view.system);
    }
    for (int32_t q = 0; q < view.sequences; ++q) {
        // The first subcode block follows the header block.
        const size_t offset = static_cast<size_t>(q) * kRawSequenceBytes + kDifBlockBytes;
        if (offset >= size) {
            break;
        }
        view.start[q] = bytes + offset;
        view.available[q] = size - offset;
    }
    return readView(view);
}

FramePacks readDvfFilePacks(const uint8_t* bytes, size_t size) {
    FrameView view;
    if (bytes == nullptr || size < static_cast<size_t>(kHeaderBytes)) {
        return readView(view);
    }
    view.system = dvfHeaderSystem(bytes);
    view.sequences = sequencesOf(view.system);
    layOutDvfSequences(bytes + kHeaderBytes, size - kHeaderBytes, &view);
    return readView(view);
}

FramePacks readFrameStorePacks(const FrameStore& store) {
    FrameView view;
    view.system = dvfHeaderSystem(store.header);
    view.sequences = sequencesOf(view.system);
    for (int32_t q = 0; q < view.sequences; ++q) {
        view.start[q] = store.sequences[q];
        view.available[q] = store.sequences[q] != nullptr ? kSequenceBytes : 0;
    }
    return readView(view);
}

bool lensRecordsAnything(const CameraLens& lens) {
    return lens.focalLength >= 0 || lens.electronicZoom >= 0 || lens.stabiliser ||
           lens.horizontalPanning >= 0 || lens.verticalPanning >= 0;
}

double irisFNumber(int32_t iris) {
    if (iris < 0 || iris >= kIrisWiderThanF1) {
        return 0.0;
    }
    return std::exp2(static_cast<double>(iris) / 8.0);
}

size_t formatTimecode(const Timecode& timecode, char* out, size_t capacity) {
    if (out == nullptr || capacity < kTimecodeTextBytes || !fitsTwoDigits(timecode.hours) ||
        !fitsTwoDigits(timecode.minutes) || !fitsTwoDigits(timecode.seconds) ||
        !fitsTwoDigits(timecode.frames)) {
        return refuse(out, capacity);
    }
    char* at = twoDigits(out, timecode.hours);
    *at++ = ':';
    at = twoDigits(at, timecode.minutes);
    *at++ = ':';
    at = twoDigits(at, timecode.seconds);
    *at++ = timecode.dropFrame ? ';' : ':';
    at = twoDigits(at, timecode.frames);
    *at = '\0';
    return kTimecodeTextBytes - 1;
}

size_t formatDate(const RecordingDate& date, char* out, size_t capacity) {
    if (out == nullptr || capacity < kDateTextBytes || date.year < 0 || date.year > 9999 ||
        !fitsTwoDigits(date.month) || !fitsTwoDigits(date.day)) {
        return refuse(out, capacity);
    }
    char* at = twoDigits(out, date.year / 100);
    at = twoDigits(at, date.year % 100);
    *at++ = '-';
    at = twoDigits(at, date.month);
    *at++ = '-';
    at = twoDigits(at, date.day);
    *at = '\0';
    return kDateTextBytes - 1;
}

size_t formatTime(const RecordingTime& time, char* out, size_t capacity) {
    if (out == nullptr || capacity < kTimeTextBytes || !fitsTwoDigits(time.hours) ||
        !fitsTwoDigits(time.minutes) || !fitsTwoDigits(time.seconds)) {
        return refuse(out, capacity);
    }
    char* at = twoDigits(out, time.hours);
    *at++ = ':';
    at = twoDigits(at, time.minutes);
    *at++ = ':';
    at = twoDigits(at, time.seconds);
    *at = '\0';
    return kTimeTextBytes - 1;
}

size_t formatDateTime(const RecordingDate& date, const RecordingTime& time, char* out,
                      size_t capacity) {
    if (out == nullptr || capacity < kDateTimeTextBytes || formatDate(date, out, capacity) == 0 ||
        formatTime(time, out + kDateTextBytes, capacity - kDateTextBytes) == 0) {
        return refuse(out, capacity);
    }
    out[kDateTextBytes - 1] = ' ';
    return kDateTimeTextBytes - 1;
}

bool parseTimecode(const char* text, size_t length, Timecode* out) {
    if (text == nullptr || length != kTimecodeTextBytes - 1 || text[2] != ':' || text[5] != ':' ||
        (text[8] != ':' && text[8] != ';')) {
        return false;
    }
    Timecode tc;
    tc.hours = digits(text, 2);
    tc.minutes = digits(text + 3, 2);
    tc.seconds = digits(text + 6, 2);
    tc.frames = digits(text + 9, 2);
    tc.dropFrame = text[8] == ';';
    if (!validClock(tc.hours, tc.minutes, tc.seconds) || tc.frames < 0 || tc.frames > 29 ||
        (tc.dropFrame && droppedLabel(tc.minutes, tc.seconds, tc.frames))) {
        return false;
    }
    if (out != nullptr) {
        *out = tc;
    }
    return true;
}

bool parseDateTime(const char* text, size_t length, RecordingDate* date, RecordingTime* time) {
    if (text == nullptr || length != kDateTimeTextBytes - 1 || text[4] != '-' || text[7] != '-' ||
        (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') {
        return false;
    }
    RecordingDate d;
    d.year = digits(text, 4);
    d.month = digits(text + 5, 2);
    d.day = digits(text + 8, 2);
    RecordingTime t;
    t.hours = digits(text + 11, 2);
    t.minutes = digits(text + 14, 2);
    t.seconds = digits(text + 17, 2);
    if (d.year < 1900 + kYearPivot || d.year > 1999 + kYearPivot || d.day < 1 ||
        d.day > daysInMonth(d.year, d.month) || !validClock(t.hours, t.minutes, t.seconds)) {
        return false;
    }
    if (date != nullptr) {
        *date = d;
    }
    if (time != nullptr) {
        *time = t;
    }
    return true;
}

namespace {

constexpr int32_t kDropFramesPerTenMinutes = 17982;  // 10 x 1800 labels less 9 x 2
constexpr int32_t kDropFramesPerMinute = 1798;       // a minute that skips two labels

int32_t labelsPerSecond(DvSystem system) {
    if (system == kSystem625) {
        return 25;
    }
    return system == kSystem525 ? 30 : 0;
}

}  // namespace

int32_t framesPerDay(DvSystem system, bool dropFrame) {
    const int32_t perSecond = labelsPerSecond(system);
    if (perSecond == 0 || (dropFrame && system != kSystem525)) {
        return 0;
    }
    return dropFrame ? 144 * kDropFramesPerTenMinutes : 24 * 3600 * perSecond;
}

int32_t timecodeToFrames(const Timecode& timecode, DvSystem system) {
    const int32_t perSecond = labelsPerSecond(system);
    if (perSecond == 0 || (timecode.dropFrame && system != kSystem525) ||
        !validClock(timecode.hours, timecode.minutes, timecode.seconds) || timecode.frames < 0 ||
        timecode.frames >= perSecond ||
        (timecode.dropFrame && droppedLabel(timecode.minutes, timecode.seconds, timecode.frames))) {
        return -1;
    }
    const int32_t totalMinutes = timecode.hours * 60 + timecode.minutes;
    int32_t count = (totalMinutes * 60 + timecode.seconds) * perSecond + timecode.frames;
    if (timecode.dropFrame) {
        count -= 2 * (totalMinutes - totalMinutes / 10);
    }
    return count;
}

bool framesToTimecode(int32_t count, DvSystem system, bool dropFrame, Timecode* out) {
    const int32_t perDay = framesPerDay(system, dropFrame);
    if (perDay == 0 || count < 0 || count >= perDay || out == nullptr) {
        return false;
    }
    const int32_t perSecond = labelsPerSecond(system);
    int32_t label = count;
    if (dropFrame) {
        // Put back the labels skipped before this frame: 18 per whole ten
        // minutes, 2 per whole minute after the first of the current ten.
        const int32_t tens = count / kDropFramesPerTenMinutes;
        const int32_t rest = count % kDropFramesPerTenMinutes;
        label += 18 * tens;
        if (rest >= 2) {
            label += 2 * ((rest - 2) / kDropFramesPerMinute);
        }
    }
    Timecode tc;
    tc.frames = label % perSecond;
    const int32_t totalSeconds = label / perSecond;
    tc.seconds = totalSeconds % 60;
    tc.minutes = (totalSeconds / 60) % 60;
    tc.hours = totalSeconds / 3600;
    tc.dropFrame = dropFrame;
    *out = tc;
    return true;
}

}  // namespace zeb
