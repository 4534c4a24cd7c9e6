// What the index command writes about each shot: the entry of shots.json and
// the tile of index.html, both from one description, and the page around
// the tiles. The page is self-contained: inline CSS, one small inline script
// that marks pictures that fail to load, thumbnails and stills as PNG files
// beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/common.h"
#include "tape/shot_finder.h"
#include "tape/still_picker.h"

namespace dvstill {

struct IndexedStill {
    std::string file;  // relative to the index folder
    int64_t frame = 0;
    int32_t width = 0;
    int32_t height = 0;
    zeb::StillScore score;
    size_t candidates = 0;  // frames decoded and scored
};

// Of an index of merged passes (--pass): the shot's frames that the first
// pass (the stream given) held damaged, and how many of them came out of the
// merge whole. The shot's damaged frames are those still damaged after it.
struct ShotRepair {
    int64_t firstPassDamaged = 0;
    int64_t repaired = 0;
};

struct IndexedShot {
    int64_t number = 0;  // from 1, across all sources
    size_t source = 0;   // index into the sources
    zeb::ShotSummary summary;
    std::string thumbnail;  // relative to the index folder; empty when none could be made
    int32_t thumbnailWidth = 0;
    int32_t thumbnailHeight = 0;
    int64_t thumbnailFrame = -1;
    std::optional<IndexedStill> still;
    std::optional<ShotRepair> repair;  // only with --pass
};

struct IndexedSource {
    std::string path;
    std::string kind;  // "raw DV stream" or the container's format
    int64_t frames = 0;
    int64_t damagedFrames = 0;
    int64_t shots = 0;
    std::string problem;  // what cut the scan short (a read error), else empty
};

// The most shots a source may have and share a row of the page with other
// sources (a card of stills, short clips); one of more takes a row.
constexpr int64_t kSharedRowShots = 4;

// "shot-0001.png".
std::string shotFileName(int64_t number);

// Seconds a number of frames of a line system lasts (25 or 30000/1001 a second).
double shotSeconds(int64_t frames, zeb::DvSystem system);

// The JSON object of one shot, on one line, without separator.
std::string shotJson(const IndexedShot& shot, const std::string& sourcePath);

// The HTML tile of one shot.
std::string shotTile(const IndexedShot& shot);

// The page's start up to the first source's tiles, the heading of each
// source, the end of a source's tiles, and the page's end.
std::string pageStart(const std::vector<IndexedSource>& sources, int64_t shots, int64_t frames);
std::string sourceStart(const IndexedSource& source);
std::string sourceEnd();
std::string pageEnd();

// The whole of shots.json around the shots' objects (each already a line,
// joined with ",\n").
std::string jsonStart();
std::string jsonEnd(const std::vector<IndexedSource>& sources, int64_t shots, int64_t frames,
                    bool stills);

// Text escaped for HTML content and attribute values.
std::string htmlEscape(const std::string& text);

}  // namespace dvstill
