// De-interlacing of the high planes: which lines each mode rebuilds and
// from what, still detail kept where the fields agree, combing replaced,
// edges followed, chroma of the rebuilt field, and the planes untouched on
// failure; with the frames around from a stream, the still parts woven
// exactly and the moving ones rebuilt for the kept field's instant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "output/high_deinterlace.h"
#include "output/high_output.h"

namespace zeb {
namespace {

struct Planes {
    Heap heap;
    HighPlanes planes;
    explicit Planes(DvSystem system) {
        EXPECT_EQ(createHighPlanes(heap, system, &planes), StatusOk);
    }
    ~Planes() {
        destroyHighPlanes(heap, planes);
        EXPECT_EQ(heap.liveBlocks(), 0);
    }
};

template <class F>
void fill(FloatPlane& plane, F value) {
    for (int32_t y = 0; y < plane.height; ++y) {
        for (int32_t x = 0; x < plane.width; ++x) {
            plane.row(y)[x] = value(x, y);
        }
    }
}

std::vector<float> copy(const FloatPlane& plane) {
    return std::vector<float>(plane.samples,
                              plane.samples + static_cast<size_t>(plane.stride) * plane.height);
}

// Even lines 40, odd lines 200 inside a square; a smooth still pattern
// elsewhere.
float combed(int32_t x, int32_t y) {
    if (x >= 200 && x < 400 && y >= 100 && y < 300) {
        return y % 2 == 0 ? 40.0f : 200.0f;
    }
    return 120.0f + 30.0f * std::sin(y * 0.2f) + 10.0f * std::cos(x * 0.05f);
}

TEST(HighDeinterlace, AdaptiveModesReplaceCombingAndKeepStillParts) {
    for (int32_t mode : {2, 3}) {
        Planes p(kSystem625);
        fill(p.planes.luma, combed);
        const std::vector<float> before = copy(p.planes.luma);
        ASSERT_EQ(deinterlaceHigh(p.heap, p.planes, mode, ChromaSiting::Dv), StatusOk);
        const int32_t rebuilt = mode == 3 ? 1 : 0;
        const float kept = mode == 3 ? 40.0f : 200.0f;
        for (int32_t y = 0; y < 576; ++y) {
            for (int32_t x = 0; x < 720; ++x) {
                const float got = p.planes.luma.row(y)[x];
                const float was = before[static_cast<size_t>(y) * 720 + x];
                if (y % 2 != rebuilt) {
                    ASSERT_EQ(got, was) << "kept line " << y << " changed at " << x;
                } else if (x >= 205 && x < 395 && y >= 106 && y < 294) {
                    ASSERT_NEAR(got, kept, 0.5f) << "combing left at " << x << "," << y;
                } else if ((x < 150 || x >= 450 || y < 50 || y >= 350) && y >= 4 && y < 572) {
                    // (The first and last lines have the other field on one
                    // side only, and may be taken for moving.)
                    ASSERT_EQ(got, was) << "still detail lost at " << x << "," << y;
                }
            }
        }
    }
}

TEST(HighDeinterlace, LineAveragingModeRebuildsEveryEvenLine) {
    Planes p(kSystem625);
    // Vertical detail of both fields alike, which mode 1 still rebuilds.
    fill(p.planes.luma, [](int32_t, int32_t y) { return y % 4 < 2 ? 60.0f : 180.0f; });
    ASSERT_EQ(deinterlaceHigh(p.heap, p.planes, 1, ChromaSiting::Dv), StatusOk);
    for (int32_t y = 5; y < 570; y += 2) {
        const float got = p.planes.luma.row(y - 1)[333];
        // Odd lines alternate 60 (1, 5, ...) and 180 (3, 7, ...): the cubic
        // between them gives 120 on every even line.
        EXPECT_NEAR(got, 120.0f, 1e-3f) << y - 1;
        EXPECT_EQ(p.planes.luma.row(y)[333], y % 4 < 2 ? 60.0f : 180.0f);
    }
}

TEST(HighDeinterlace, FollowsAnEdgeAcrossTheMissingLine) {
    Planes p(kSystem625);
    // A dark-to-bright edge that moves 2 columns right per picture line:
    // 4 columns between the kept lines around a rebuilt one.
    fill(p.planes.luma, [](int32_t x, int32_t y) { return x < 100 + 2 * y ? 20.0f : 220.0f; });
    ASSERT_EQ(deinterlaceHigh(p.heap, p.planes, 1, ChromaSiting::Dv), StatusOk);
    int32_t blurred = 0;
    for (int32_t y = 20; y < 200; y += 2) {
        const int32_t edge = 100 + 2 * y;
        for (int32_t x = edge - 6; x < edge + 6; ++x) {
            const float got = p.planes.luma.row(y)[x];
            const float want = x < edge ? 20.0f : 220.0f;
            blurred += std::fabs(got - want) > 30.0f ? 1 : 0;
        }
    }
    // Straight up and down would leave 4 half-level pixels on every line.
    EXPECT_LT(blurred, 90 / 2);
}

TEST(HighDeinterlace, ChromaOfTheRebuiltFieldFollowsLuma) {
    for (ChromaSiting siting :
         {ChromaSiting::Dv, ChromaSiting::Centred, ChromaSiting::FieldCentred}) {
        Planes p(kSystem625);
        fill(p.planes.luma, combed);
        // The fields' chroma disagree as their luma does: field 0's coded
        // rows (even) hold -50, field 1's +50.
        fill(p.planes.cr, [](int32_t, int32_t r) { return r % 2 == 0 ? -50.0f : 50.0f; });
        const std::vector<float> before = copy(p.planes.cr);
        ASSERT_EQ(deinterlaceHigh(p.heap, p.planes, 2, siting), StatusOk);
        // Inside the combing square (lines 100..299, columns 200..399:
        // chroma rows of lines there, columns 100..199), field 0's rows
        // take field 1's value with a siting by field; centred chroma is
        // left.
        for (int32_t r = 60; r < 140; ++r) {
            for (int32_t k = 110; k < 190; ++k) {
                const float got = p.planes.cr.row(r)[k];
                if (siting == ChromaSiting::Centred || r % 2 == 1) {
                    ASSERT_EQ(got, before[static_cast<size_t>(r) * 360 + k]) << r << "," << k;
                } else {
                    ASSERT_NEAR(got, 50.0f, 0.5f) << r << "," << k;
                }
            }
        }
        // Outside it nothing moves.
        EXPECT_EQ(p.planes.cr.row(10)[10], -50.0f);
    }
}

TEST(HighDeinterlace, OtherModesAndFailuresLeaveThePlanes) {
    Planes p(kSystem525);
    fill(p.planes.luma, combed);
    fill(p.planes.cb, [](int32_t k, int32_t r) { return static_cast<float>((k + r) % 7); });
    const std::vector<float> luma = copy(p.planes.luma);
    const std::vector<float> cb = copy(p.planes.cb);
    for (int32_t mode : {0, 4, -1}) {
        EXPECT_EQ(deinterlaceHigh(p.heap, p.planes, mode, ChromaSiting::Dv), StatusOk);
    }
    for (int64_t n = 1; n <= 3; ++n) {
        p.heap.failRequest(n);
        EXPECT_EQ(deinterlaceHigh(p.heap, p.planes, 2, ChromaSiting::Dv), StatusNoMemory) << n;
        p.heap.failRequest(0);
    }
    // With a neighbour that shows the same picture (its field motion, its
    // share of time and the moved fields' buffers are more requests): every
    // refused request up to the first the call can do without (the widened
    // combing's) fails the call, leaves the planes and returns what it took
    // (the heap's live blocks are checked when the planes go).
    Planes previous(kSystem525);
    fill(previous.planes.luma, combed);
    const std::vector<float> cr = copy(p.planes.cr);
    int64_t refusals = 0;
    for (int64_t n = 1;; ++n) {
        p.heap.failRequest(n);
        const ConvStatus status =
            deinterlaceHigh(p.heap, p.planes, 2, ChromaSiting::Dv, {&previous.planes, nullptr});
        p.heap.failRequest(0);
        if (status == StatusOk) {
            break;
        }
        ASSERT_EQ(status, StatusNoMemory) << n;
        EXPECT_EQ(copy(p.planes.luma), luma) << n;
        EXPECT_EQ(copy(p.planes.cb), cb) << n;
        refusals = n;
    }
    // The motion's two buffers and the eight of the moved fields' rebuild.
    EXPECT_GE(refusals, 10);
    std::copy(luma.begin(), luma.end(), p.planes.luma.samples);
    std::copy(cb.begin(), cb.end(), p.planes.cb.samples);
    std::copy(cr.begin(), cr.end(), p.planes.cr.samples);
    // 525 lines: chroma lines of the rebuilt field follow luma too.
    ASSERT_EQ(deinterlaceHigh(p.heap, p.planes, 1, ChromaSiting::Dv), StatusOk);
    EXPECT_NE(copy(p.planes.cb), cb);
    EXPECT_EQ(p.planes.cb.row(1)[3], cb[1 * 180 + 3]);
}

// A stream of 625-line frames: a still background whose two fields differ
// line by line (fine vertical detail, which looks like combing within one
// frame), and a bright square that moves 8 columns right per field. Field
// instant t: frame f holds t = 2f on its odd lines (DV's first field) and
// t = 2f + 1 on its even lines.
constexpr int32_t kSquareTop = 200;
constexpr int32_t kSquareSize = 80;
int32_t squareLeft(int32_t t) {
    return 100 + 8 * t;
}
float background(int32_t x, int32_t y) {
    return (y % 2 == 0 ? 100.0f : 160.0f) + 10.0f * std::sin(x * 0.1f);
}
float scene(int32_t x, int32_t y, int32_t t) {
    const bool inside = x >= squareLeft(t) && x < squareLeft(t) + kSquareSize && y >= kSquareTop &&
                        y < kSquareTop + kSquareSize;
    return inside ? 230.0f : background(x, y);
}
// Cr of the square 60; of the background differing by field, -30 and 30.
// Coded row r (DV's siting) lies on a line of field r & 1.
float crScene(int32_t k, int32_t r, int32_t t) {
    const auto line = static_cast<int32_t>(chromaLine(kSystem625, ChromaSiting::Dv, true, r));
    return scene(2 * k, line, t) == 230.0f ? 60.0f : r % 2 == 0 ? -30.0f : 30.0f;
}
void fillFrame(Planes& p, int32_t f) {
    fill(p.planes.luma, [f](int32_t x, int32_t y) { return scene(x, y, 2 * f + (y % 2 == 0)); });
    fill(p.planes.cr, [f](int32_t k, int32_t r) { return crScene(k, r, 2 * f + (r % 2 == 0)); });
}

TEST(HighDeinterlace, FromTheStreamStillPartsStayWovenAndMovingOnesFollowTheKeptField) {
    const struct {
        bool previous;
        bool next;
    } around[] = {{true, true}, {true, false}, {false, true}};
    for (int32_t mode : {2, 3}) {
        for (const auto& a : around) {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode << " previous " << a.previous << " next " << a.next);
            Planes previous(kSystem625);
            Planes current(kSystem625);
            Planes next(kSystem625);
            fillFrame(previous, 1);
            fillFrame(current, 2);
            fillFrame(next, 3);
            const std::vector<float> luma = copy(current.planes.luma);
            const std::vector<float> cr = copy(current.planes.cr);
            HighNeighbours neighbours;
            neighbours.previous = a.previous ? &previous.planes : nullptr;
            neighbours.next = a.next ? &next.planes : nullptr;
            ASSERT_EQ(
                deinterlaceHigh(current.heap, current.planes, mode, ChromaSiting::Dv, neighbours),
                StatusOk);
            // Mode 2 keeps the odd lines (t = 4), mode 3 the even ones (t = 5).
            const int32_t rebuilt = mode == 3 ? 1 : 0;
            const int32_t instant = mode == 3 ? 5 : 4;
            const int32_t other = mode == 3 ? 4 : 5;
            const int32_t left = squareLeft(instant);
            for (int32_t y = 0; y < 576; ++y) {
                for (int32_t x = 0; x < 720; ++x) {
                    const float got = current.planes.luma.row(y)[x];
                    const float was = luma[static_cast<size_t>(y) * 720 + x];
                    const bool nearSquare = x >= squareLeft(2) - 12 && x < squareLeft(7) + 92 &&
                                            y >= kSquareTop - 12 &&
                                            y < kSquareTop + kSquareSize + 12;
                    if (y % 2 != rebuilt || !nearSquare) {
                        ASSERT_EQ(got, was) << "kept or still pixel changed at " << x << "," << y;
                    }
                }
            }
            for (int32_t y = kSquareTop + 4 + rebuilt; y < kSquareTop + kSquareSize - 4; y += 2) {
                // Inside the square at the kept instant: the square.
                for (int32_t x = left + 4; x < left + kSquareSize - 4; ++x) {
                    ASSERT_NEAR(current.planes.luma.row(y)[x], 230.0f, 10.0f) << x << "," << y;
                }
                // Where only the woven field had it: no tooth of the square.
                const int32_t from =
                    other > instant ? left + kSquareSize + 1 : squareLeft(other) + 1;
                const int32_t to = other > instant ? squareLeft(other) + kSquareSize - 1 : left - 1;
                for (int32_t x = from; x < to; ++x) {
                    ASSERT_LT(current.planes.luma.row(y)[x], 190.0f)
                        << "combing at " << x << "," << y;
                }
            }
            // Chroma of the still background as it was; of the square, the
            // square's at the kept instant, with no tooth where only the
            // woven field had it.
            for (int32_t r = 0; r < 288; ++r) {
                for (int32_t k = 0; k < 40; ++k) {
                    ASSERT_EQ(current.planes.cr.row(r)[k], cr[static_cast<size_t>(r) * 360 + k]);
                }
                const double line = chromaLine(kSystem625, ChromaSiting::Dv, true, r);
                if (r % 2 != rebuilt || line < kSquareTop + 12 ||
                    line >= kSquareTop + kSquareSize - 12) {
                    continue;
                }
                for (int32_t k = (left + 8) / 2; k < (left + kSquareSize - 8) / 2; ++k) {
                    ASSERT_NEAR(current.planes.cr.row(r)[k], 60.0f, 10.0f) << k << "," << r;
                }
                const int32_t from =
                    other > instant ? left + kSquareSize + 2 : squareLeft(other) + 2;
                const int32_t to = other > instant ? squareLeft(other) + kSquareSize - 2 : left - 2;
                for (int32_t k = from / 2; k < to / 2; ++k) {
                    ASSERT_LT(current.planes.cr.row(r)[k], 40.0f) << "combing at " << k << "," << r;
                }
            }
        }
    }
}

TEST(HighDeinterlace, NeighboursThatDoNotFitAreLeftOut) {
    Planes other(kSystem525);
    Planes alone(kSystem625);
    Planes current(kSystem625);
    fillFrame(alone, 2);
    fillFrame(current, 2);
    HighNeighbours neighbours;
    neighbours.previous = &other.planes;
    ASSERT_EQ(deinterlaceHigh(alone.heap, alone.planes, 2, ChromaSiting::Dv), StatusOk);
    ASSERT_EQ(deinterlaceHigh(current.heap, current.planes, 2, ChromaSiting::Dv, neighbours),
              StatusOk);
    EXPECT_EQ(copy(current.planes.luma), copy(alone.planes.luma));
    EXPECT_EQ(copy(current.planes.cr), copy(alone.planes.cr));
}

// A textured picture with detail at every scale (fine vertical detail
// among it, which the lines of one field cannot give), continuous so that
// it can be moved by fractions of a sample; and another picture, for a cut.
float texture(double x, double y) {
    return static_cast<float>(
        120 + 40 * std::sin(x * 0.043 + y * 0.011) + 25 * std::sin(x * 0.17 - y * 0.23) +
        18 * std::cos(x * 0.41 + y * 0.37) + 12 * std::sin(x * 0.23 + y * 0.8));
}
float otherTexture(double x, double y) {
    return static_cast<float>(110 + 50 * std::cos(x * 0.031 - y * 0.05) +
                              30 * std::sin(x * 0.5 + y * 0.7));
}

// Frame f of `picture` moving (dx, dy) frame samples a field: its odd lines
// at instant 2f, its even lines at 2f + 1 (DV's order; with `evenFirst` the
// other way round); chroma the same picture at its coded resolution, each
// coded row at its field's instant.
void paintMoving(HighPlanes& planes, int32_t f, double dx, double dy,
                 float (*picture)(double, double) = texture, bool evenFirst = false) {
    for (FloatPlane* plane : {&planes.luma, &planes.cb, &planes.cr}) {
        const bool luma = plane == &planes.luma;
        const double sx = static_cast<double>(planes.luma.width) / plane->width;
        const double sy = static_cast<double>(planes.luma.height) / plane->height;
        const double offset = luma ? 0 : plane == &planes.cb ? 1000 : 2000;
        for (int32_t y = 0; y < plane->height; ++y) {
            const int32_t t = 2 * f + ((y % 2 == 0) != evenFirst ? 1 : 0);
            for (int32_t x = 0; x < plane->width; ++x) {
                const float v = picture(x * sx - dx * t + offset, y * sy - dy * t);
                plane->row(y)[x] = luma ? v : 0.5f * (v - 120.0f);
            }
        }
    }
}

// The root mean square error of the rebuilt luma lines (away from the
// edges) against the texture at the kept field's instant of frame 2.
double rebuiltError(const HighPlanes& planes, int32_t mode, double dx, double dy,
                    bool evenFirst = false) {
    const int32_t rebuilt = mode == 3 ? 1 : 0;
    const int32_t instant = (mode == 3) != evenFirst ? 5 : 4;
    double sum = 0;
    int64_t n = 0;
    for (int32_t y = 40 + rebuilt; y < planes.luma.height - 40; y += 2) {
        for (int32_t x = 40; x < planes.luma.width - 40; ++x) {
            const double d = planes.luma.row(y)[x] - texture(x - dx * instant, y - dy * instant);
            sum += d * d;
            ++n;
        }
    }
    return std::sqrt(sum / static_cast<double>(n));
}

// Frames 1, 2 and 3 of a moving picture, and frame 2 de-interlaced from
// itself alone.
struct MovingStream {
    Planes previous{kSystem625};
    Planes current{kSystem625};
    Planes next{kSystem625};
    Planes alone{kSystem625};
    MovingStream(double dx, double dy, int32_t mode, bool evenFirst = false) {
        paintMoving(previous.planes, 1, dx, dy, texture, evenFirst);
        paintMoving(current.planes, 2, dx, dy, texture, evenFirst);
        paintMoving(next.planes, 3, dx, dy, texture, evenFirst);
        paintMoving(alone.planes, 2, dx, dy, texture, evenFirst);
        EXPECT_EQ(deinterlaceHigh(alone.heap, alone.planes, mode, ChromaSiting::Dv), StatusOk);
    }
};

TEST(HighDeinterlace, MovedFieldsRebuildAMovingTextureBetterThanSpace) {
    // Both fields kept in turn; with both neighbours and with one (the
    // start or the end of a stream). Moving along the lines, or down by
    // whole lines of a field, the fields around hold the missing lines
    // themselves: far better than space. Moving down by part of a field's
    // line, they are read between their lines, where the fine vertical
    // detail is lost to them as to space: still no worse.
    const struct {
        double dx;
        double dy;
        double atMost;  // of the spatial error
    } motions[] = {{2.0, 0.0, 0.5},  {-3.0, 2.0, 0.5}, {1.5, 0.0, 0.5},  {5.0, -2.0, 0.5},
                   {10.0, 4.0, 0.5}, {-3.0, 1.0, 1.0}, {1.5, -0.5, 1.0}, {5.0, 1.5, 1.0}};
    for (const auto& m : motions) {
        for (int32_t mode : {2, 3}) {
            MovingStream s(m.dx, m.dy, mode);
            const double space = rebuiltError(s.alone.planes, mode, m.dx, m.dy);
            const std::vector<float> luma = copy(s.current.planes.luma);
            for (const bool previous : {true, false}) {
                for (const bool next : {true, false}) {
                    if (!previous && !next) {
                        continue;
                    }
                    SCOPED_TRACE(testing::Message()
                                 << "motion " << m.dx << "," << m.dy << " mode " << mode
                                 << " previous " << previous << " next " << next);
                    std::copy(luma.begin(), luma.end(), s.current.planes.luma.samples);
                    ASSERT_EQ(
                        deinterlaceHigh(s.current.heap, s.current.planes, mode, ChromaSiting::Dv,
                                        {previous ? &s.previous.planes : nullptr,
                                         next ? &s.next.planes : nullptr}),
                        StatusOk);
                    EXPECT_LE(rebuiltError(s.current.planes, mode, m.dx, m.dy), m.atMost * space);
                }
            }
        }
    }
}

TEST(HighDeinterlace, ANeighbourOfAnotherShotIsLeftOut) {
    for (int32_t mode : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        // Cuts on both sides: the frame alone, exactly.
        MovingStream s(2.0, 0.5, mode);
        paintMoving(s.previous.planes, 1, 0.0, 0.0, otherTexture);
        paintMoving(s.next.planes, 3, 0.0, 0.0, otherTexture);
        ASSERT_EQ(deinterlaceHigh(s.current.heap, s.current.planes, mode, ChromaSiting::Dv,
                                  {&s.previous.planes, &s.next.planes}),
                  StatusOk);
        EXPECT_EQ(copy(s.current.planes.luma), copy(s.alone.planes.luma));
        EXPECT_EQ(copy(s.current.planes.cr), copy(s.alone.planes.cr));
        // A cut before the frame: as if the stream began with it.
        MovingStream after(2.0, 0.5, mode);
        Planes first(kSystem625);
        paintMoving(first.planes, 2, 2.0, 0.5);
        paintMoving(after.previous.planes, 1, 0.0, 0.0, otherTexture);
        ASSERT_EQ(deinterlaceHigh(after.current.heap, after.current.planes, mode, ChromaSiting::Dv,
                                  {&after.previous.planes, &after.next.planes}),
                  StatusOk);
        ASSERT_EQ(deinterlaceHigh(first.heap, first.planes, mode, ChromaSiting::Dv,
                                  {nullptr, &after.next.planes}),
                  StatusOk);
        EXPECT_EQ(copy(after.current.planes.luma), copy(first.planes.luma));
    }
}

TEST(HighDeinterlace, MotionTooFastToFollowIsNoWorseThanTheFrameAlone) {
    // 40 samples a field: beyond any block's reach.
    for (int32_t mode : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        MovingStream s(40.0, 3.0, mode);
        ASSERT_EQ(deinterlaceHigh(s.current.heap, s.current.planes, mode, ChromaSiting::Dv,
                                  {&s.previous.planes, &s.next.planes}),
                  StatusOk);
        const double alone = rebuiltError(s.alone.planes, mode, 40.0, 3.0);
        const double stream = rebuiltError(s.current.planes, mode, 40.0, 3.0);
        std::printf("fast mode %d: alone %.3f stream %.3f\n", mode, alone, stream);
        EXPECT_LE(stream, alone * 1.02);
    }
}

TEST(HighDeinterlace, AFrameWhoseEvenLinesComeFirstIsRebuiltInItsOwnOrder) {
    for (int32_t mode : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        MovingStream right(4.0, 0.0, mode, true);
        MovingStream wrong(4.0, 0.0, mode, true);
        ASSERT_EQ(deinterlaceHigh(right.current.heap, right.current.planes, mode, ChromaSiting::Dv,
                                  {&right.previous.planes, &right.next.planes}, nullptr, nullptr,
                                  VectorLevel::Avx2, true),
                  StatusOk);
        ASSERT_EQ(deinterlaceHigh(wrong.current.heap, wrong.current.planes, mode, ChromaSiting::Dv,
                                  {&wrong.previous.planes, &wrong.next.planes}),
                  StatusOk);
        const double space = rebuiltError(right.alone.planes, mode, 4.0, 0.0, true);
        EXPECT_LT(rebuiltError(right.current.planes, mode, 4.0, 0.0, true), 0.5 * space);
        // Taken in DV's own order, the fields around are two fields off
        // the instant on one side.
        EXPECT_GT(rebuiltError(wrong.current.planes, mode, 4.0, 0.0, true),
                  2 * rebuiltError(right.current.planes, mode, 4.0, 0.0, true));
    }
}

}  // namespace
}  // namespace zeb
