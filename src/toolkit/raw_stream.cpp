/*
 * Splits a raw DV byte stream into frames, judges the structure of each, and builds or inspects
 * the DvfFile form of a single frame. classifyRawFrame is the centre: scanRawStream calls it on a
 * sliding buffer and advances by the byte count it reports, and wrapFrame goes by its verdict.
 * readRawFrame goes back to the stream for a frame listed earlier, so the record must come from a
 * scan of the same stream. Block numbers are one lower in a DvfFile, because its sequences have no
 * header block. The functions keep no state between calls.
 */
#include "toolkit/raw_stream.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include "base/file_io.h"
#include "format/containers.h"

namespace zeb {

namespace {

constexpr int32_t kBlockBytes = kDifBlockBytes;

// The low five bits are ignored: 0x1F gives 0 (header) and 0x9F gives 4 (video). Damaged data can
// also give 5 to 7, which match no DifSection.
uint8_t sectionOf(const uint8_t* block) {
    return static_cast<uint8_t>(block[0] >> 5);
}
uint8_t sequenceNumberOf(const uint8_t* block) {
    return static_cast<uint8_t>(block[1] >> 4);
}
bool is625(const uint8_t* headerBlock) {
    return (headerBlock[3] & 0x80) != 0;
}

// The section a block index of a raw DIF sequence must hold.
DifSection expectedSection(int32_t block) {
    if (block == 0) {
        return SectionHeader;
    }
    if (block <= 2) {
        return SectionSubcode;
    }
    if (block <= 5) {
        return SectionVaux;
    }
    // Groups of 16 start at block 6: blocks 6 and 22 leave remainder 0 and are audio, 7 to 21 are
    // video. The last block, 149, gives 143 % 16 = 15, so video.
    return (block - 6) % 16 == 0 ? SectionAudio : SectionVideo;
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
    // The search starts one block in, so the result is never 0 and the caller moves forward. A
    // tail smaller than a block is not tested: with a limit of 200 only offset 80 is looked at,
    // and without a match there the result is 200.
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
            // The data ends inside this block. The 0 only says that no new frame was seen; the
            // caller recognises a short frame by comparing byte counts.
            if (at + kBlockBytes > available) {
                return 0;
            }
            const uint8_t* block = data + at;
            // A header numbered 0 in a later sequence counts as the next frame, not as a
            // misnumbered header. It is looked for only at sequence boundaries, so the offset
            // returned is a multiple of kRawSequenceBytes and cannot be mistaken for the 0 that
            // means none.
            if (b == 0 && q > 0 && isFrameStart(block)) {
                return at;
            }
            // Only the first fault is kept, but the loop must go on, since a later sequence may
            // still show that the frame is cut short.
            if (!damage->empty()) {
                continue;
            }
            const uint8_t section = sectionOf(block);
            const DifSection expected = expectedSection(b);
            // The section is tested first, so the sequence number and line system are read only
            // from a block that is a header.
            if (section != expected) {
                *damage = "DIF sequence " + std::to_string(q) + ", block " + std::to_string(b) +
                          ": " + sectionName(section) + " block where a " + sectionName(expected) +
                          " block belongs";
            } else if (b == 0 && sequenceNumberOf(block) != q) {
                *damage = "DIF sequence " + std::to_string(q) + " has a header block numbered " +
                          std::to_string(sequenceNumberOf(block));
            } else if (b == 0 && is625(block) != (system == kSystem625)) {
                *damage = "DIF sequence " + std::to_string(q) + " names another line system";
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
    return sectionOf(block) == SectionHeader && sequenceNumberOf(block) == 0;
}

// The first test that fails decides the condition: a whole first block, a frame start, no new
// frame inside, the full length, then the block layout. A frame that is cut by a new one is
// therefore Damaged even if the stream ends soon after, and a short frame drops any block fault
// found.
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
    // A frame with block faults but no cut still takes its full length, so the scan resumes where
    // the next frame is due.
    frame->bytes = static_cast<int64_t>(frameBytes);
    if (!damage.empty()) {
        frame->condition = RawFrameCondition::Damaged;
        frame->reason = damage;
        return;
    }
    frame->condition = RawFrameCondition::Complete;
}

ConvStatus scanRawStream(const char* path, std::vector<RawFrame>* frames, int64_t limit,
                         const RawFrameVisitor& visit) {
    if (frames == nullptr) {
        return StatusNoBuffer;
    }
    frames->clear();
    ConvStatus status = StatusOk;
    FileHandle file = openFile(path, 0, &status);
    if (file == nullptr) {
        return status;
    }
    // The buffer always holds the next frame's worth of the stream (or the
    // rest of it); what a frame takes is moved out before the next refill.
    std::vector<uint8_t> buffer(kRawFrameBytes625);
    size_t held = 0;
    bool atEnd = false;
    int64_t offset = 0;
    for (;;) {
        // Tops up the buffer behind the bytes kept from the last round. After a 525-line frame,
        // 144000 - 120000 = 24000 bytes are left and up to 120000 more are read.
        if (!atEnd && held < buffer.size()) {
            uint32_t count = static_cast<uint32_t>(buffer.size() - held);
            const ConvStatus read = readFile(file, buffer.data() + held, &count);
            held += count;
            // Any status but StatusOk ends the reading, yet the bytes counted so far are still
            // classified. The stream's error flag, tested after the loop, separates a read error
            // from a plain end.
            if (read != StatusOk) {
                atEnd = true;
            }
        }
        if (held == 0) {
            break;
        }
        RawFrame frame;
        frame.offset = offset;
        classifyRawFrame(buffer.data(), held, &frame);
        const size_t taken = static_cast<size_t>(frame.bytes);
        // The visitor must run before the frame is moved into the list and the buffer is shifted.
        // The bytes are overwritten afterwards, so a visitor that needs them later has to copy
        // them.
        if (visit) {
            visit(frame, buffer.data());
        }
        frames->push_back(std::move(frame));
        if (limit > 0 && static_cast<int64_t>(frames->size()) >= limit) {
            break;
        }
        // The two ranges overlap when less is taken than remains, for instance 80 bytes of 144000,
        // so this has to be memmove.
        std::memmove(buffer.data(), buffer.data() + taken, held - taken);
        held -= taken;
        offset += static_cast<int64_t>(taken);
    }
    // Must be asked before the file is closed. After a read error the frames already listed stay
    // in the list.
    const bool failed = std::ferror(file) != 0;
    (void)closeFile(file);  // a reader's close decides nothing
    return failed ? StatusShortRead : StatusOk;
}

ConvStatus readRawFrame(const char* path, const RawFrame& frame, std::vector<uint8_t>* bytes) {
    if (bytes == nullptr) {
        return StatusNoBuffer;
    }
    bytes->clear();
    // The upper bound limits the allocation below and keeps the size within the 32-bit count.
    if (frame.offset < 0 || frame.bytes <= 0 || frame.bytes > kRawFrameBytes625) {
        return StatusInvalid;
    }
    ConvStatus status = StatusOk;
    FileHandle file = openFile(path, 0, &status);
    if (file == nullptr) {
        return status;
    }
    bytes->resize(static_cast<size_t>(frame.bytes));
    uint32_t count = static_cast<uint32_t>(frame.bytes);
    if (fseeko(file, static_cast<off_t>(frame.offset), SEEK_SET) != 0) {
        status = StatusShortRead;
    } else {
        status = readFile(file, bytes->data(), &count);
    }
    (void)closeFile(file);  // a reader's close decides nothing
    // The vector was sized before the read, so it is emptied lest unread bytes pass for a frame.
    if (status != StatusOk) {
        bytes->clear();
    }
    return status;
}

ConvStatus wrapFrame(const uint8_t* frame, size_t bytes, std::vector<uint8_t>* dvf) {
    if (frame == nullptr || dvf == nullptr) {
        return StatusNoBuffer;
    }
    // The output is emptied and refilled before the frame is copied, so `frame` must not point
    // into `dvf`. On a failure from here on it stays empty.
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
    // The zero fill supplies the header bytes that the copies below skip: 3, 11 and 12 to 31. A
    // 625-line result has 32 + 12 * 149 * 80 = 143072 bytes.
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
    // Only whole sequences count, so two and a half give 2, and bytes beyond the system's full
    // number are ignored.
    const int32_t present = static_cast<int32_t>(
        std::min(bodyBytes / kSequenceBytes, static_cast<size_t>(tagSequences)));
    info->system = system;
    info->sequences = present;
    // The system is already set in `info` at this point, although the call fails.
    if (present == 0) {
        return StatusShortRead;
    }
    const uint8_t* sequence0 = dvf + kHeaderBytes;
    // VAUX blocks 3 to 5 of a raw sequence are 2 to 4 here.
    for (int32_t block = 2; block <= 4; ++block) {
        if (findVauxPack(sequence0 + block * kBlockBytes, kSourceControlPack, nullptr)) {
            info->sourceControlFound = true;
        }
    }
    // The converter reads at most a 625-line file's worth and tests the
    // aspect only when it got a complete file of either size; ask its own
    // header parser about a store that holds sequence 0.
    const size_t total = std::min(bytes, static_cast<size_t>(kDvfFileBytes625));
    // For any other size the aspect stays 0 and the call can still succeed. The cap above makes a
    // longer file count as a 625-line one.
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
        // Group 0 has its audio at block 5 and its video at 6 to 20; group 8 ends at 6 + 128 + 14
        // = 148, the last stored block.
        for (int32_t g = 0; g < 9; ++g) {
            for (int32_t v = 0; v < 15; ++v) {
                // Video block v of group g; STA is the high nibble of byte 3.
                const uint8_t* block = sequence + (6 + 16 * g + v) * kBlockBytes;
                ++info->videoBlocks;
                if ((block[3] >> 4) != 0) {
                    ++info->errorBlocks;
                }
            }
        }
    }
    return StatusOk;
}

}  // namespace zeb
