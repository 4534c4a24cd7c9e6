/*
 * Chooses the best still of a shot in two stages. While the shot is scanned, CandidatePool keeps
 * copies of the few frames that rank highest by damage and motion, which the quick look gives
 * without a full decode. pickBestStill then decodes each candidate without de-interlacing, scores
 * its sharpness against its combing, and keeps the winner's pixels. The winner is decoded a second
 * time only when high quality or de-interlacing is wanted, and its picture is handed out as R, G,
 * B.
 */
#include "tape/still_picker.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "pipeline/picture_sinks.h"
#include "pipeline/salvage.h"
#include "pipeline/siting_survey.h"

namespace zeb {

namespace {

// The cheap order: undamaged first, then fewer lost macroblocks, then less
// motion; the earlier frame on a tie.
bool ranksAbove(const StillCandidate& a, const StillCandidate& b) {
    if (a.damaged() != b.damaged()) {
        return !a.damaged();
    }
    if (a.lostMacroblocks != b.lostMacroblocks) {
        return a.lostMacroblocks < b.lostMacroblocks;
    }
    if (a.motion != b.motion) {
        return a.motion < b.motion;
    }
    // The frame number settles the last tie, so std::sort, which is not stable, still gives one
    // fixed order as long as the frame numbers differ.
    return a.frame < b.frame;
}

// Luma of B, G, R (BT.601 weights in 1/256).
void lumaOf(const uint8_t* bgr, size_t pixels, std::vector<int32_t>* luma) {
    luma->resize(pixels);
    // The weights 29, 150 and 77 add up to 256, so white stays 255; adding 128 rounds to the
    // nearest level.
    for (size_t p = 0; p < pixels; ++p) {
        const uint8_t* px = bgr + 3 * p;
        (*luma)[p] = (29 * px[0] + 150 * px[1] + 77 * px[2] + 128) >> 8;
    }
}

// One decoded picture, which owns its pixel buffer and frees it. Hand a buffer on by swapping the
// pointers: a copy of the struct would free the same memory twice.
struct Decoded {
    ConvStatus status = StatusFailed;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* pixels = nullptr;  // B, G, R, malloc'ed
    ~Decoded() { std::free(pixels); }
};

// Decodes one candidate into `out`. A candidate without a look, or of no known line system, gives
// StatusInvalid and leaves `found` untouched; otherwise `found` gets a fresh damage record even
// when the conversion fails.
void decode(FrameSalvager& salvager, const StillCandidate& candidate, int32_t mode, Decoded* out,
            std::shared_ptr<FrameDamage>* found) {
    MemoryPictureSink sink;
    const DvSystem system = candidate.look != nullptr ? candidate.look->system : 0;
    if (system != kSystem525 && system != kSystem625) {
        out->status = StatusInvalid;
        return;
    }
    auto damage = std::make_shared<FrameDamage>();
    out->status = salvager.convert(system, candidate.bytes.data(), candidate.bytes.size(), mode,
                                   sink, damage.get());
    *found = std::move(damage);
    if (out->status == StatusOk) {
        out->width = sink.width();
        out->height = sink.height();
        out->pixels = sink.take();
        if (out->pixels == nullptr) {
            out->status = StatusFailed;
        }
    }
}

}  // namespace

// Adds two measures: with 810 of 8100 blocks coded 2-4-8 the first is 10, and without a frame to
// compare the sum is 10 + 50 = 60. A negative dcMotion counts as not comparable.
double motionOf(const FrameLook& look, const FrameLook* previous) {
    const int32_t blocks = look.macroblocks * kBlocksPerMacroblock;
    double motion = blocks > 0 ? 100.0 * look.blocks248 / blocks : 0;
    // A frame with nothing before it to compare (the first of a shot) ranks
    // as if it moved a lot.
    constexpr double kUnknownMotion = 50;
    const double moved = previous != nullptr ? dcMotion(*previous, look) : -1;
    return motion + (moved >= 0 ? moved : kUnknownMotion);
}

void CandidatePool::offer(int64_t frame, const uint8_t* bytes, size_t size, const FrameLook& look,
                          double motion) {
    // The probe carries only what the ranking reads, so a frame that is turned away costs no copy
    // of its bytes.
    StillCandidate probe;
    probe.frame = frame;
    probe.lostMacroblocks = look.lostMacroblocks;
    probe.errorBlocks = look.errorBlocks;
    probe.motion = motion;
    if (look.system == 0) {
        return;  // nothing to decode
    }
    size_t slot = kept_.size();
    // ranksAbove stands in for "less than" here, so the maximum is the candidate that ranks last.
    if (kept_.size() >= capacity_) {
        // The worst kept goes if the newcomer ranks above it.
        const auto worst = std::max_element(
            kept_.begin(), kept_.end(),
            [](const StillCandidate& a, const StillCandidate& b) { return ranksAbove(a, b); });
        if (!ranksAbove(probe, *worst)) {
            return;
        }
        slot = static_cast<size_t>(worst - kept_.begin());
    } else {
        kept_.emplace_back();
    }
    StillCandidate& kept = kept_[slot];
    // Both buffers are taken out before the probe is moved in, since that assignment replaces them
    // with the probe's empty ones. In a slot just added they are empty, and the look is allocated
    // below.
    std::vector<uint8_t> storage = std::move(kept.bytes);  // reuses the worst one's buffer
    std::unique_ptr<FrameLook> lookStorage = std::move(kept.look);
    kept = std::move(probe);
    storage.assign(bytes, bytes + size);
    kept.bytes = std::move(storage);
    if (lookStorage == nullptr) {
        lookStorage = std::make_unique<FrameLook>();
    }
    *lookStorage = look;
    kept.look = std::move(lookStorage);
}

// Leaves the pool empty, ready to collect the next shot with the same capacity.
std::vector<StillCandidate> CandidatePool::take() {
    std::vector<StillCandidate> taken = std::move(kept_);
    kept_.clear();
    std::sort(taken.begin(), taken.end(), ranksAbove);
    return taken;
}

StillScore scorePicture(const uint8_t* bgr, int32_t width, int32_t height) {
    StillScore score;
    // The means below divide by width - 1 and height - 2, so a smaller picture gets the all-zero
    // score.
    if (bgr == nullptr || width < 2 || height < 3) {
        return score;
    }
    std::vector<int32_t> y;
    lumaOf(bgr, static_cast<size_t>(width) * height, &y);
    const auto at = [&](int32_t row, int32_t column) {
        return y[static_cast<size_t>(row) * width + column];
    };
    int64_t fields = 0;
    for (int32_t r = 1; r + 1 < height; ++r) {
        for (int32_t c = 0; c < width; ++c) {
            // Twice the distance from the mean of the two neighbouring rows, which keeps the sum
            // in whole numbers; the halving comes with the division below.
            fields += std::abs(2 * at(r, c) - at(r - 1, c) - at(r + 1, c));
        }
    }
    int64_t across = 0;
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t c = 0; c + 1 < width; ++c) {
            across += std::abs(at(r, c + 1) - at(r, c));
        }
    }
    int64_t down = 0;
    // Two rows down is the next row of the same field, so combing does not count as detail here.
    for (int32_t r = 0; r + 2 < height; ++r) {
        for (int32_t c = 0; c < width; ++c) {
            down += std::abs(at(r + 2, c) - at(r, c));
        }
    }
    // Each sum is divided by its number of terms. Flat rows alternating between 100 and 140 give
    // |280 - 200| / 2 = 40 here and no detail, so a score of -40; a ramp of 100, 110, 120 gives 0
    // here and a detail of 20, so a score of 20.
    score.fieldDifference = static_cast<double>(fields) / 2.0 / ((height - 2.0) * width);
    score.detail = static_cast<double>(across) / (height * (width - 1.0)) +
                   static_cast<double>(down) / ((height - 2.0) * width);
    score.score = score.detail - score.fieldDifference;
    return score;
}

