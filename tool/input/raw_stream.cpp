#include "input/raw_stream.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/file_io.h"
#include "format/containers.h"
#include "format/dv_packs.h"
#include "format/frame_check.h"

namespace zeb {

namespace {

constexpr int32_t kBlockBytes = kDifBlockBytes;

uint8_t sectionOf(const uint8_t* block) {
    return static_cast<uint8_t>(block[0] >> 5);
}
uint8_t sequenceNumberOf(const uint8_t* block) {
    return static_cast<uint8_t>(block[1] >> 4);
}
bool is625(const uint8_t* headerBlock) {
    return (headerBlock[3] & 0x80) != 0;
}

const char* sectionName(uint8_t section) {
    switch (section) {
        case SectionHeader:
            return "header";
        case SectionSubcode:
            return "subcode";
        case SectionVaux:
            return "VAUX";
        case SectionAudio:
            return "audio";
        case SectionVideo:
            return "video";
        default:
            return "unknown";
    }
}

// The first frame start after `data`, in 80-byte steps, within `limit`
// bytes; `limit` itself when there is none.
size_t nextFrameStart(const uint8_t* data, size_t limit) {
    for (size_t at = kBlockBytes; at + kBlockBytes <= limit; at += kBlockBytes) {
        if (isFrameStart(data + at)) {
            return at;
        }
    }
    return limit;
}

// Checks the DIF block IDs of the sequences of a frame whose first header
// block has been recognised. Returns the offset at which a new frame starts
// inside this one (a frame cut short), or 0. The first structural fault is
// put into `damage`.
size_t checkSequences(const uint8_t* data, size_t available, DvSystem system, std::string* damage) {
    const int32_t sequences = system == kSystem625 ? 12 : 10;
    for (int32_t q = 0; q < sequences; ++q) {
        const size_t sequenceStart = static_cast<size_t>(q) * kRawSequenceBytes;
        for (int32_t b = 0; b < kRawSequenceBlocks; ++b) {
            const size_t at = sequenceStart + static_cast<size_t>(b) * kBlockBytes;
            if (at + kBlockBytes > available) {
                return 0;
            }
            const uint8_t* block = data + at;
            if (b == 0 && q > 0 && isFrameStart(block)) {
                return at;
            }
            if (!damage->empty()) {
                continue;
            }
            const uint8_t section = sectionOf(block);
            const DifSection expected = difBlockAt(b).section;
            if (section != expected) {
                *damage = "DIF sequence " + std::to_string(q) + ", block " + std::to_string(b) +
                          ": " + sectionName(section) + " block where a " + sectionName(expected) +
                          " block belongs";
            } else if (b == 0 && sequenceNumberOf(block) != q) {
                *damage = "DIF sequence " + std::to_string(q) + " has a header block numbered " +
                          std::to_string(sequenceNumberOf(block));
            } else if (b == 0 && is625(block) != (system == kSystem625)) {
                *damage = "DIF sequence " + std::to_string(q) + " names another line system";
            } else if (b == 0 && block[2] != 0) {
                // A sequence has one header block, number 0: any other
                // number is a damaged ID, as the frame check and the
                // converter's recognition of raw frames take it.
                *damage = "DIF sequence " + std::to_string(q) +
                          " has a header block of block number " + std::to_string(block[2]);
            }
        }
    }
    return 0;
}

}  // namespace

int32_t rawFrameBytes(DvSystem system) {
    if (system == kSystem525) {
        return kRawFrameBytes525;
    }
    if (system == kSystem625) {
        return kRawFrameBytes625;
    }
    return 0;
}

bool isFrameStart(const uint8_t* block) {
    // Section type 0 (header) and sequence 0, in one test of the two bytes
    // read at once: looksLikeRawDv asks this at every byte.
    static_assert(SectionHeader == 0);
    uint8_t id[2];
    std::memcpy(id, block, sizeof id);
    return (sectionOf(id) | sequenceNumberOf(id)) == 0;
}

void classifyRawFrame(const uint8_t* data, size_t available, RawFrame* frame) {
    frame->system = 0;
    frame->reason.clear();
    const size_t window = std::min(available, static_cast<size_t>(kRawFrameBytes625));
    if (window < static_cast<size_t>(kBlockBytes)) {
        frame->condition = RawFrameCondition::Short;
        frame->bytes = static_cast<int64_t>(window);
        frame->reason = "the stream ends after " + std::to_string(window) +
                        " bytes, inside the frame's first DIF block";
        return;
    }
    if (!isFrameStart(data)) {
        frame->condition = RawFrameCondition::Damaged;
        frame->bytes = static_cast<int64_t>(nextFrameStart(data, window));
        frame->reason = "no DIF header block at the start of the frame";
        return;
    }
    frame->system = is625(data) ? kSystem625 : kSystem525;
    const size_t frameBytes = static_cast<size_t>(rawFrameBytes(frame->system));
    std::string damage;
    const size_t cut = checkSequences(data, std::min(window, frameBytes), frame->system, &damage);
    if (cut != 0) {
        frame->condition = RawFrameCondition::Damaged;
        frame->bytes = static_cast<int64_t>(cut);
        frame->reason = "the frame is cut short: a new frame starts after " +
                        std::to_string(cut / kRawSequenceBytes) + " of " +
                        std::to_string(frameBytes / kRawSequenceBytes) + " DIF sequences";
        return;
    }
    if (window < frameBytes) {
        frame->condition = RawFrameCondition::Short;
        frame->bytes = static_cast<int64_t>(window);
        frame->reason = "the stream ends after " + std::to_string(window) + " of the frame's " +
                        std::to_string(frameBytes) + " bytes";
        return;
    }
    frame->bytes = static_cast<int64_t>(frameBytes);
    if (!damage.empty()) {
        frame->condition = RawFrameCondition::Damaged;
        frame->reason = damage;
        return;
    }
    frame->condition = RawFrameCondition::Complete;
}

ConvStatus wrapFrame(const uint8_t* frame, size_t bytes, std::vector<uint8_t>* dvf) {
    if (frame == nullptr || dvf == nullptr) {
        return StatusNoBuffer;
    }
    dvf->clear();
    RawFrame found;
    classifyRawFrame(frame, bytes, &found);
    if (found.condition == RawFrameCondition::Short) {
        return StatusShortRead;
    }
    if (found.condition != RawFrameCondition::Complete) {
        return StatusInvalid;
    }
    const int32_t sequences = found.system == kSystem625 ? 12 : 10;
    dvf->assign(static_cast<size_t>(kHeaderBytes + sequences * kSequenceBytes), 0);
    uint8_t* out = dvf->data();
    std::memcpy(out, "DVF", 3);
    std::memcpy(out + 4, "1.00", 4);
    std::memcpy(out + 8, found.system == kSystem625 ? "SD6" : "SD5", 3);
    out += kHeaderBytes;
    for (int32_t q = 0; q < sequences; ++q) {
        // Everything of the sequence but its header block, which the DvfFile drops.
        const uint8_t* body = frame + static_cast<size_t>(q) * kRawSequenceBytes + kBlockBytes;
        std::memcpy(out, body, kSequenceBytes);
        out += kSequenceBytes;
    }
    return StatusOk;
}

ConvStatus inspectDvfFrame(const uint8_t* dvf, size_t bytes, DvFrameInfo* info) {
    if (dvf == nullptr || info == nullptr) {
        return StatusNoBuffer;
    }
    *info = DvFrameInfo{};
    if (bytes < static_cast<size_t>(kHeaderBytes)) {
        return StatusShortRead;
    }
    uint8_t header[kHeaderBytes];
    std::memcpy(header, dvf, kHeaderBytes);
    DvSystem system = 0;
    if (parseDvfHeader(header, kHeaderBytes, nullptr, &system, nullptr) != StatusOk) {
        return StatusInvalid;
    }
    const int32_t tagSequences = system == kSystem625 ? 12 : 10;
    const size_t bodyBytes = bytes - kHeaderBytes;
    const int32_t present = static_cast<int32_t>(
        std::min(bodyBytes / kSequenceBytes, static_cast<size_t>(tagSequences)));
    info->system = system;
    info->sequences = present;
    if (present == 0) {
        return StatusShortRead;
    }
    const uint8_t* sequence0 = dvf + kHeaderBytes;
    for (int32_t block = 2; block <= 4; ++block) {
        if (findVauxPack(sequence0 + block * kBlockBytes, kSourceControlPack, nullptr)) {
            info->sourceControlFound = true;
        }
    }
    // The converter reads at most a 625-line file's worth and tests the
    // aspect only when it got a complete file of either size; ask its own
    // header parser about a store that holds sequence 0.
    const size_t total = std::min(bytes, static_cast<size_t>(kDvfFileBytes625));
    if (total == static_cast<size_t>(kDvfFileBytes525) ||
        total == static_cast<size_t>(kDvfFileBytes625)) {
        std::vector<uint8_t> firstSequence(sequence0, sequence0 + kSequenceBytes);
        FrameStore store{};
        std::memcpy(store.header, dvf, kHeaderBytes);
        store.sequences[0] = firstSequence.data();
        DvSystem ignored = 0;
        AspectFlag aspect = 0;
        if (parseDvfHeader(store.header, static_cast<int32_t>(total), &store, &ignored, &aspect) ==
            StatusOk) {
            info->aspect = aspect;
        }
    }
    for (int32_t q = 0; q < present; ++q) {
        const uint8_t* sequence = dvf + kHeaderBytes + static_cast<size_t>(q) * kSequenceBytes;
        for (int32_t v = 0; v < kMacroblocksPerSequence; ++v) {
            // A DvfFile sequence has no header block, so every place is one
            // less; STA is the high nibble of byte 3.
            const uint8_t* block = sequence + (difVideoPlace(v) - 1) * kBlockBytes;
            ++info->videoBlocks;
            if ((block[3] >> 4) != 0) {
                ++info->errorBlocks;
            }
        }
    }
    return StatusOk;
}

// --- The assembler ----------------------------------------------------------

namespace {

constexpr int32_t kFramePlaces = kMaxSequences * kRawSequenceBlocks;  // 1800
constexpr int32_t kPlaces525 = kRawFrameBytes525 / kBlockBytes;       // 1500
// The stream is looked at no more than three blocks ahead of the next byte;
// the buffer only saves reads.
constexpr size_t kReadBufferBytes = 64 * 1024;

// True at the places of a sequence that video blocks take.
struct VideoPlaces {
    bool video[kRawSequenceBlocks];
};

constexpr VideoPlaces makeVideoPlaces() {
    VideoPlaces places{};
    for (int32_t b = 0; b < kRawSequenceBlocks; ++b) {
        places.video[b] = difBlockAt(b).section == SectionVideo;
    }
    return places;
}

constexpr VideoPlaces kVideoPlaces = makeVideoPlaces();

int32_t placeIndex(const DifPlace& place) {
    return place.sequence * kRawSequenceBlocks + place.block;
}

DifPlace successorOf(const DifPlace& place) {
    if (place.block + 1 < kRawSequenceBlocks) {
        return {place.sequence, place.block + 1};
    }
    return {place.sequence + 1, 0};
}

}  // namespace

namespace {

// The place within its sequence that each section type (0-7) and block
// number (0-255) of an ID names, -1 for none: the stream is searched for
// block IDs at every byte, and one look-up there takes the place of the
// section's count tests.
struct IdPlaces {
    int16_t place[8 * 256];  // at section * 256 + number
};

constexpr IdPlaces makeIdPlaces() {
    IdPlaces table{};
    for (int32_t section = 0; section < 8; ++section) {
        for (int32_t number = 0; number < 256; ++number) {
            // The block number of a header block carries nothing; a bit
            // error there costs no picture.
            table.place[section * 256 + number] = static_cast<int16_t>(
                section == SectionHeader ? 0 : difPlaceOfBlock(section, number));
        }
    }
    return table;
}

constexpr IdPlaces kIdPlaces = makeIdPlaces();

}  // namespace

bool difPlaceOf(const uint8_t* block, DifPlace* place) {
    // The ID in one read rather than byte by byte: this runs at every byte
    // of a stream searched for blocks, and every address worked out there
    // costs (most in the fuzzing builds, which check each one).
    uint8_t id[4];
    std::memcpy(id, block, sizeof id);
    const int32_t sequence = sequenceNumberOf(id);
    const int32_t index = kIdPlaces.place[sectionOf(id) << 8 | id[2]];
    if (sequence >= kMaxSequences || index < 0) {
        return false;
    }
    *place = {sequence, index};
    return true;
}

bool difPlaceFollows(const DifPlace& place, const DifPlace& next) {
    if (place.block + 1 < kRawSequenceBlocks) {
        return next == DifPlace{place.sequence, place.block + 1};
    }
    return next.block == 0 && (next.sequence == place.sequence + 1 || next.sequence == 0);
}

namespace {

// True when one of the 8 bytes at `at` may start a frame: it has section
// type 0 and the byte after it sequence number 0 (isFrameStart). Tested on
// eight bytes at once: the section and sequence bits of each byte and of the
// byte after it OR-ed into one byte, and a frame start where one is zero.
bool frameStartAmong8(const uint8_t* at) {
    uint64_t bytes = 0;
    uint64_t next = 0;
    std::memcpy(&bytes, at, sizeof bytes);
    std::memcpy(&next, at + 1, sizeof next);
    const uint64_t fields = (bytes & 0xE0E0E0E0E0E0E0E0u) | (next & 0xF0F0F0F0F0F0F0F0u);
    // Some byte of `fields` is zero (whichever the byte order).
    return ((fields - 0x0101010101010101u) & ~fields & 0x8080808080808080u) != 0;
}

}  // namespace

bool looksLikeTruncatedDv(const uint8_t* bytes, size_t n, DvSystem* system) {
    // The header block, two of subcode and three of VAUX.
    constexpr size_t kLeast = 6 * kBlockBytes;
    if (bytes == nullptr || n < kLeast) {
        return false;
    }
    for (size_t t = 0; t + kLeast <= n; ++t) {
        if (!isFrameStart(bytes + t)) {
            continue;
        }
        DifPlace place;
        if (!difPlaceOf(bytes + t, &place)) {
            continue;
        }
        bool inPlace = true;
        for (size_t at = t + kBlockBytes; at + kBlockBytes <= n && inPlace; at += kBlockBytes) {
            DifPlace next;
            inPlace = difPlaceOf(bytes + at, &next) && difPlaceFollows(place, next);
            place = next;
        }
        if (inPlace) {
            if (system != nullptr) {
                *system = is625(bytes + t) ? kSystem625 : kSystem525;
            }
            return true;
        }
    }
    return false;
}

bool looksLikeRawDv(const uint8_t* head, size_t n, DvSystem* system) {
    if (head == nullptr) {
        return false;
    }
    n = std::min(n, kRawDvHeadBytes);
    const size_t sequenceBytes = kRawSequenceBytes;
    DvSystem unchecked = 0;  // a whole sequence 0 was found, its frame's length not seen
    for (size_t t = 0; t + sequenceBytes <= n; ++t) {
        if (t + 8 + sequenceBytes <= n && !frameStartAmong8(head + t)) {
            t += 7;
            continue;
        }
        // The header block of sequence 0 (what difPlaceOf places at {0, 0}),
        // by its two ID fields alone: this runs at every byte.
        if (!isFrameStart(head + t)) {
            continue;
        }
        bool whole = true;
        for (int32_t b = 1; b < kRawSequenceBlocks && whole; ++b) {
            DifPlace next;
            whole = difPlaceOf(head + t + static_cast<size_t>(b) * kBlockBytes, &next) &&
                    next == DifPlace{0, b};
        }
        if (!whole) {
            continue;
        }
        // The block after ten sequences tells whether the frame is as long
        // as its DSF bit says; the first frame whose bytes reach so far
        // decides.
        const size_t tenth = t + static_cast<size_t>(kRawFrameBytes525);
        const DvSystem found = is625(head + t) ? kSystem625 : kSystem525;
        if (tenth + kBlockBytes > n) {
            unchecked = unchecked != 0 ? unchecked : found;
            continue;
        }
        const uint8_t* block = head + tenth;
        const bool header = sectionOf(block) == SectionHeader;
        const int32_t sequence = sequenceNumberOf(block);
        if (found == kSystem625 ? header && sequence == 0 : header && sequence == 10) {
            return false;
        }
        unchecked = found;
        break;
    }
    if (system != nullptr) {
        *system = unchecked;
    }
    return unchecked != 0;
}

StreamRead memoryStreamRead(const uint8_t* bytes, size_t size) {
    auto position = std::make_shared<size_t>(0);
    return [bytes, size, position](uint8_t* into, size_t wanted) -> int64_t {
        const size_t count = std::min(wanted, size - *position);
        if (count > 0) {
            std::memcpy(into, bytes + *position, count);
        }
        *position += count;
        return static_cast<int64_t>(count);
    };
}

RawFrameAssembler::RawFrameAssembler(StreamRead read)
    : read_(std::move(read)), buffer_(kReadBufferBytes), placed_(kFramePlaces, 0) {}

bool RawFrameAssembler::refill(size_t wanted) {
    size_t start = static_cast<size_t>(pos_ - bufferStart_);
    if (start > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start, held_ - start);
        held_ -= start;
        bufferStart_ = pos_;
        start = 0;
    }
    while (!ended_ && held_ < wanted) {
        int64_t got = -1;
        if (read_) {
            errno = 0;
            got = read_(buffer_.data() + held_, buffer_.size() - held_);
        }
        if (got <= 0) {
            if (got < 0) {
                status_ = StatusShortRead;
                readError_ = errno;
            }
            ended_ = true;
            break;
        }
        held_ += static_cast<size_t>(got);
        streamEnd_ += got;
    }
    return held_ >= wanted;
}

