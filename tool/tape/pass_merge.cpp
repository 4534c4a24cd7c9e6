#include "tape/pass_merge.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "common/common.h"
#include "format/dif_damage.h"
#include "format/dif_layout.h"
#include "tape/frames.h"
#include "tape/shot_finder.h"

namespace dvstill {

namespace {

constexpr size_t kBlockBytes = zeb::kDifBlockBytes;
constexpr int32_t kVideoPerSequence = zeb::kMacroblocksPerSequence;

int32_t sequencesOf(zeb::DvSystem system) {
    return system == zeb::kSystem625 ? 12 : system == zeb::kSystem525 ? 10 : 0;
}

uint64_t blockHash(const uint8_t* block) {
    // The ten 64-bit words of the 80 bytes, each turned by its own amount
    // and folded, then mixed once: the words go through independent steps,
    // not a chain of multiplies (the hash of every video block of every
    // frame of every pass is taken). Equal hashes are only a hint: blocks
    // are compared byte for byte before one is chosen.
    uint64_t words[10];
    std::memcpy(words, block, sizeof words);
    uint64_t folded = 0;
    for (int k = 0; k < 10; ++k) {
        const int turn = 7 * k;
        folded ^= turn == 0 ? words[k] : (words[k] << turn) | (words[k] >> (64 - turn));
    }
    folded *= 0xFF51AFD7ED558CCDu;
    return folded ^ (folded >> 29);
}

// Blocks of two frames that must read as recorded in both before their
// content decides whether they are one frame; of those, the share that must
// be alike for "the same", in per cent.
constexpr int32_t kComparableBlocks = 32;
constexpr int32_t kSamePercent = 75;
constexpr int32_t kSettlingBlocks = 320;
// A timecode that jumps further, or a recording time that moves on by more,
// is a new recording or a timecode reset, not frames lost.
constexpr int32_t kLargestGap = 250;
constexpr int64_t kSameRecordingSeconds = 12;

const uint8_t* blockAt(const std::vector<uint8_t>& data, int32_t sequence, int32_t place) {
    const size_t at =
        (static_cast<size_t>(sequence) * zeb::kDifBlocksPerSequence + static_cast<size_t>(place)) *
        kBlockBytes;
    return at + kBlockBytes <= data.size() ? data.data() + at : nullptr;
}

// The six DCs of the macroblock a video block carries (9 bits, signed).
void blockDcs(const uint8_t* block, int32_t dcs[zeb::kBlocksPerMacroblock]) {
    static constexpr int32_t kStarts[zeb::kBlocksPerMacroblock] = {4, 18, 32, 46, 60, 70};
    for (int32_t k = 0; k < zeb::kBlocksPerMacroblock; ++k) {
        const uint8_t* at = block + kStarts[k];
        const int32_t raw = (static_cast<int32_t>(at[0]) << 1) | (at[1] >> 7);
        dcs[k] = raw >= 256 ? raw - 512 : raw;
    }
}

int32_t dcDistance(const uint8_t* a, const uint8_t* b) {
    int32_t da[zeb::kBlocksPerMacroblock];
    int32_t db[zeb::kBlocksPerMacroblock];
    blockDcs(a, da);
    blockDcs(b, db);
    int32_t sum = 0;
    for (int32_t k = 0; k < zeb::kBlocksPerMacroblock; ++k) {
        sum += std::abs(da[k] - db[k]);
    }
    return sum;
}

// A block of `kind` at its place in `sequence` that holds nothing: the ID,
// and for a video block STA 0xF (unconcealed) over six DCT blocks of DC 0
// that end at once.
void emptyBlock(zeb::DifBlockKind kind, int32_t sequence, uint8_t* block) {
    std::memset(block, 0xFF, kBlockBytes);
    block[0] = static_cast<uint8_t>((kind.section << 5) | 0x1F);
    block[1] = static_cast<uint8_t>((sequence << 4) | 0x07);
    block[2] = static_cast<uint8_t>(kind.number);
    if (kind.section == zeb::SectionVideo) {
        std::memset(block + 3, 0, kBlockBytes - 3);
        block[3] = 0xF0;
        static constexpr int32_t kStarts[zeb::kBlocksPerMacroblock] = {4, 18, 32, 46, 60, 70};
        for (int32_t start : kStarts) {
            block[start + 1] = 0x06;  // DC 0, mode 0, class 0, then the end of block 0110
        }
    }
}

// A block of `kind` that no copy holds in sequence `sequence`, taken from
// another sequence of a copy (header, subcode and VAUX blocks repeat from
// sequence to sequence) with its ID naming its own place; false where no
// copy holds one.
bool otherSequenceBlock(const std::vector<const PassFrame*>& copies, zeb::DifBlockKind kind,
                        int32_t sequence, uint8_t* target) {
    if (kind.section != zeb::SectionHeader && kind.section != zeb::SectionSubcode &&
        kind.section != zeb::SectionVaux) {
        return false;
    }
    const int32_t place = zeb::difPlaceOfBlock(kind.section, kind.number);
    // The closest kin first: a sequence of the same half of the frame (the
    // subcode's sync blocks differ between the halves) that is, or is not,
    // the first of its half as `sequence` is (the first sequences' subcode
    // carries other packs in 525 lines); then the same half; then any.
    auto kinship = [](int32_t q, int32_t sequence, int32_t sequences) {
        const int32_t half = sequences / 2;
        const bool sameHalf = (q >= half) == (sequence >= half);
        const bool sameRank = (q % half == 0) == (sequence % half == 0);
        return sameHalf ? (sameRank ? 2 : 1) : 0;
    };
    const uint8_t* best = nullptr;
    int32_t bestKinship = -1;
    for (const PassFrame* copy : copies) {
        const int32_t sequences = sequencesOf(copy->frame.system);
        for (int32_t q = 0; q < sequences; ++q) {
            const uint8_t* block = blockAt(copy->frame.data, q, place);
            if (q == sequence || block == nullptr || !zeb::difIdNames(block, kind, q)) {
                continue;
            }
            const int32_t k = kinship(q, sequence, sequences);
            if (k > bestKinship) {
                best = block;
                bestKinship = k;
            }
        }
    }
    if (best == nullptr) {
        return false;
    }
    std::memcpy(target, best, kBlockBytes);
    target[1] = static_cast<uint8_t>((target[1] & 0x0F) | (sequence << 4));
    return true;
}

}  // namespace

void describePassFrame(zeb::AssembledFrame&& frame, int64_t index, PassFrame* out) {
    out->frame = std::move(frame);
    describeHeldFrame(index, out);
}

void describeHeldFrame(int64_t index, PassFrame* out) {
    out->index = index;
    out->repeats = 0;
    const zeb::AssembledFrame& f = out->frame;
    const zeb::FramePacks packs = zeb::readRawFramePacksAs(f.data.data(), f.data.size(), f.system);
    out->timecode.reset();
    out->timecodeCount = -1;
    out->recorded.reset();
    if (packs.timecode.state == zeb::PackState::Valid) {
        out->timecode = packs.timecode.value;
        out->timecodeCount = zeb::timecodeToFrames(packs.timecode.value, f.system);
    }
    if (packs.date.state == zeb::PackState::Valid && packs.time.state == zeb::PackState::Valid) {
        out->recorded = zeb::recordingSeconds(packs.date.value, packs.time.value);
    }
    const int32_t sequences = sequencesOf(f.system);
    out->videoBlocks = sequences * kVideoPerSequence;
    out->state.assign(static_cast<size_t>(out->videoBlocks), 0);
    out->hash.assign(static_cast<size_t>(out->videoBlocks), 0);
    out->damagedVideoBlocks = 0;
    for (int32_t q = 0; q < sequences; ++q) {
        for (int32_t n = 0; n < kVideoPerSequence; ++n) {
            const size_t v = static_cast<size_t>(q * kVideoPerSequence + n);
            const uint8_t* block = blockAt(f.data, q, zeb::difVideoPlace(n));
            const zeb::BlockState state = zeb::videoBlockState(block, q, n);
            out->state[v] = static_cast<uint8_t>(state);
            if (state == zeb::BlockState::Fine) {
                out->hash[v] = blockHash(block);
            } else {
                ++out->damagedVideoBlocks;
            }
        }
    }
    out->whole = sequences > 0 && f.condition == zeb::RawFrameCondition::Complete &&
                 f.blocksLost == 0 && out->damagedVideoBlocks == 0;
}

FrameMatch matchFrames(const PassFrame& a, const PassFrame& b) {
    if (a.frame.system != b.frame.system || a.videoBlocks != b.videoBlocks) {
        return FrameMatch::Different;
    }
    int32_t comparable = 0;
    int32_t alike = 0;
    const auto fine = static_cast<uint8_t>(zeb::BlockState::Fine);
    for (size_t v = 0; v < a.state.size(); ++v) {
        if (a.state[v] == fine && b.state[v] == fine) {
            ++comparable;
            alike += a.hash[v] == b.hash[v] ? 1 : 0;
            // Two frames of a picture with grain part within a few blocks:
            // most pairs the alignment looks at are told apart here.
            if (comparable == kComparableBlocks && alike * 100 < comparable * (kSamePercent / 3)) {
                return FrameMatch::Different;
            }
            // And copies of one frame agree in nearly all: a fifth of a
            // frame's blocks, all but a few alike, settles it.
            if (comparable == kSettlingBlocks && alike + kSettlingBlocks / 32 >= comparable) {
                return FrameMatch::Same;
            }
        }
    }
    if (comparable >= kComparableBlocks) {
        return alike * 100 >= comparable * kSamePercent ? FrameMatch::Same : FrameMatch::Different;
    }
    if (a.recorded && b.recorded && *a.recorded != *b.recorded) {
        return FrameMatch::Different;
    }
    if (a.timecodeCount >= 0 && b.timecodeCount >= 0) {
        return a.timecodeCount == b.timecodeCount ? FrameMatch::Same : FrameMatch::Different;
    }
    return FrameMatch::Unknown;
}

namespace {

// -1, 0 or 1 as `a` comes before, cannot be told from, or comes after `b`
// on the tape by what they record.
int recordedOrder(const PassFrame& a, const PassFrame& b) {
    if (a.recorded && b.recorded && *a.recorded != *b.recorded) {
        return *a.recorded < *b.recorded ? -1 : 1;
    }
    if (a.timecodeCount >= 0 && b.timecodeCount >= 0 && a.timecodeCount != b.timecodeCount) {
        return a.timecodeCount < b.timecodeCount ? -1 : 1;
    }
    return 0;
}

}  // namespace

int32_t MergedFrame::passesHolding() const {
    return static_cast<int32_t>(std::count(roles.begin(), roles.end(), PassRole::Held));
}

PassMerger::PassMerger(std::vector<PassRead> passes, int32_t window)
    : window_(static_cast<size_t>(std::max(window, 2))) {
    for (PassRead& read : passes) {
        Pass pass;
        pass.read = std::move(read);
        passes_.push_back(std::move(pass));
    }
    const size_t n = passes_.size();
    totals_.passFrames.assign(n, 0);
    totals_.repeats.assign(n, 0);
    totals_.missing.assign(n, 0);
    totals_.blocksFrom.assign(n, 0);
    totals_.systemMixed.assign(n, 0);
}

void PassMerger::fill(size_t p) {
    Pass& pass = passes_[p];
    while (!pass.ended && pass.window.size() < window_) {
        // Frames merged already lend their buffers: a frame's 144,000 bytes
        // are not allocated (and faulted in) again for every frame read.
        std::unique_ptr<PassFrame> described;
        if (!spare_.empty()) {
            described = std::move(spare_.back());
            spare_.pop_back();
        } else {
            described = std::make_unique<PassFrame>();
        }
        if (!pass.read(described->frame)) {
            pass.ended = true;
            spare_.push_back(std::move(described));
            break;
        }
        const int64_t index = pass.read_count++;
        ++totals_.passFrames[p];
        describeHeldFrame(index, described.get());
        // One line system per merged stream: the first frame's decides.
        if (previousSystem_ == 0 && described->frame.system != 0) {
            previousSystem_ = described->frame.system;
        }
        if (described->frame.system == 0 || described->frame.system != previousSystem_) {
            ++totals_.systemMixed[p];
            spare_.push_back(std::move(described));
            continue;
        }
        if (pass.last && matchFrames(*pass.last, *described) == FrameMatch::Same) {
            // A capture's repeat of the frame before: kept once, the copy
            // with less damage where the first is still waiting.
            // A repeat of a frame merged already is only counted.
            ++totals_.repeats[p];
            if (!pass.window.empty() && pass.window.back()->index == pass.last->index) {
                PassFrame& kept = *pass.window.back();
                ++kept.repeats;
                if (described->damagedVideoBlocks < kept.damagedVideoBlocks) {
                    described->index = kept.index;
                    described->repeats = kept.repeats;
                    std::swap(pass.window.back(), described);
                    pass.last->state = pass.window.back()->state;
                    pass.last->hash = pass.window.back()->hash;
                }
            }
            spare_.push_back(std::move(described));
            continue;
        }
        if (!pass.last) {
            pass.last = std::make_unique<PassFrame>();
        }
        pass.last->index = described->index;
        pass.last->frame.system = described->frame.system;
        pass.last->timecode = described->timecode;
        pass.last->timecodeCount = described->timecodeCount;
        pass.last->recorded = described->recorded;
        pass.last->state = described->state;
        pass.last->hash = described->hash;
        pass.last->videoBlocks = described->videoBlocks;
        pass.window.push_back(std::move(described));
    }
}

bool PassMerger::heldLater(size_t p, size_t q) const {
    const PassFrame& head = *passes_[p].window.front();
    const auto& window = passes_[q].window;
    for (size_t k = 1; k < window.size(); ++k) {
        if (matchFrames(head, *window[k]) == FrameMatch::Same) {
            return true;
        }
    }
    return false;
}

size_t PassMerger::leadingPass(const std::vector<size_t>& heads) const {
    // A head is first when no other pass holds it further on: that pass has
    // frames of the tape before it.
    std::vector<size_t> first;
    for (size_t p : heads) {
        bool isFirst = true;
        for (size_t q : heads) {
            if (q != p && heldLater(p, q)) {
                isFirst = false;
                break;
            }
        }
        if (isFirst) {
            first.push_back(p);
        }
    }
    // Of several (passes too far apart for their windows to overlap), the
    // one recorded first; passes in their order where nothing tells.
    const std::vector<size_t>& from = first.empty() ? heads : first;
    size_t lead = from.front();
    for (size_t p : from) {
        if (recordedOrder(*passes_[p].window.front(), *passes_[lead].window.front()) < 0) {
            lead = p;
        }
    }
    return lead;
}

void PassMerger::findHolders(size_t lead, MergedFrame& merged, std::vector<size_t>* holders,
                             std::vector<const PassFrame*>* copies) {
    const PassFrame& leader = *passes_[lead].window.front();
    for (size_t p = 0; p < passes_.size(); ++p) {
        Pass& pass = passes_[p];
        bool holds = p == lead;
        if (!holds && !pass.window.empty()) {
            const FrameMatch match = matchFrames(leader, *pass.window.front());
            // A head that cannot be told apart joins where the frame recorded
            // does not put it elsewhere and its pass does not hold the
            // leader's frame further on.
            holds =
                match == FrameMatch::Same ||
                (match == FrameMatch::Unknown && recordedOrder(leader, *pass.window.front()) == 0 &&
                 !heldLater(lead, p) && !heldLater(p, lead));
        }
        if (holds) {
            holders->push_back(p);
            copies->push_back(pass.window.front().get());
            merged.roles[p] = PassRole::Held;
            merged.passIndex[p] = pass.window.front()->index;
            merged.passDamaged[p] = pass.window.front()->damagedVideoBlocks;
        } else if (pass.ended && pass.window.empty()) {
            merged.roles[p] = pass.started ? PassRole::Ended : PassRole::NotStarted;
        } else if (!pass.started) {
            merged.roles[p] = PassRole::NotStarted;
        } else {
            merged.roles[p] = PassRole::Missing;
            ++totals_.missing[p];
        }
    }
}

void PassMerger::countFramesInNoPass(const PassFrame& leader, MergedFrame& merged) {
    // Frames of the tape that no pass holds: the timecode runs on past them
    // within one recording (frames counted as the line system counts them:
    // 25 a second, or 30000/1001 with drop-frame labels).
    if (leader.timecodeCount >= 0 && lastTimecodeCount_ >= 0 &&
        leader.timecode->dropFrame == lastDropFrame_ &&
        (!leader.recorded || !lastRecorded_ ||
         (*leader.recorded >= *lastRecorded_ &&
          *leader.recorded - *lastRecorded_ <= kSameRecordingSeconds)) &&
        leader.timecodeCount > lastTimecodeCount_ + 1 &&
        leader.timecodeCount - lastTimecodeCount_ <= kLargestGap) {
        merged.framesMissingBefore = leader.timecodeCount - lastTimecodeCount_ - 1;
        totals_.framesInNoPass += merged.framesMissingBefore;
    }
    lastTimecodeCount_ = leader.timecodeCount;
    lastDropFrame_ = leader.timecode ? leader.timecode->dropFrame : false;
    lastRecorded_ = leader.recorded;
}

void PassMerger::takeFrame(const std::vector<size_t>& holders, MergedFrame& merged) {
    // The blocks were credited by position among the copies; put them to
    // passes.
    std::vector<int32_t> credit(passes_.size(), 0);
    std::vector<int32_t> overruled(passes_.size(), 0);
    for (size_t c = 0; c < holders.size(); ++c) {
        credit[holders[c]] = merged.blocksFrom[c];
        overruled[holders[c]] = merged.passOverruled[c];
    }
    merged.blocksFrom = credit;
    merged.passOverruled = overruled;
    for (size_t p : holders) {
        Pass& pass = passes_[p];
        merged.repeatsDropped[p] = pass.window.front()->repeats;
        pass.started = true;
        totals_.blocksFrom[p] += merged.blocksFrom[p];
    }
    previous_ = merged.data;
    for (size_t p : holders) {
        spare_.push_back(std::move(passes_[p].window.front()));
        passes_[p].window.pop_front();
    }
    ++emitted_;
    ++totals_.frames;
    totals_.framesInOnePass += passes_.size() > 1 && holders.size() == 1 ? 1 : 0;
    totals_.videoBlocks += merged.videoBlocks;
    totals_.repaired += merged.repaired;
    totals_.stillDamaged += static_cast<int64_t>(merged.stillDamaged.size());
    totals_.otherBlocksLost += merged.otherBlocksLost;
}

bool PassMerger::next(MergedFrame* out) {
    const size_t n = passes_.size();
    std::vector<size_t> heads;
    for (size_t p = 0; p < n; ++p) {
        fill(p);
        if (!passes_[p].window.empty()) {
            heads.push_back(p);
        }
    }
    if (heads.empty()) {
        return false;
    }
    const size_t lead = leadingPass(heads);
    const PassFrame& leader = *passes_[lead].window.front();
    MergedFrame& merged = *out;
    std::vector<uint8_t> buffer = std::move(merged.data);
    merged = MergedFrame{};
    merged.data = std::move(buffer);
    merged.index = emitted_;
    merged.roles.assign(n, PassRole::Missing);
    merged.passIndex.assign(n, -1);
    merged.blocksFrom.assign(n, 0);
    merged.passDamaged.assign(n, 0);
    merged.repeatsDropped.assign(n, 0);
    std::vector<size_t> holders;
    std::vector<const PassFrame*> copies;
    findHolders(lead, merged, &holders, &copies);
    merged.timecode = leader.timecode;
    merged.recorded = leader.recorded;
    countFramesInNoPass(leader, merged);
    // The next frame of each pass holding this one, for the fit of copies
    // that differ.
    std::vector<const PassFrame*> after;
    for (size_t p : holders) {
        const auto& window = passes_[p].window;
        after.push_back(window.size() > 1 ? window[1].get() : nullptr);
    }
    chooseBlocks(copies, after, &merged);
    takeFrame(holders, merged);
    return true;
}

size_t PassMerger::chooseAmong(const std::vector<const uint8_t*>& found,
                               const std::vector<int32_t>& votes,
                               const std::vector<bool>& wholeValue, int32_t sequence,
                               int32_t number, const std::vector<const PassFrame*>& after,
                               MergedFrame* out) {
    // Copies whose own bits are inconsistent (a codeword that is none, more
    // than 64 coefficients, no end of block) are out, unless all are.
    std::vector<size_t> sound;
    for (size_t k = 0; k < found.size(); ++k) {
        if (bits_.consistent(found[k], out->system)) {
            sound.push_back(k);
        }
    }
    if (sound.empty()) {
        for (size_t k = 0; k < found.size(); ++k) {
            sound.push_back(k);
        }
    } else if (sound.size() == 1) {
        ++out->byBits;
        return sound.front();
    }
    int32_t total = 0;
    size_t best = sound.front();
    size_t wholeCount = 0;
    size_t whole = 0;
    for (size_t k : sound) {
        total += votes[k];
        if (votes[k] > votes[best]) {
            best = k;
        }
        if (wholeValue[k]) {
            ++wholeCount;
            whole = k;
        }
    }
    if (total >= 3 && votes[best] * 2 > total) {
        ++out->byMajority;
        return best;
    }
    if (wholeCount == 1) {
        ++out->byWholeFrame;
        return whole;
    }
    // The copy whose DC picture lies nearest the frames before and after at
    // this place: the merged frame before, and the next frame of each pass
    // holding this one where that is read as recorded.
    std::vector<const uint8_t*> around;
    const size_t at = (static_cast<size_t>(sequence) * zeb::kDifBlocksPerSequence +
                       static_cast<size_t>(zeb::difVideoPlace(number))) *
                      kBlockBytes;
    if (previous_.size() == out->data.size()) {
        around.push_back(previous_.data() + at);
    }
    const size_t v = static_cast<size_t>(sequence * kVideoPerSequence + number);
    for (const PassFrame* next : after) {
        if (next != nullptr && next->state.size() > v &&
            next->state[v] == static_cast<uint8_t>(zeb::BlockState::Fine)) {
            around.push_back(next->frame.data.data() + at);
            break;
        }
    }
    ++out->byFit;
    int64_t nearest = -1;
    for (size_t k : sound) {
        int64_t distance = 0;
        for (const uint8_t* other : around) {
            distance += dcDistance(found[k], other);
        }
        if (nearest < 0 || distance < nearest) {
            nearest = distance;
            best = k;
        }
    }
    return best;
}

namespace {

// Whether every pass read the frame whole and alike, byte for byte: the
// common case, where each block's vote would take those bytes anyway.
bool copiesWholeAndAlike(const std::vector<const PassFrame*>& copies, size_t frameBytes) {
    bool allWholeAlike = true;
    for (const PassFrame* copy : copies) {
        allWholeAlike = allWholeAlike && copy->whole && copy->frame.data.size() >= frameBytes &&
                        std::memcmp(copy->frame.data.data(), copies.front()->frame.data.data(),
                                    frameBytes) == 0;
    }
    return allWholeAlike;
}

// Copies by their damage, least first: the order ties go by.
std::vector<size_t> copiesByDamage(const std::vector<const PassFrame*>& copies) {
    std::vector<size_t> order(copies.size());
    for (size_t c = 0; c < order.size(); ++c) {
        order[c] = c;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const PassFrame& x = *copies[a];
        const PassFrame& y = *copies[b];
        return x.damagedVideoBlocks + x.frame.blocksLost <
               y.damagedVideoBlocks + y.frame.blocksLost;
    });
    return order;
}

// The distinct values one block place holds in the copies read as
// recorded, with the copies holding each; kept across places so that the
// vectors' room is reused.
struct BlockValues {
    std::vector<const uint8_t*> found;
    std::vector<uint64_t> foundHash;
    std::vector<size_t> foundCopy;
    std::vector<int32_t> votes;
    std::vector<bool> wholeValue;
    std::vector<size_t> valueOf;  // per copy, its value in found
    bool anyDamaged = false;
};

// Fills `values` for block `b` of sequence `q` (video block `v` where it is
// one), going through the copies in `order`; video blocks are told apart by
// hash first, then byte for byte.
void gatherBlockValues(const std::vector<const PassFrame*>& copies,
                       const std::vector<size_t>& order, int32_t q, int32_t b,
                       zeb::DifBlockKind kind, size_t v, BlockValues& values) {
    const bool video = kind.section == zeb::SectionVideo;
    values.found.clear();
    values.foundHash.clear();
    values.foundCopy.clear();
    values.votes.clear();
    values.anyDamaged = false;
    values.wholeValue.clear();
    values.valueOf.assign(copies.size(), SIZE_MAX);
    for (size_t c : order) {
        const PassFrame& copy = *copies[c];
        const uint8_t* block = blockAt(copy.frame.data, q, b);
        bool usable;
        if (video) {
            usable = copy.state[v] == static_cast<uint8_t>(zeb::BlockState::Fine);
            values.anyDamaged = values.anyDamaged || !usable;
        } else {
            usable = block != nullptr && zeb::difIdNames(block, kind, q);
        }
        if (!usable) {
            continue;
        }
        size_t k = 0;
        const uint64_t hash = video ? copy.hash[v] : 0;
        while (k < values.found.size() && ((video && values.foundHash[k] != hash) ||
                                           std::memcmp(values.found[k], block, kBlockBytes) != 0)) {
            ++k;
        }
        if (k == values.found.size()) {
            values.found.push_back(block);
            values.foundHash.push_back(hash);
            values.foundCopy.push_back(c);
            values.votes.push_back(0);
            values.wholeValue.push_back(false);
        }
        ++values.votes[k];
        values.valueOf[c] = k;
        if (copy.whole) {
            values.wholeValue[k] = true;
        }
    }
}

// A header, subcode or VAUX block that no copy holds as recorded: the same
// block of another sequence of this frame (the frame's own timecode and
// packs), else of the frame before (`previous`, null when there is none),
// else an empty block with the header's line system.
void fillLostOtherBlock(const std::vector<const PassFrame*>& copies, zeb::DifBlockKind kind,
                        int32_t q, zeb::DvSystem system, const uint8_t* previous, size_t at,
                        uint8_t* target) {
    if (otherSequenceBlock(copies, kind, q, target)) {
        return;
    }
    if (previous != nullptr) {
        std::memcpy(target, previous + at, kBlockBytes);
        return;
    }
    emptyBlock(kind, q, target);
    if (kind.section == zeb::SectionHeader) {
        // DSF, the line system, as every header block tells it.
        target[3] = system == zeb::kSystem625 ? 0xFF : 0x7F;
    }
}

// A video block that no copy holds as recorded: a deck's concealment where
// a pass holds one, else the block of the frame before (`previous`, null
// when there is none) marked as a deck marks it, else what the deck left,
// else an empty block.
void fillLostVideoBlock(const std::vector<const PassFrame*>& copies,
                        const std::vector<size_t>& order, int32_t q, int32_t b,
                        zeb::DifBlockKind kind, size_t v, const uint8_t* previous, size_t at,
                        uint8_t* target, MergedFrame* out) {
    const bool havePrevious = previous != nullptr;
    const uint8_t* pick = nullptr;
    size_t pickCopy = 0;
    for (int pass = 0; pass < 2 && pick == nullptr; ++pass) {
        for (size_t c : order) {
            const auto state = static_cast<zeb::BlockState>(copies[c]->state[v]);
            const bool wanted =
                pass == 0 ? !zeb::blockUnusable(state) : state == zeb::BlockState::Unconcealed;
            if (wanted && (pass == 0 || !havePrevious)) {
                pick = blockAt(copies[c]->frame.data, q, b);
                pickCopy = c;
                break;
            }
        }
    }
    if (pick != nullptr) {
        std::memcpy(target, pick, kBlockBytes);
        ++out->blocksFrom[pickCopy];
    } else if (havePrevious) {
        std::memcpy(target, previous + at, kBlockBytes);
        target[3] = static_cast<uint8_t>((target[3] & 0x0F) | 0xA0);
    } else {
        emptyBlock(kind, q, target);
    }
}

}  // namespace

