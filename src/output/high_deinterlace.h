// De-interlacing of the high planes, in place.
//
// Within the one frame a still holds: the lines of one field rebuilt from
// the other field's, following an edge where the kept lines show one (the
// direction of up to two pixels either way whose pixels above and below
// agree over five pixels, taken only where it agrees at least three times
// better than straight up and down, and held within the values around it),
// else by a four-tap cubic between the kept lines. Mode 1 rebuilds the even
// lines everywhere; modes 2 (even) and 3 (odd) only where the woven line
// departs from what the other field gives there (by more than 2 levels,
// fully from 6), the area widened by a pixel across and a line of the field
// up and down, keeping still parts at full vertical resolution.
//
// From a stream, with the frames before and after: modes 2 and 3 tell
// motion from the fields around instead (DV records the odd lines' field
// first, so mode 2 shows a frame's first field and mode 3 its second; a
// frame whose even lines come first, the other way round); the woven line
// stays exactly where no field of either parity differs from the current
// frame, and where it does the line is rebuilt for the kept field's instant
// from space and time: from the fields a field before and after it, moved
// there by half the kept field's motion to the frames around (field_motion.h)
// and read at a quarter sample, wherever the kept field's own samples, the
// two moved fields' agreement and their error beside space's say they
// hold; else from space and the unmoved fields. A neighbour none of whose
// blocks matches (a cut) is left out: a frame between two cuts is the
// frame alone.
//
// Chroma follows luma: 525-line chroma lines and, with a siting by field,
// 625-line chroma rows belong to one field each and are rebuilt from the
// kept field's samples where luma was (from the stream, with the part of
// time that luma took there); 625-line chroma of centred siting covers both
// fields and is left alone.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "base/status.h"
#include "base/workers.h"
#include "output/field_motion.h"
#include "output/high_options.h"
#include "reconstruct/high_planes.h"

namespace zeb {

// Any mode but 1, 2 and 3 leaves the planes alone. With a neighbour, modes
// 2 and 3 look at the fields around instead of at combing: see
// rebuildFromFieldsAround. StatusNoMemory, with the planes unchanged, when
// the work buffers cannot be had. With `workers` of more than one thread
// the luma lines are rebuilt on all of them, to the same values. `motion`,
// where given, is the planes' field motion to the neighbours (at least the
// kept field's), else it is found here with kernels up to `level`;
// `evenFieldFirst` when the even lines hold the frame's first field.
[[nodiscard]] ConvStatus deinterlaceHigh(Heap& heap, HighPlanes& planes, int32_t mode,
                                         ChromaSiting siting, const HighNeighbours& neighbours = {},
                                         WorkerPool* workers = nullptr,
                                         const FieldMotion* motion = nullptr,
                                         VectorLevel level = VectorLevel::Avx2,
                                         bool evenFieldFirst = false);

}  // namespace zeb