bool RawFrameAssembler::runAt(int64_t offset, int32_t length) {
    if (!fill(static_cast<size_t>(offset - pos_) + static_cast<size_t>(length) * kBlockBytes)) {
        return false;
    }
    const uint8_t* block = at(offset);
    DifPlace previous;
    if (!difPlaceOf(block, &previous)) {
        return false;
    }
    for (int32_t k = 1; k < length; ++k) {
        block += kBlockBytes;
        DifPlace next;
        if (!difPlaceOf(block, &next) || !difPlaceFollows(previous, next)) {
            return false;
        }
        previous = next;
    }
    return true;
}

bool RawFrameAssembler::passNoRun() {
    // Where the search below would only step on: three blocks held (it
    // reads no more, and the stream's end is not near), and the frame being
    // assembled not yet a frame's worth of bytes past its last block.
    int64_t last = bufferStart_ + static_cast<int64_t>(held_) - 3 * kBlockBytes;
    if (placedCount_ > 0) {
        last = std::min(last, lastPlacedEnd_ + kRawFrameBytes625);
    }
    // At each such byte a run of three needs a run of two, tested here
    // on the bytes held, without the search's other tests.
    const int64_t from = pos_;
    const uint8_t* block = at(pos_);
    for (; pos_ <= last; ++pos_, ++block) {
        DifPlace first;
        DifPlace second;
        if (difPlaceOf(block, &first) && difPlaceOf(block + kBlockBytes, &second) &&
            difPlaceFollows(first, second)) {
            break;
        }
    }
    return pos_ != from;
}

