// The chroma siting of a stream's stills, found once per stream: its
// chroma edges measured against its luma edges on a few whole frames (the
// library's survey), the choice then fixed for every still made of it.
#pragma once

#include <cstdint>
#include <string>

#include "input/sources.h"
#include "picture/picture.h"
#include "pipeline/siting_survey.h"

namespace dvstill {

// Whether pictures of `options` find their siting: high quality, auto.
bool findsSiting(const PictureOptions& options);

// Gathers a stream's frames for the survey: whole frames one second apart
// from the first (every 25th or 30th), five at most; of a stream known to
// be shorter than five seconds (`expectedFrames`, -1 when not known),
// spread evenly over it.
class SitingSurveyor {
  public:
    static constexpr int32_t kFrames = 5;

    explicit SitingSurveyor(zeb::Converter& converter, int64_t expectedFrames = -1)
        : converter_(converter), expectedFrames_(expectedFrames) {}
    // Measures `frame` when it is one of those; false once enough are in.
    bool offer(const SourceFrame& frame);
    // Measures the frame held in `bytes` (a DvfFile or one raw frame).
    void add(zeb::DvSystem system, const Bytes& bytes);
    zeb::SitingChoice choice() const;

  private:
    zeb::Converter& converter_;
    zeb::SitingEvidence evidence_;
    std::string problem_;  // why frames could not be measured, when none was
    int64_t expectedFrames_;
    int32_t offered_ = 0;
};

// The siting of `source`'s stills: a DV still's from its frame, a stream's
// from the frames SitingSurveyor takes. A stream that cannot be read twice
// (standard input) and a DC preview get none: frames 0.
zeb::SitingChoice surveySource(zeb::Converter& converter, const Source& source);

// The siting of the stills of a raw file made from the frame at `offset`
// on: the survey's frames taken as SitingSurveyor takes them, from that
// frame instead of the first (one second apart, or spread over what is
// left of a stream shorter than five seconds from there), each read where
// it lies, a read apiece. Other sources as surveySource surveys them.
zeb::SitingChoice surveyFrom(zeb::Converter& converter, const Source& source, int64_t offset);

// `options` with the siting of `choice` fixed, where it was measured; as
// they are otherwise (each still then finds its own).
PictureOptions withSiting(const PictureOptions& options, const zeb::SitingChoice& choice);

}  // namespace dvstill