void PassMerger::chooseBlocks(const std::vector<const PassFrame*>& copies,
                              const std::vector<const PassFrame*>& after, MergedFrame* out) {
    const zeb::DvSystem system = copies.front()->frame.system;
    const int32_t sequences = sequencesOf(system);
    out->system = system;
    const size_t frameBytes = static_cast<size_t>(zeb::rawFrameBytes(system));
    out->videoBlocks = sequences * kVideoPerSequence;
    out->blocksFrom.assign(copies.size(), 0);
    out->passOverruled.assign(copies.size(), 0);
    if (copiesWholeAndAlike(copies, frameBytes)) {
        out->data.assign(copies.front()->frame.data.begin(),
                         copies.front()->frame.data.begin() + static_cast<ptrdiff_t>(frameBytes));
        out->blocksFrom[0] = out->videoBlocks;
        return;
    }
    out->data.assign(frameBytes, 0);
    const uint8_t* previous = previous_.size() == out->data.size() ? previous_.data() : nullptr;
    const std::vector<size_t> order = copiesByDamage(copies);
    BlockValues values;
    for (int32_t q = 0; q < sequences; ++q) {
        for (int32_t b = 0; b < zeb::kDifBlocksPerSequence; ++b) {
            const zeb::DifBlockKind kind = zeb::difBlockAt(b);
            const size_t at =
                (static_cast<size_t>(q) * zeb::kDifBlocksPerSequence + static_cast<size_t>(b)) *
                kBlockBytes;
            uint8_t* target = out->data.data() + at;
            const bool video = kind.section == zeb::SectionVideo;
            const size_t v = static_cast<size_t>(q * kVideoPerSequence + kind.number);
            gatherBlockValues(copies, order, q, b, kind, v, values);
            if (!values.found.empty()) {
                size_t best = 0;
                for (size_t k = 0; k < values.found.size(); ++k) {
                    if (values.votes[k] > values.votes[best]) {
                        best = k;
                    }
                }
                if (video && values.found.size() > 1) {
                    best = chooseAmong(values.found, values.votes, values.wholeValue, q,
                                       kind.number, after, out);
                    for (size_t c = 0; c < copies.size(); ++c) {
                        out->passOverruled[c] +=
                            values.valueOf[c] != SIZE_MAX && values.valueOf[c] != best ? 1 : 0;
                    }
                }
                std::memcpy(target, values.found[best], kBlockBytes);
                if (video) {
                    ++out->blocksFrom[values.foundCopy[best]];
                    out->repaired += values.anyDamaged ? 1 : 0;
                }
            } else if (!video) {
                ++out->otherBlocksLost;
                fillLostOtherBlock(copies, kind, q, system, previous, at, target);
            } else {
                out->stillDamaged.push_back(static_cast<int32_t>(v));
                fillLostVideoBlock(copies, order, q, b, kind, v, previous, at, target, out);
            }
        }
    }
}