void RawFrameAssembler::startFrame(int64_t offset, AssembledFrame* into) {
    // The frame is put together in the caller's frame, whose buffer is kept
    // from frame to frame (the assembler holds none): the first block of a
    // frame found as the one before it is handed out waits in
    // pendingBlock_ until the next call.
    if (into != nullptr) {
        into->data.assign(kRawFrameBytes625, 0);
    }
    // memset, not std::fill: that is a byte loop in unoptimised and
    // instrumented builds.
    std::memset(placed_.data(), 0, placed_.size());
    placedCount_ = 0;
    placedLate_ = 0;
    videoPlaced_[0] = 0;
    videoPlaced_[1] = 0;
    frameOffset_ = offset;
    frameSkipped_ = 0;
    frameSkippedBefore_ = offset - lastPlacedEnd_;
    votes525_ = 0;
    votes625_ = 0;
    firstHeaderSystem_ = 0;
    frameAligned_ = true;
}

void RawFrameAssembler::place(const DifPlace& where, int64_t offset, AssembledFrame* out,
                              bool* emitted) {
    const int32_t index = placeIndex(where);
    if (placedCount_ > 0 && (index == 0 || placed_[static_cast<size_t>(index)] != 0)) {
        // A new frame: its header block, or a place of this frame again.
        finish(out, offset, false);
        *emitted = true;
    }
    if (placedCount_ == 0) {
        startFrame(offset, *emitted ? nullptr : out);
    } else if (offset > lastPlacedEnd_) {
        frameSkipped_ += offset - lastPlacedEnd_;
    }
    if (index != placedCount_ ||
        offset != frameOffset_ + static_cast<int64_t>(index) * kBlockBytes) {
        frameAligned_ = false;
    }
    const uint8_t* block = at(offset);
    if (*emitted) {
        std::memcpy(pendingBlock_, block, kBlockBytes);
        pendingIndex_ = index;
    } else {
        std::memcpy(out->data.data() + static_cast<size_t>(index) * kBlockBytes, block,
                    kBlockBytes);
    }
    placed_[static_cast<size_t>(index)] = 1;
    ++placedCount_;
    const bool late = index >= kPlaces525;
    placedLate_ += late ? 1 : 0;
    videoPlaced_[late ? 1 : 0] += kVideoPlaces.video[where.block] ? 1 : 0;
    if (where.block == 0) {
        const bool dsf625 = is625(block);
        ++(dsf625 ? votes625_ : votes525_);
        if (where.sequence == 0) {
            firstHeaderSystem_ = dsf625 ? kSystem625 : kSystem525;
        }
    }
    lastPlacedEnd_ = offset + kBlockBytes;
}

