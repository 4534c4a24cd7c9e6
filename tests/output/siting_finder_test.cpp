// The siting finder on pictures made here: vertical bars of random widths,
// each its own luma and colour, whose chroma is low-passed onto the sample
// positions of a known siting. The finder must name that siting in both
// line systems, fall back to DV's own on a flat picture, take field-centred
// for a 625-line frame whose fields show two instants, and keep evidence
// of one line system only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "output/high_taps.h"
#include "output/siting_finder.h"
#include "reconstruct/high_planes.h"

namespace zeb {
namespace {

struct Bars {
    std::vector<float> luma, cb, cr;  // per picture column
};

// Bars 6 to 30 columns wide; `shift` moves them right.
Bars makeBars(uint32_t seed, int32_t shift) {
    Bars bars;
    uint32_t state = seed;
    const auto next = [&state](int32_t range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(range));
    };
    std::vector<float> y(760), b(760), r(760);
    for (int32_t x = 0; x < 760;) {
        const int32_t width = 6 + next(25);
        const float level = 40.0f + next(180);
        const float blue = -80.0f + next(160);
        const float red = -80.0f + next(160);
        for (int32_t k = 0; k < width && x < 760; ++k, ++x) {
            y[x] = level;
            b[x] = blue;
            r[x] = red;
        }
    }
    for (int32_t x = 0; x < 720; ++x) {
        bars.luma.push_back(y[x + 20 - shift]);
        bars.cb.push_back(b[x + 20 - shift]);
        bars.cr.push_back(r[x + 20 - shift]);
    }
    return bars;
}

// Chroma sample k of a line: the bars' colour low-passed at picture column
// factor k + offset.
float sampleAt(const std::vector<float>& colour, int32_t k, int32_t factor, double offset) {
    const HighTaps taps = tapsAt(factor * k + offset, 720, factor);
    float sum = 0.0f;
    for (int32_t t = 0; t < taps.count; ++t) {
        sum += taps.weights[t] * colour[taps.first + t];
    }
    return sum;
}

// Planes of `system` with the bars (the odd lines' bars moved by
// `oddShift`), chroma co-sited with the first luma sample it covers
// (`centred` false) or in the middle of them.
struct SitedPlanes {
    Heap heap;
    HighPlanes planes;

    SitedPlanes(DvSystem system, bool centred, int32_t oddShift = 0, bool flat = false) {
        EXPECT_EQ(createHighPlanes(heap, system, &planes), StatusOk);
        const bool pal = system == kSystem625;
        const int32_t factor = pal ? 2 : 4;
        const double offset = centred ? (factor - 1) / 2.0 : 0.0;
        for (int32_t parity = 0; parity < 2; ++parity) {
            Bars bars = makeBars(7, parity == 1 ? oddShift : 0);
            if (flat) {
                bars.luma.assign(720, 128.0f);
            }
            for (int32_t y = parity; y < planes.luma.height; y += 2) {
                for (int32_t x = 0; x < 720; ++x) {
                    planes.luma.row(y)[x] = bars.luma[x];
                }
            }
            // 625: coded chroma row r belongs to field r & 1 in DV's siting
            // and field-centred; the bars are the same down the picture.
            for (int32_t row = parity; row < planes.cb.height; row += 2) {
                for (int32_t k = 0; k < planes.cb.width; ++k) {
                    planes.cb.row(row)[k] = sampleAt(bars.cb, k, factor, offset);
                    planes.cr.row(row)[k] = sampleAt(bars.cr, k, factor, offset);
                }
            }
        }
    }
    ~SitedPlanes() {
        destroyHighPlanes(heap, planes);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
};

// The choice at the scalar level; the widest level must gather the very
// same evidence.
SitingChoice choose(const HighPlanes& planes) {
    Heap heap;
    SitingEvidence scalar;
    SitingEvidence widest;
    EXPECT_EQ(gatherSitingEvidence(heap, planes, scalar, VectorLevel::Scalar), StatusOk);
    EXPECT_EQ(gatherSitingEvidence(heap, planes, widest, processorVectorLevel()), StatusOk);
    EXPECT_EQ(heap.liveBlocks(), 0);
    EXPECT_EQ(std::memcmp(scalar.correlation, widest.correlation, sizeof scalar.correlation), 0);
    EXPECT_EQ(scalar.combedAreas, widest.combedAreas);
    return chooseSiting(scalar);
}

TEST(SitingFinder, NamesTheSitingThePlanesWereMadeWith) {
    const struct {
        DvSystem system;
        bool centred;
        ChromaSiting expected;
    } cases[] = {
        {kSystem525, false, ChromaSiting::Dv},
        {kSystem525, true, ChromaSiting::Centred},
        {kSystem625, false, ChromaSiting::Dv},
        {kSystem625, true, ChromaSiting::Centred},
    };
    for (const auto& c : cases) {
        SitedPlanes sited(c.system, c.centred);
        const SitingChoice choice = choose(sited.planes);
        EXPECT_EQ(choice.siting, c.expected) << c.system << ": " << choice.reason;
        EXPECT_TRUE(choice.decided) << choice.reason;
        EXPECT_FALSE(choice.fieldsDiffer);
        const int32_t right = static_cast<int32_t>(c.expected);
        const int32_t wrong = c.centred ? 0 : 1;
        EXPECT_LT(choice.offset[right], 0.3) << choice.reason;
        EXPECT_GT(choice.offset[wrong], choice.offset[right] + 0.3) << choice.reason;
    }
}

TEST(SitingFinder, FlatLumaDoesNotDecide) {
    SitedPlanes flat(kSystem625, true, 0, true);
    const SitingChoice choice = choose(flat.planes);
    EXPECT_FALSE(choice.decided) << choice.reason;
    EXPECT_EQ(choice.siting, ChromaSiting::Dv);
}

TEST(SitingFinder, FieldsOfTwoInstantsAreMadeFieldByField) {
    // The odd lines' bars 5 columns on: a moving scene, interlaced.
    SitedPlanes moving(kSystem625, true, 5);
    const SitingChoice choice = choose(moving.planes);
    EXPECT_TRUE(choice.fieldsDiffer);
    EXPECT_EQ(choice.siting, ChromaSiting::FieldCentred) << choice.reason;
    // 525 lines have no field-centred siting of their own.
    SitedPlanes moving525(kSystem525, true, 5);
    EXPECT_EQ(choose(moving525.planes).siting, ChromaSiting::Centred);
}

TEST(SitingFinder, KeepsToOneLineSystem) {
    SitedPlanes a(kSystem625, true);
    SitedPlanes b(kSystem525, true);
    for (VectorLevel level : {VectorLevel::Scalar, processorVectorLevel()}) {
        Heap heap;
        SitingEvidence evidence;
        EXPECT_EQ(gatherSitingEvidence(heap, a.planes, evidence, level), StatusOk);
        EXPECT_EQ(gatherSitingEvidence(heap, b.planes, evidence, level), StatusInvalid);
        EXPECT_EQ(evidence.frames, 1);
        HighPlanes none;
        EXPECT_EQ(gatherSitingEvidence(heap, none, evidence, level), StatusInvalid);
        const SitingEvidence before = evidence;
        heap.failRequest(1);
        EXPECT_EQ(gatherSitingEvidence(heap, a.planes, evidence, level), StatusNoMemory);
        EXPECT_EQ(evidence.frames, 1);
        EXPECT_EQ(std::memcmp(before.correlation, evidence.correlation, sizeof before.correlation),
                  0);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
}

}  // namespace
}  // namespace zeb
