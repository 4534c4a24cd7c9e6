// The index command: the shots of raw DV streams (or DV in AVI, QuickTime
// or Matroska), found by a quick scan of DCs and packs, each with a DC
// thumbnail at its display shape and, on request, its best still; written
// as DIR/index.html, DIR/shots.json, DIR/thumbs/ and DIR/stills/.
// And the best still of a frame range, for convert --best.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture/burn_in.h"
#include "picture/naming.h"

namespace dvstill {

struct IndexOptions {
    std::vector<std::string> inputs;
    // Other passes of the tape of the one input (--pass): the index is that
    // of their merge.
    std::vector<std::string> passes;
    std::string outputFolder;
    bool stills = false;     // decode candidates and write each shot's best still
    bool errorMaps = false;  // and beside each still its error map
    bool quiet = false;      // no progress bar and no summary
    bool verbose = false;    // a warning for every damaged frame, not one for each stretch
    int32_t mode = 0;        // de-interlace of the stills, as convert's
    size_t candidates = 4;   // frames per shot decoded for its best still
    // The stills at high quality, their chroma siting found from each shot
    // (the default), or the exact picture.
    bool highStills = true;
    // The camera clock's error: the stills' recording date and time, in
    // their texts, EXIF and burnt-in text, are shifted by it.
    ClockOffset clockOffset;
    // Text drawn onto each still; none when null.
    std::shared_ptr<const BurnIn> burnIn;
    std::string mapFolder;
};

// Runs the index; returns the exit status: 0 when every source was read to
// its end and everything written (damaged frames included, each stretch of
// them with a warning), 1 when a source could not be read whole
// (the rest is still indexed, and the reason shown on the page and on
// standard error) or nothing could be written. Throws a Failure when the
// output folder cannot be made.
int runIndex(const IndexOptions& options);

// The frame of frames first..last (last < 0: to the end) of the DV stream
// at `path` (raw, or in a container; read as convert reads it, blocks placed
// by their IDs) that makes the best still: up to `candidates` frames ranked
// by the quick look are decoded and scored. Prints the choice and its score
// on standard error unless `quiet`. Throws a Failure naming the file when it
// is no stream, can be read only once (the frame chosen is read again) or
// the range holds no frame. With `passes` (other passes of the same tape)
// the frames are those of their merge.
int64_t pickBestFrame(const std::string& path, int64_t first, int64_t last,
                      const std::string& mapFolder, bool quiet, size_t candidates = 8,
                      const std::vector<std::string>& passes = {});

// The index subcommand and its options, registered on the program's app.
class BestFrameOption {
  public:
    explicit BestFrameOption(CLI::App* convert);
    bool given() const { return !range_.empty(); }
    // The best frame of the range of `source`, as pickBestFrame chooses it.
    int64_t frameOf(const std::string& source, const std::string& mapFolder,
                    const std::vector<std::string>& passes = {}) const;

  private:
    std::string range_;
};

}  // namespace dvstill