void RawFrameAssembler::finish(AssembledFrame* out, int64_t end, bool streamEnded) {
    DvSystem system = 0;
    const int32_t late = placedLate_;  // blocks of sequences 10 and 11, which only 625 lines have
    if (votes625_ != votes525_) {
        system = votes625_ > votes525_ ? kSystem625 : kSystem525;
    } else if (firstHeaderSystem_ != 0) {
        system = firstHeaderSystem_;
    } else if (late > 0) {
        system = kSystem625;
    } else {
        system = lastSystem_;
    }
    const int32_t sequences = system == kSystem525 ? 10 : 12;
    const int32_t expected = sequences * kRawSequenceBlocks;
    // The counts place() keeps, of the places up to `expected`.
    const bool with625 = system != kSystem525;
    const int32_t found = with625 ? placedCount_ : placedCount_ - late;
    const int32_t videoLost =
        sequences * kMacroblocksPerSequence - (videoPlaced_[0] + (with625 ? videoPlaced_[1] : 0));
    out->offset = frameOffset_;
    out->bytes = end - frameOffset_;
    out->system = system;
    out->data.resize(system != 0 ? static_cast<size_t>(rawFrameBytes(system))
                                 : static_cast<size_t>(kRawFrameBytes625));
    out->blocksExpected = expected;
    out->blocksLost = expected - found;
    out->videoBlocksLost = videoLost;
    out->blocksOutside = system == kSystem525 ? late : 0;
    out->bytesSkipped = frameSkipped_;
    out->bytesSkippedBefore = frameSkippedBefore_;
    out->headerFound = placed_[0] != 0;
    out->reason.clear();
    if (system == 0) {
        out->condition = RawFrameCondition::Damaged;
        out->reason = "no header block tells the frame's line system";
    } else if (out->blocksLost == 0 && out->blocksOutside == 0) {
        out->condition = RawFrameCondition::Complete;
    } else if (streamEnded && frameAligned_ && out->blocksOutside == 0) {
        out->condition = RawFrameCondition::Short;
        out->reason = "the stream ends after " + std::to_string(out->bytes) + " of the frame's " +
                      std::to_string(rawFrameBytes(system)) + " bytes";
    } else {
        out->condition = RawFrameCondition::Damaged;
        out->reason = std::to_string(out->blocksLost) + " of " + std::to_string(expected) +
                      " DIF blocks lost (" + std::to_string(videoLost) +
                      (videoLost == 1 ? " video block)" : " video blocks)");
        const void* lost = std::memchr(placed_.data(), 0, static_cast<size_t>(expected));
        if (lost != nullptr) {
            const int32_t firstLost =
                static_cast<int32_t>(static_cast<const uint8_t*>(lost) - placed_.data());
            out->reason += ", the first in DIF sequence " +
                           std::to_string(firstLost / kRawSequenceBlocks) + ", block " +
                           std::to_string(firstLost % kRawSequenceBlocks);
        }
        if (out->blocksOutside > 0) {
            out->reason += ", " + std::to_string(out->blocksOutside) +
                           " blocks of DIF sequences past the 10 of a 525-line frame";
        }
        if (streamEnded && placed_[static_cast<size_t>(expected - 1)] == 0) {
            out->reason += ", the stream ends inside the frame";
        }
    }
    if (system != 0) {
        // The deck's flags: a frame with any is damaged, whatever was found.
        auto damage = std::make_unique<FrameDamage>();
        checkRawFrame(out->data.data(), out->data.size(), sequences, damage.get());
        out->flaggedBlocks = damage->errorBlocks;
        std::memcpy(out->staCounts, damage->staCounts, sizeof(out->staCounts));
        out->damagedEven = damage->damagedEven;
        out->damagedOdd = damage->damagedOdd;
        out->pattern = damage->pattern;
        if (out->flaggedBlocks > 0) {
            const std::string flagged = flaggedBlocksText(*out);
            out->reason = out->condition == RawFrameCondition::Complete
                              ? flagged
                              : out->reason + "; " + flagged;
            if (out->condition == RawFrameCondition::Complete) {
                out->condition = RawFrameCondition::Damaged;
            }
        }
    }
    if (system != 0) {
        lastSystem_ = system;
    }
    placedCount_ = 0;
}

