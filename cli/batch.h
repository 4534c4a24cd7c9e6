// The batch command: many sources, or every frame of a raw stream, converted
// on several threads, one Converter per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    std::string mapFolder;
};

// The picture name of frame `index` of a raw stream ("name-000123.bmp"), or
// of a single still (index < 0: "name.bmp").
std::string pictureName(const std::string& input, int64_t index, PictureFormat format);

// Makes SIGINT and SIGTERM stop a batch after the pictures in progress.
void installInterruptHandler();

// Runs the batch; returns the exit status: 0 when every picture was
// written, 1 when any input or frame failed (each failure is reported on
// standard error), 2 for a usage failure found before any work, 130 when
// interrupted.
int runBatch(const BatchOptions& options);

}  // namespace dvstill
