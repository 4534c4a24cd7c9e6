// The batch command: many sources, or every frame of a raw stream, converted
// on several threads, one Converter per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "naming.h"
#include "picture.h"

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
    std::string outputFolder;
    unsigned jobs = 0;  // 0: one per core
    FrameRange frames;
    bool quiet = false;
    PictureOptions picture;
    bool formatGiven = false;  // --format was given (else a template's extension may choose)
    NameTemplate names;        // --name; today's names by default
    std::string mapFolder;
};

// Makes SIGINT and SIGTERM stop a batch after the pictures in progress.
void installInterruptHandler();

// Runs the batch; returns the exit status: 0 when every picture was
// written, 1 when any input or frame failed, 2 for a usage failure found
// before any work, 130 when interrupted. Failures are reported on standard
// error as they happen, each distinct one once (failures that differ only in
// the file or frame they name are one); at the end each that happened more
// than once is told again with its count and the first file or frame.
//
// Names that do not depend on the frames' packs are all made before any
// work, and two pictures with one name are a usage failure. Names made of
// packs ({timecode}, {date}, {time}) are made as the frames are read, in the
// order of the inputs and their frames, and a repeated one gets the first
// free suffix "-2", "-3"... (a tape's timecode may start again).
int runBatch(const BatchOptions& options);

}  // namespace dvstill