bool RawFrameAssembler::next(AssembledFrame* out) {
    if (out == nullptr) {
        return false;
    }
    if (pendingIndex_ >= 0) {
        // The block that began this frame as the one before was handed out.
        out->data.assign(kRawFrameBytes625, 0);
        std::memcpy(out->data.data() + static_cast<size_t>(pendingIndex_) * kBlockBytes,
                    pendingBlock_, kBlockBytes);
        pendingIndex_ = -1;
    }
    for (;;) {
        if (!synced_) {
            // Three blocks whose places follow each other, at any byte.
            for (;;) {
                if (placedCount_ > 0 && pos_ - lastPlacedEnd_ > kRawFrameBytes625) {
                    // A frame's worth of bytes without a block: the frame
                    // being assembled has got all it will get.
                    finish(out, lastPlacedEnd_, false);
                    return true;
                }
                if (passNoRun()) {
                    continue;  // the tests above, at the byte it stopped at
                }
                if (runAt(pos_, 3)) {
                    break;
                }
                // Near the end of the stream two blocks do.
                const int64_t left = static_cast<int64_t>(held_) - (pos_ - bufferStart_);
                if (ended_ && left < 3 * kBlockBytes) {
                    if (left >= 2 * kBlockBytes && runAt(pos_, 2)) {
                        break;
                    }
                    if (left < 2 * kBlockBytes) {
                        pos_ = streamEnd_;
                        break;
                    }
                }
                ++pos_;
            }
            synced_ = true;
            DifPlace first;
            if (fill(kBlockBytes) && placeAt(pos_, &first)) {
                expected_ = first;
            }
        }
        if (!fill(kBlockBytes)) {
            if (placedCount_ > 0) {
                finish(out, streamEnd_, true);
                return true;
            }
            skippedAtEnd_ = streamEnd_ - lastPlacedEnd_;
            return false;
        }
        DifPlace where;
        bool accept = placeAt(pos_, &where) &&
                      (where == expected_ || (expected_.block == 0 && where == DifPlace{0, 0}));
        if (!accept && placeAt(pos_, &where)) {
            // Another place than the next: blocks were lost in between, or
            // this is no block; the block after it decides.
            DifPlace next;
            accept = fill(2 * kBlockBytes)
                         ? placeAt(pos_ + kBlockBytes, &next) && difPlaceFollows(where, next)
                         : true;
        }
        if (!accept) {
            synced_ = false;
            ++pos_;
            continue;
        }
        bool emitted = false;
        place(where, pos_, out, &emitted);
        expected_ = successorOf(where);
        pos_ += kBlockBytes;
        if (emitted) {
            return true;
        }
    }
}

