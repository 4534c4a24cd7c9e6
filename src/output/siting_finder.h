// Finding the chroma siting of a stream from its pictures. DV does not
// record where its encoder put the chroma samples, but the picture shows it:
// colour edges lie on luma edges in nearly every scene, so chroma placed
// where its encoder took it has its edges on the luma edges, and chroma
// placed anywhere else has them shifted by the difference.
//
// For each candidate siting the chroma planes are interpolated onto the luma
// grid as that siting places them, and the gradient magnitudes of luma and
// chroma are cross-correlated along the lines (and, in 625 lines, down the
// lines of each field) at quarter-pixel lags; the correlation's peak, refined
// by a parabola, is how far the chroma edges lie from the luma edges. The
// candidate whose offset is nearest zero is the siting. Cb and Cr, and the
// two fields, are measured apart, since DV's 625-line siting puts them on
// different lines. The correlations of several frames add up, so a stream
// is judged on all the frames looked at together.
#pragma once

#include <cstdint>
#include <string>

#include "base/cpu.h"
#include "base/memory.h"
#include "base/status.h"
#include "output/high_options.h"
#include "reconstruct/high_planes.h"

namespace zeb {

constexpr int32_t kSitingCandidates = 3;  // indexed by ChromaSiting
// Lags -3 .. +3 pixels (lines) in quarter steps.
constexpr int32_t kSitingLags = 25;
constexpr double kSitingLagStep = 0.25;

// What the frames looked at say: for each candidate, direction (0 along the
// lines, 1 down the lines of a field) and group (Cb field 0, Cb field 1,
// Cr field 0, Cr field 1), the sum over the frames of luma gradient times
// chroma gradient at each lag.
struct SitingEvidence {
    DvSystem system = 0;  // of the first frame added; frames of another are left out
    int32_t frames = 0;
    double correlation[kSitingCandidates][2][4][kSitingLags] = {};
    // Areas of the luma with detail, and those of them whose lines lie
    // further from the mean of their neighbours in the frame than in their
    // field: in a progressive or still area the nearer lines predict a line
    // better; where the scene moved between two fields taken at different
    // instants, the frame's neighbours, of the other field, predict it worse.
    int64_t detailedAreas = 0;
    int64_t combedAreas = 0;
    // 525 lines: the luma edges along the lines that stand alone (no other
    // step of half their size within six samples), each counted once for
    // every candidate in the quarter-pixel lag where the chroma steps around
    // it peak. Every edge is one vote: a few strong edges whose colour lies
    // off them (a photograph's fringes) cannot outweigh the many, as they
    // outweigh them in the correlations.
    int64_t edgeVotes[kSitingCandidates][kSitingLags] = {};
};

// Adds the correlations of `planes` to `evidence`, with the widest kernel up
// to `level` (every level adds the very same sums). StatusNoMemory when the
// work buffers cannot be had, StatusInvalid for planes of no known system or
// of another system than the frames added before (evidence unchanged).
[[nodiscard]] ConvStatus gatherSitingEvidence(Heap& heap, const HighPlanes& planes,
                                              SitingEvidence& evidence, VectorLevel level);

// The siting chosen and why.
struct SitingChoice {
    ChromaSiting siting = ChromaSiting::Dv;
    // False when the frames did not decide (too little colour detail, or the
    // candidates too close): `siting` is then DV's own.
    bool decided = false;
    // 0 .. 1: how clearly the chosen siting beat the next best.
    double confidence = 0.0;
    int32_t frames = 0;
    // Whether the fields of the frames showed the scene at two instants.
    bool fieldsDiffer = false;
    // Pixels between chroma and luma edges with each candidate (negative
    // where not measured: FieldCentred in 525 lines, which is Centred there).
    double offset[kSitingCandidates] = {-1.0, -1.0, -1.0};
    // The share of each candidate's correlation peak that stands above its
    // floor: near 0 for a picture with no colour edges on its luma edges.
    double detail[kSitingCandidates] = {};
    // 625 lines: picture lines between the Cb and the Cr edges down the
    // fields with each candidate (negative where not measured). DV's siting
    // puts Cb and Cr two lines apart, the centrings on one line, so the
    // wrong kind shows them about two lines further apart or nearer than
    // the right one, whatever offset the picture's own colour edges have.
    double split[kSitingCandidates] = {-1.0, -1.0, -1.0};
    // 525 lines: the median lag of the edge votes with each candidate
    // (negative where not measured) and the edges that voted.
    double voted[kSitingCandidates] = {-1.0, -1.0, -1.0};
    int64_t voters = 0;
    // Whether those votes chose against the correlations.
    bool byVotes = false;
    // Whether that distance chose against the offsets nearest zero.
    bool bySplit = false;
    // One line for a person: "centred: chroma edges 0.9 px off luma with dv
    // siting, 0.1 px with centred, over 5 frames".
    std::string reason;
};

// The name of a siting as the tool spells it: dv, centred, field-centred.
const char* sitingName(ChromaSiting siting);

// The choice the evidence supports; DV's own siting, not decided, without
// frames or where they do not tell.
SitingChoice chooseSiting(const SitingEvidence& evidence);

}  // namespace zeb
