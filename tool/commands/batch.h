// The batch command: many sources, or the frames of raw streams and
// containers, converted on several threads, one Converter per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/naming.h"
#include "picture/picture.h"
#include "tape/frames.h"

namespace dvstill {

// Frames first..last of a raw stream; last < 0 means up to the last frame.
struct FrameRange {
    int64_t first = 0;
    int64_t last = -1;
};

// "all", "N" or "A-B" (A <= B); anything else is a usage failure.
FrameRange parseFrameRange(const std::string& text);

struct BatchOptions {
    std::vector<std::string> inputs;
    // Other passes of the tape of the one input (--pass): its frames are
    // those of their merge.
    std::vector<std::string> passes;
    std::string outputFolder;
    unsigned jobs = 0;      // 0: one per core
    FrameSelection frames;  // of each raw stream or container
    bool quiet = false;
    bool strict = false;   // refuse damaged frames instead of concealing what they lost
    bool verbose = false;  // a warning for every damaged frame, not one for each stretch
    PictureOptions picture;
    bool formatGiven = false;  // --format was given (else a template's extension may choose)
    NameTemplate names;        // --name; today's names by default
    std::string mapFolder;
    std::string listFile;  // --list: FILE.csv or FILE.json of the pictures; "" for none
};

// The inputs with each folder among them replaced by the DV files in it (by
// extension: .dv, .dif, .dvf, .dc, .avi, .mov, .qt, .mkv, in any case),
// sorted by name; with `recursive` those of its subfolders too. A folder
// that cannot be read, or that holds no DV file, is a failure naming it.
std::vector<std::string> expandFolders(const std::vector<std::string>& inputs, bool recursive);

// Runs the batch; returns the exit status: 0 when every picture was
// written (damaged frames salvaged are warnings, told by stretches as
// damage_report.h says), 1 when any input or frame
// failed, 2 for a usage failure found before any work, 130 or 143 when
// SIGINT or SIGTERM stopped it (the pictures finished by then are kept).
// Failures are reported on standard error as they happen, each distinct one
// once (failures that differ only in the file or frame they name are one);
// at the end each that happened more than once is told again with its count
// and the first file or frame.
//
// Streams are read and converted as they come: frames go to the workers in
// short runs, a bounded number at a time, so memory stays the same for a
// stream of any length. Names that do not depend on the frames' packs are
// checked before any work: two inputs, or two frames of one stream, that
// would make one name are a usage failure. Names made of packs
// ({timecode}, {date}, {time}) are made as the frames are read, in the order
// of the inputs and their frames, and a repeated one gets the first free
// suffix "-2", "-3"... (a tape's timecode may start again).
int runBatch(const BatchOptions& options);

}  // namespace dvstill