std::string flaggedBlocksText(const AssembledFrame& frame) {
    if (frame.flaggedBlocks == 0) {
        return "";
    }
    const int32_t video = frame.system == kSystem525 ? 10 * 135 : 12 * 135;
    std::string text = std::to_string(frame.flaggedBlocks) + " of " + std::to_string(video) +
                       " video DIF blocks flagged by the deck (";
    const struct {
        BlockState state;
        const char* what;
    } classes[] = {{BlockState::FromPrevious, "from the previous frame"},
                   {BlockState::FromNext, "from the next frame"},
                   {BlockState::ConcealedOther, "concealed otherwise"},
                   {BlockState::Unconcealed, "unconcealed"}};
    bool first = true;
    for (const auto& c : classes) {
        const int32_t n = frame.staCounts[static_cast<int32_t>(c.state)];
        if (n > 0) {
            text += (first ? "" : ", ") + std::to_string(n) + " " + c.what;
            first = false;
        }
    }
    text += "), " + std::to_string(frame.damagedEven) + " in even and " +
            std::to_string(frame.damagedOdd) + " in odd DIF sequences";
    const char* pattern = damagePatternName(frame.pattern);
    if (*pattern != 0) {
        text += std::string(": ") + pattern;
    }
    return text;
}

}  // namespace zeb