PassRead memoryPass(const uint8_t* bytes, size_t size) {
    auto assembler = std::make_shared<zeb::RawFrameAssembler>(zeb::memoryStreamRead(bytes, size));
    return [assembler](zeb::AssembledFrame& frame) { return assembler->next(&frame); };
}

namespace {

// Frames read ahead of the merge by a pass's thread.
constexpr size_t kReadAhead = 2;

class SourceReader {
  public:
    explicit SourceReader(const Source& source) : source_(source) {
        thread_ = std::thread([this] { readAll(); });
    }
    ~SourceReader() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    bool next(zeb::AssembledFrame& frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !frames_.empty() || done_; });
        if (!frames_.empty()) {
            frame = std::move(frames_.front());
            frames_.pop_front();
            changed_.notify_all();
            return true;
        }
        if (error_) {
            std::rethrow_exception(std::exchange(error_, nullptr));
        }
        return false;
    }

  private:
    void readAll() {
        try {
            readSourceFrames(source_, [this](SourceFrame& frame) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return frames_.size() < kReadAhead || stop_; });
                if (stop_) {
                    return false;
                }
                frames_.push_back(std::move(frame.frame));
                changed_.notify_all();
                return true;
            });
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }

    Source source_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<zeb::AssembledFrame> frames_;
    bool done_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace

namespace {

// The merged frames of a stream and its other passes, each put together as
// a stream's frame is, so that the damage the merge left shows as a deck's.
class MergedFeed : public FrameFeed {
  public:
    explicit MergedFeed(std::vector<PassRead> reads) : merger_(std::move(reads)) {}

    bool next(zeb::AssembledFrame& frame) override {
        if (!merger_.next(&merged_)) {
            return false;
        }
        zeb::RawFrameAssembler assembler(
            zeb::memoryStreamRead(merged_.data.data(), merged_.data.size()));
        if (!assembler.next(&frame)) {
            return false;
        }
        frame.offset = offset_;
        offset_ += static_cast<int64_t>(merged_.data.size());
        return true;
    }

    // The stream's own pass is the first the merge reads; a block of it
    // that lost to another pass's copy was misread.
    bool firstPassDamaged() const override {
        return !merged_.roles.empty() && merged_.roles[0] == PassRole::Held &&
               merged_.passDamaged[0] + merged_.passOverruled[0] > 0;
    }

  private:
    PassMerger merger_;
    MergedFrame merged_;
    int64_t offset_ = 0;
};

}  // namespace

void mergeWithPasses(Source& source, const std::vector<std::string>& passes) {
    if (passes.empty()) {
        return;
    }
    if (source.kind != SourceKind::RawStream && source.kind != SourceKind::Container) {
        throw Failure(sourceName(source.path) + " is a " + kindName(source.kind) +
                          ": --pass merges passes of a stream",
                      kExitUsage);
    }
    std::vector<Source> others;
    for (const std::string& path : passes) {
        Source pass = recogniseSource(path);
        if (pass.kind != SourceKind::RawStream && pass.kind != SourceKind::Container) {
            throw Failure("--pass " + sourceName(path) + " is a " + kindName(pass.kind) +
                          ", not a DV stream");
        }
        if (pass.stream != nullptr) {
            throw Failure("--pass " + sourceName(path) + " can be read only once; give a file",
                          kExitUsage);
        }
        others.push_back(std::move(pass));
    }
    Source own = source;
    source.feed = [own, others]() -> std::unique_ptr<FrameFeed> {
        std::vector<PassRead> reads;
        reads.push_back(sourcePass(own));
        for (const Source& pass : others) {
            reads.push_back(sourcePass(pass));
        }
        return std::make_unique<MergedFeed>(std::move(reads));
    };
}

PassRead sourcePass(const Source& source) {
    if (source.kind == SourceKind::RawStream) {
        auto raw = std::make_shared<RawSourceReader>(source);
        return [raw](zeb::AssembledFrame& frame) { return raw->next(frame); };
    }
    auto reader = std::make_shared<SourceReader>(source);
    return [reader](zeb::AssembledFrame& frame) { return reader->next(frame); };
}

}  // namespace dvstill
