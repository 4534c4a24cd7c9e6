// The bodies of the differential fuzz targets: on the same input, every
// vector path of an optimised stage and its scalar twin (and, for the
// decoder, the staged reference) must leave the same bytes. A difference
// aborts with a message naming the stage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb::fuzz {

// Arbitrary bytes as runs of five video DIF blocks (segments, up to 27; a
// short input is zero-padded to one). The ID bytes of the first block pick
// the line system, whether the run decodes one segment or a frame, which
// segment and where in the picture; those of the second block the block
// layout of the bitstream comparison.
// - Segment runs (15 in 16): the segment's records from the fused and the
//   staged preparation, its AC passes by the fast decoder, by the donor-by-
//   donor fallback and by the reference decoder (also on an arbitrary sound
//   block layout, 1 run in 4), then the segment decoded and placed with the
//   AVX2, SSE2 and scalar transforms and by the staged reference
//   (reconstructSegment) at its map record.
// - Frame runs: a DIF sequence of the input's segments (repeated to fill
//   its 27) as a frame's only sequence, decodeFrame at the three levels
//   against decodeSegmentsReference and the scalar 4:1:1 finisher.
int diffDecode(const uint8_t* data, size_t size);

// Arbitrary bytes as one block of 64 coefficients in column order (as
// int32, int16 or int8 values, or a sparse block, by the first byte) and a
// DCT mode: inverseDctColumns and inverseDct at each level, and the
// placement's AVX2 transform without the short way for a DC alone, against
// inverseDctScalar; a block of a DC alone also against dcOnlyPixel.
int diffIdct(const uint8_t* data, size_t size);

// Arbitrary bytes as the rows of three planes and a picture geometry (one of
// the four of DV with mostly one or two bands of rows, or an arbitrary width
// pair), de-interlaced by a mode as writeBands does it: writeBands with
// BandPath::Vector, Sse2 and FetchAndResample, each on its own copy of the
// planes and with its own resampler cache; the statuses and every byte
// delivered must agree.
int diffBands(const uint8_t* data, size_t size);

// Arbitrary bytes as the rows of a chroma plane (up to 24 rows, or all 576
// now and then; rows of 736 bytes, sometimes wider or narrower):
// interpolateChroma411 at each level against interpolateChroma411Scalar.
int diffChroma(const uint8_t* data, size_t size);

// Arbitrary bytes converted in memory (convertBytes) and from a file in a
// private folder to a BMP file (convertSource); the last byte picks the
// mode. Either both succeed with the same picture or both fail (a raw DV
// frame, which only memory conversions take, aside).
int diffConvert(const uint8_t* data, size_t size);

}  // namespace zeb::fuzz
