// Writing pictures: a DvfFile, a DcFile or one frame of a raw stream
// converted by the library in memory, then stored as a BMP, as a PNG with
// the very same pixels or as a JPEG, the last two with what the frame's
// packs say, and put at its destination only once it is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "input/sources.h"
#include "picture/burn_in.h"
#include "picture/encode.h"
#include "picture/naming.h"
#include "pipeline/converter.h"

namespace dvstill {

struct PictureOptions {
    int32_t mode = 0;  // de-interlace: 0 none, 1 average, 2 adaptive even, 3 adaptive odd
    PictureFormat format = PictureFormat::Bmp;
    int quality = 0;         // JPEG, 1..100; 0: not given, kDefaultJpegQuality
    bool noClobber = false;  // never replace an existing file
    // exact: the library's picture defined to the bit (CNVDV's); high: the
    // high-quality output, with its chroma siting, aspect and size.
    zeb::OutputQuality outputQuality = zeb::OutputQuality::Exact;
    zeb::HighOptions high;
    // A damaged frame of a stream: concealed (its segments decoded so that
    // no block takes bits of another picture, macroblocks without a
    // picture of their own taken from the nearest undamaged frame), or
    // the library's exact decode.
    bool conceal = true;
    // Also write the frame's error map beside the still (error_map.h).
    bool errorMap = false;
    // The camera clock's error: the recording date and time of the texts
    // and EXIF are shifted by it.
    ClockOffset clockOffset;
    // Text drawn onto the picture before it is stored (its recording date
    // and time shifted by clockOffset); none when null.
    std::shared_ptr<const BurnIn> burnIn;
};

// Throws a usage failure when a quality is given for a format other than
// JPEG.
void requireQualityFits(const PictureOptions& options);

// What a conversion reads for one picture: the bytes handed to the library
// (a DvfFile, or a DcFile), with their line system, the label that messages
// name them by, and what is known of the picture.
struct PictureInput {
    Bytes bytes;
    zeb::DvSystem system = 0;
    std::string label;
    PictureFacts facts;
    // The DvfFiles of the frames just before and after it in its stream,
    // for the high-quality de-interlacing; empty where there are none.
    Bytes previous;
    Bytes next;
    // When set, makes the picture into the sink it is given instead of the
    // library converting `bytes` (a damaged frame, salvaged).
    std::function<zeb::ConvStatus(zeb::PictureSink&)> convert;
};

// The input of a DvfFile or DcFile, as much of it as the library reads.
PictureInput readStillInput(const Source& source);

// The input of one frame of a stream as it was read: its DvfFile bytes,
// whatever its blocks hold (the caller decides what a damaged frame needs).
PictureInput readFrameInput(const Source& source, const SourceFrame& frame);

// The raw frame of a whole DvfFile of `system`: each sequence after a
// header block of zeros (the DvfFile keeps none, and no decoder reads it).
// Sequences the DvfFile is too short for stay zeros.
Bytes rawFrameOfDvf(zeb::DvSystem system, const Bytes& dvf);

// The metadata a PNG or JPEG (`format`) of `facts` carries: the texts
// "Source file", "Frame" (raw streams), "Timecode", "Recording date"
// ("YYYY-MM-DD HH:MM:SS", or the date alone) and "Software"; an EXIF block
// with DateTimeOriginal when the recording date is known (see makeExif).
// With a clock offset, "Recording date" and DateTimeOriginal are shifted by
// it, and "Recorded (camera clock)" and DateTimeDigitized keep what the
// tape recorded.
PictureTags tagsOf(const PictureFacts& facts, const Picture& picture, PictureFormat format,
                   const ClockOffset& clockOffset = {});

// Draws `text` with `burnIn` onto the picture's BMP rows.
TextBox burnInto(Picture& picture, const BurnIn& burnIn, const std::string& text);

// Makes sure `converter` holds a sound map for `system`, reading it when it
// has none or the file changed. Throws a Failure naming the map file and
// what is wrong with it.
void loadMap(zeb::Converter& converter, zeb::DvSystem system);

// What one thread keeps from picture to picture: the converted picture, the
// file made of it and the PNG writer's scratch. A batch's worker that hands
// the same buffers to every picture allocates them once, not a few megabytes
// per frame, whose fresh pages cost page faults and whose coming and going
// grows and shrinks the heap under the address-space lock that the other
// workers' page faults wait on.
struct PictureBuffers {
    Picture picture;
    Bytes file;
    zeb::PngScratch png;
};

// Converts `input` and writes the picture at `destination` ("-": standard
// output), in `buffers` when given. Throws a Failure naming the file and the
// reason.
void writePicture(zeb::Converter& converter, const PictureInput& input,
                  const std::string& destination, const PictureOptions& options,
                  PictureBuffers* buffers = nullptr);

// Converts a single still or DC preview into the picture at `destination`.
void convertToPicture(zeb::Converter& converter, const Source& source,
                      const std::string& destination, const PictureOptions& options,
                      PictureBuffers* buffers = nullptr);

}  // namespace dvstill