bool betterStill(const StillScore& a, const StillScore& b) {
    const int32_t aFlagged = a.errorBlocks + a.inconsistentBlocks;
    const int32_t bFlagged = b.errorBlocks + b.inconsistentBlocks;
    const bool aDamaged = a.lostMacroblocks > 0 || aFlagged > 0;
    const bool bDamaged = b.lostMacroblocks > 0 || bFlagged > 0;
    if (aDamaged != bDamaged) {
        return !aDamaged;
    }
    if (a.lostMacroblocks != b.lostMacroblocks) {
        return a.lostMacroblocks < b.lostMacroblocks;
    }
    if (aFlagged != bFlagged) {
        return aFlagged < bFlagged;
    }
    // Equal scores give false, so in pickBestStill the earlier candidate, which ranks higher in
    // the pool's order, keeps its place.
    return a.score > b.score;
}

ConvStatus pickBestStill(Converter& converter, const std::vector<StillCandidate>& candidates,
                         int32_t mode, BestStill* best, const HighOptions* high) {
    if (best == nullptr) {
        return StatusNoBuffer;
    }
    *best = BestStill{};
    FrameSalvager salvager(converter);
    bool found = false;
    // Returned as it is when there are no candidates; otherwise, when none decodes, the status of
    // the last one that failed is returned.
    ConvStatus failure = StatusInvalid;
    Decoded kept;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const StillCandidate& candidate = candidates[i];
        Decoded decoded;
        StillScore score;
        std::shared_ptr<FrameDamage> damage;
        // Mode 0 leaves the fields as they are, since de-interlacing would change the very combing
        // that the score measures.
        decode(salvager, candidate, 0, &decoded, &damage);
        score.inconsistentBlocks = damage != nullptr ? damage->inconsistentBlocks : 0;
        score.lostMacroblocks = candidate.lostMacroblocks;
        score.errorBlocks = candidate.errorBlocks;
        if (decoded.status != StatusOk) {
            failure = decoded.status;
            // Only fills this candidate's place, so that the scores keep the candidates' indices;
            // the loop goes on before it could be compared.
            score.score = -1e9;
            best->scores.push_back(score);
            continue;
        }
        const StillScore measured = scorePicture(decoded.pixels, decoded.width, decoded.height);
        score.fieldDifference = measured.fieldDifference;
        score.detail = measured.detail;
        score.score = measured.score;
        best->scores.push_back(score);
        if (!found || betterStill(score, best->score)) {
            found = true;
            best->candidate = i;
            best->frame = candidate.frame;
            best->score = score;
            best->damage = damage;
            // The new best's pixels move into `kept`, and the buffer they replace is freed with
            // `decoded` at the end of this turn.
            std::swap(kept.pixels, decoded.pixels);
            kept.width = decoded.width;
            kept.height = decoded.height;
        }
    }
    if (!found) {
        return failure;
    }
    if (high != nullptr) {
        HighOptions options = *high;
        if (options.findSiting) {
            SitingEvidence evidence;
            for (const StillCandidate& candidate : candidates) {
                if (!candidate.damaged()) {
                    (void)addSitingEvidence(converter, candidate.bytes.data(),
                                            candidate.bytes.size(), evidence);
                }
            }
            best->siting = chooseSiting(evidence);
            // Without any evidence findSiting stays set for the decode below.
            if (evidence.frames > 0) {
                options.siting = best->siting.siting;
                options.findSiting = false;
            }
        }
        // The decode works through this converter, so its settings are changed for one call and
        // put back before the status is looked at; the early return then leaves them restored too.
        const ConverterSettings settings = converter.settings;
        converter.settings.quality = OutputQuality::High;
        converter.settings.high = options;
        Decoded again;
        std::shared_ptr<FrameDamage> damage;
        decode(salvager, candidates[best->candidate], mode, &again, &damage);
        converter.settings = settings;
        // On failure `best` already holds the choice and the scores, but its picture stays empty.
        if (again.status != StatusOk) {
            return again.status;
        }
        std::swap(kept.pixels, again.pixels);
        kept.width = again.width;
        kept.height = again.height;
    } else if (mode != 0) {
        // With mode 0 and no high options this branch is passed over, as the picture that was
        // scored is already the one wanted.
        Decoded again;
        std::shared_ptr<FrameDamage> damage;
        decode(salvager, candidates[best->candidate], mode, &again, &damage);
        if (again.status != StatusOk) {
            return again.status;
        }
        std::swap(kept.pixels, again.pixels);
        kept.width = again.width;
        kept.height = again.height;
    }
    best->picture.width = kept.width;
    best->picture.height = kept.height;
    const size_t pixels = static_cast<size_t>(kept.width) * kept.height;
    best->picture.rgb.resize(pixels * 3);
    for (size_t p = 0; p < pixels; ++p) {
        // Turns B, G, R into R, G, B: the bytes 10, 20, 30 become 30, 20, 10.
        best->picture.rgb[3 * p] = kept.pixels[3 * p + 2];
        best->picture.rgb[3 * p + 1] = kept.pixels[3 * p + 1];
        best->picture.rgb[3 * p + 2] = kept.pixels[3 * p];
    }
    return StatusOk;
}

}  // namespace zeb
