// The siting finder on pictures made here: vertical bars of random widths,
// each its own luma and colour, whose chroma is low-passed onto the sample
// positions of a known siting. The finder must name that siting in both
// line systems, fall back to DV's own on a flat picture, take field-centred
// for a 625-line frame whose fields show two instants, and keep evidence
// of one line system only; and not be fooled by colour that lies off its
// luma, as a photograph's may (blocks whose colour lies a line off in 625
// lines, strong edges with their colour beside them in 525).
#include <gtest/gtest.h>

#include <algorithm>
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

// A 625-line picture of blocks of random widths and heights, each its own
// luma and colour, whose colour lies (dx, dy) off its luma (as a
// photograph's colour fringes may), the chroma taken as a box of two by two
// picture samples around the positions of a siting: DV's (Cr on the line
// above the middle of a field's pair, Cb on the line below) or centred.
struct OffsetColourPlanes {
    Heap heap;
    HighPlanes planes;

    OffsetColourPlanes(bool centred, double dx, double dy) {
        EXPECT_EQ(createHighPlanes(heap, kSystem625, &planes), StatusOk);
        uint32_t state = 11;
        const auto next = [&state](int32_t range) {
            state = state * 1664525u + 1013904223u;
            return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(range));
        };
        // Block edges every 8 to 31 samples, a few beyond either end.
        const auto edges = [&](int32_t size) {
            std::vector<int32_t> at{-40};
            while (at.back() < size + 40) {
                at.push_back(at.back() + 8 + next(24));
            }
            return at;
        };
        const std::vector<int32_t> columns = edges(720);
        const std::vector<int32_t> lines = edges(576);
        std::vector<float> level, blue, red;
        for (size_t k = 0; k < columns.size() * lines.size(); ++k) {
            level.push_back(40.0f + next(180));
            blue.push_back(-80.0f + next(160));
            red.push_back(-80.0f + next(160));
        }
        const auto cell = [&](double x, double y) {
            const auto index = [](const std::vector<int32_t>& at, double v) {
                size_t k = 0;
                while (k + 1 < at.size() && at[k + 1] <= v) {
                    ++k;
                }
                return k;
            };
            return index(lines, y) * columns.size() + index(columns, x);
        };
        for (int32_t y = 0; y < 576; ++y) {
            for (int32_t x = 0; x < 720; ++x) {
                planes.luma.row(y)[x] = level[cell(x, y)];
            }
        }
        // The mean colour over the box of two by two samples centred on
        // (x, y), from four by four points in each sample.
        const auto colourAt = [&](const std::vector<float>& colour, double x, double y) {
            double sum = 0.0;
            for (int32_t i = 0; i < 8; ++i) {
                for (int32_t j = 0; j < 8; ++j) {
                    sum += colour[cell(x - 0.875 + 0.25 * j - dx, y - 0.875 + 0.25 * i - dy)];
                }
            }
            return static_cast<float>(sum / 64.0);
        };
        for (int32_t row = 0; row < planes.cb.height; ++row) {
            const int32_t j = row >> 1;
            const int32_t field = row & 1;
            const double crLine = centred ? 2.0 * row + 0.5 : 4.0 * j + field;
            const double cbLine = centred ? 2.0 * row + 0.5 : 4.0 * j + 2 + field;
            for (int32_t k = 0; k < planes.cb.width; ++k) {
                const double x = centred ? 2.0 * k + 0.5 : 2.0 * k;
                planes.cb.row(row)[k] = colourAt(blue, x, cbLine);
                planes.cr.row(row)[k] = colourAt(red, x, crLine);
            }
        }
    }
    ~OffsetColourPlanes() {
        destroyHighPlanes(heap, planes);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
};

// Colour a line below its luma puts the chroma edges of either siting about
// as far off: the offsets nearest zero name the wrong one. The distance
// between Cb and Cr down the fields does not move with the picture's own
// offset, and names the siting the planes were made with.
TEST(SitingFinder, ColourOffItsLumaIsNotTakenForTheOtherSiting) {
    const struct {
        bool centred;
        double dx, dy;
        ChromaSiting expected, nearestZero;
    } cases[] = {
        {true, 0.0, 1.0, ChromaSiting::Centred, ChromaSiting::Dv},
        {false, -1.0, 1.0, ChromaSiting::Dv, ChromaSiting::FieldCentred},
    };
    for (const auto& c : cases) {
        OffsetColourPlanes offset(c.centred, c.dx, c.dy);
        const SitingChoice choice = choose(offset.planes);
        const int32_t fooled = static_cast<int32_t>(c.nearestZero);
        for (int32_t other = 0; other < kSitingCandidates; ++other) {
            if (other != fooled) {
                EXPECT_LT(choice.offset[fooled], choice.offset[other]) << choice.reason;
            }
        }
        EXPECT_EQ(choice.siting, c.expected) << choice.reason;
        EXPECT_TRUE(choice.decided) << choice.reason;
        EXPECT_TRUE(choice.bySplit) << choice.reason;
    }
}

// 525 lines of bars 14 to 30 columns wide: every fourth edge a strong one
// (a large luma step and a large colour change) whose colour lies
// `fringe` columns on from its luma, as a photograph's strongest edges may,
// the others faint ones with their colour on them; chroma low-passed onto
// the sample positions of DV's siting or centred.
struct FringedPlanes {
    Heap heap;
    HighPlanes planes;

    FringedPlanes(bool centred, int32_t fringe) {
        EXPECT_EQ(createHighPlanes(heap, kSystem525, &planes), StatusOk);
        uint32_t state = 5;
        const auto next = [&state](int32_t range) {
            state = state * 1664525u + 1013904223u;
            return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(range));
        };
        // Each bar's level and colour, and where its luma and its colour
        // begin.
        struct Bar {
            int32_t lumaFrom, colourFrom;
            float level, blue, red;
        };
        std::vector<Bar> bars;
        float level = 100.0f;
        for (int32_t x = 0, edge = 0; x < 720; ++edge) {
            const bool strong = edge % 4 == 0;
            level = strong ? (level < 128.0f ? 200.0f : 40.0f) : level + (next(2) ? 20.0f : -20.0f);
            const float range = strong ? 60.0f : 12.0f;
            bars.push_back({x, x + (strong && x > 0 ? fringe : 0), level,
                            (next(2) ? 1.0f : -1.0f) * range, (next(2) ? 1.0f : -1.0f) * range});
            x += 14 + next(17);
        }
        std::vector<float> luma(720), blue(720), red(720);
        for (int32_t x = 0; x < 720; ++x) {
            for (const Bar& bar : bars) {
                if (bar.lumaFrom <= x) {
                    luma[x] = bar.level;
                }
                if (bar.colourFrom <= x) {
                    blue[x] = bar.blue;
                    red[x] = bar.red;
                }
            }
        }
        const double offset = centred ? 1.5 : 0.0;
        for (int32_t y = 0; y < planes.luma.height; ++y) {
            for (int32_t x = 0; x < 720; ++x) {
                planes.luma.row(y)[x] = luma[x];
            }
            for (int32_t k = 0; k < planes.cb.width; ++k) {
                planes.cb.row(y)[k] = sampleAt(blue, k, 4, offset);
                planes.cr.row(y)[k] = sampleAt(red, k, 4, offset);
            }
        }
    }
    ~FringedPlanes() {
        destroyHighPlanes(heap, planes);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
};

// The few strong edges outweigh the many faint ones in the correlations,
// whose offsets nearest zero then name the other siting; counted one an
// edge, the faint ones tell.
TEST(SitingFinder, StrongEdgesWhoseColourLiesOffDoNotOutvoteTheRest) {
    const struct {
        bool centred;
        int32_t fringe;
        ChromaSiting expected, nearestZero;
    } cases[] = {
        {true, 2, ChromaSiting::Centred, ChromaSiting::Dv},
        {false, -3, ChromaSiting::Dv, ChromaSiting::Centred},
    };
    for (const auto& c : cases) {
        FringedPlanes fringed(c.centred, c.fringe);
        const SitingChoice choice = choose(fringed.planes);
        const int32_t fooled = static_cast<int32_t>(c.nearestZero);
        EXPECT_LT(choice.offset[fooled], choice.offset[1 - fooled]) << choice.reason;
        EXPECT_EQ(choice.siting, c.expected) << choice.reason;
        EXPECT_TRUE(choice.decided) << choice.reason;
        EXPECT_TRUE(choice.byVotes) << choice.reason;
    }
}

}  // namespace
}  // namespace zeb
