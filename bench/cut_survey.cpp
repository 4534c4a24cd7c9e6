// zeb_cut_survey: how much the DC picture changes between neighbouring
// frames of one shot, and across a cut. Each argument is a raw DV stream
// holding one shot, named PHOTO-MOTION.dv; the neighbouring frames of every
// stream give the within-shot changes, and the last frame of every stream
// against the first frame of every stream of another photograph gives the
// changes at a cut. Prints the distribution of each measure on both sides,
// and the worst cases, so that a threshold can be set between them.
//
//   zeb_cut_survey MAP_DIR CLIP.dv...     (bench/cut_survey.sh makes the clips)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "format/containers.h"
#include "input/frame_look.h"
#include "pipeline/converter.h"

namespace {

using zeb::FrameLook;

// One input stream. `photo` is the part of the name before the first dash and decides whether two
// clips show the same photograph.
struct Clip {
    std::string name;
    std::string photo;
    std::vector<std::unique_ptr<FrameLook>> frames;
};

// A measured change together with the frame or clip pair it came from, so that the extreme cases
// can be named in the output.
struct Sample {
    double value;
    std::string where;
};

// A file that cannot be opened gives no bytes, and main then keeps a clip without frames, which
// adds no pairs.
std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    uint8_t chunk[1 << 16];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    std::fclose(file);
    return bytes;
}

// The luma DCs placed as the picture shows them, 90 columns.
std::vector<int32_t> lumaGrid(const FrameLook& look, const zeb::BlockMap& map) {
    // Sized for the taller, 625-line picture. A 525-line picture uses the first 60 rows, and cells
    // that no block reaches stay 0.
    std::vector<int32_t> grid(90 * 72, 0);
    for (int32_t m = 0; m < look.macroblocks; ++m) {
        for (int32_t b = 0; b < 4; ++b) {
            // The map gives a byte offset into the preview picture, which is turned back into row
            // and column. An offset of (2 * kPreviewColumns + 5) * kPreviewPixelBytes is row 2,
            // column 5, and lands in grid cell 2 * 90 + 5 = 185.
            const int32_t offset = map.dcPositions[m * 6 + b];
            const int32_t pixel = offset / zeb::kPreviewPixelBytes;
            const int32_t row = pixel / zeb::kPreviewColumns;
            const int32_t column = pixel % zeb::kPreviewColumns;
            if (row < 72 && column < 90) {
                grid[row * 90 + column] = look.dc[m * 6 + b];
            }
        }
    }
    return grid;
}

// Compares blocks by their index and needs no map, because the same index means the same place in
// two frames of one system. The macroblock count of `a` is used for both, so the frames must not
// differ in system.
double lumaOnly(const FrameLook& a, const FrameLook& b) {
    int64_t sum = 0;
    for (int32_t m = 0; m < a.macroblocks; ++m) {
        for (int32_t k = 0; k < 4; ++k) {
            sum += std::abs(a.dc[m * 6 + k] - b.dc[m * 6 + k]);
        }
    }
    return static_cast<double>(sum) / (4.0 * a.macroblocks);
}

// Mean difference of 6 x 6-block averages (48 x 48 pixels of the picture).
double pooled(const FrameLook& a, const FrameLook& b, const zeb::BlockMap& map) {
    const std::vector<int32_t> x = lumaGrid(a, map);
    const std::vector<int32_t> y = lumaGrid(b, map);
    const int32_t rows = a.system == zeb::kSystem625 ? 72 : 60;
    double sum = 0;
    int32_t cells = 0;
    for (int32_t r = 0; r + 6 <= rows; r += 6) {
        for (int32_t c = 0; c + 6 <= 90; c += 6) {
            int32_t sx = 0;
            int32_t sy = 0;
            for (int32_t i = 0; i < 6; ++i) {
                for (int32_t j = 0; j < 6; ++j) {
                    sx += x[(r + i) * 90 + c + j];
                    sy += y[(r + i) * 90 + c + j];
                }
            }
            // The difference of the two sums over 36 equals the difference of the two averages:
            // sums of 3600 and 3960 are 10 levels apart.
            sum += std::abs(sx - sy) / 36.0;
            ++cells;
        }
    }
    return sum / cells;
}

// The mean absolute difference of all six DCs of each macroblock, per luma
// block, in levels.
double allDcs(const FrameLook& a, const FrameLook& b) {
    // Six DCs are summed but the divisor counts only the four luma blocks, so a difference of 2 in
    // every DC gives 6 * 2 / 4 = 3, not 2.
    int64_t sum = 0;
    for (int32_t k = 0; k < 6 * a.macroblocks; ++k) {
        sum += std::abs(a.dc[k] - b.dc[k]);
    }
    return static_cast<double>(sum) / (4.0 * a.macroblocks);
}

// One signature for every measure lets main run them in a single loop; measures that compare by
// index ignore the map. The lambdas capture nothing, which is what allows them to be stored as
// plain function pointers.
struct Measure {
    const char* name;
    double (*of)(const FrameLook&, const FrameLook&, const zeb::BlockMap&);
};

// The first is what dvstill index uses; the others are there to compare.
const Measure kMeasures[] = {
    {"pictureChange: DC histograms (per cent)",
     [](const FrameLook& a, const FrameLook& b, const zeb::BlockMap&) {
         return zeb::pictureChange(a, b);
     }},
    {"block by block, Y, Cr and Cb (levels)",
     [](const FrameLook& a, const FrameLook& b, const zeb::BlockMap&) { return allDcs(a, b); }},
    {"block by block, luma only (levels)",
     [](const FrameLook& a, const FrameLook& b, const zeb::BlockMap&) { return lumaOnly(a, b); }},
    {"6 x 6-block averages, luma (levels)", pooled},
};

// Takes the nearest sample and does not interpolate, so the list must already be in ascending
// order. For 201 samples p99 is index 198; for 4 samples the median position 1.5 rounds up to
// index 2.
double percentile(const std::vector<Sample>& sorted, double p) {
    const size_t at = static_cast<size_t>(std::lround(p / 100.0 * (sorted.size() - 1)));
    return sorted[at].value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zeb_cut_survey MAP_DIR CLIP.dv...\n");
        return 2;
    }
    zeb::Converter converter(argv[1]);
    // Index 0 is for 525 lines and index 1 for 625. Each is fetched when the first frame of that
    // system turns up, so a survey of one system does not ask for the other map.
    const zeb::BlockMap* maps[2] = {nullptr, nullptr};
    std::vector<Clip> clips;
    for (int i = 2; i < argc; ++i) {
        Clip clip;
        clip.name = std::filesystem::path(argv[i]).stem().string();
        // "beach-pan" gives the photo "beach". A name without a dash is taken whole, because
        // find() then returns npos.
        clip.photo = clip.name.substr(0, clip.name.find('-'));
        const std::vector<uint8_t> bytes = readAll(argv[i]);
        size_t at = 0;
        // The line system is known only after the frame has been looked at, so the test can ask
        // for no more than the smaller frame size. The step below then uses the size of the system
        // that was found.
        while (at + zeb::kRawFrameBytes525 <= bytes.size()) {
            auto look = std::make_unique<FrameLook>();
            zeb::lookAtRawFrame(bytes.data() + at, bytes.size() - at, look.get());
            if (look->system == 0) {
                std::fprintf(stderr, "%s: no header block at %zu\n", argv[i], at);
                return 1;
            }
            at += look->system == zeb::kSystem625 ? zeb::kRawFrameBytes625 : zeb::kRawFrameBytes525;
            const int32_t which = look->system == zeb::kSystem625 ? 1 : 0;
            if (maps[which] == nullptr &&
                converter.maps.get(converter.heap, converter.mapFolder, look->system,
                                   &maps[which]) != zeb::StatusOk) {
                std::fprintf(stderr, "no map file in %s\n", argv[1]);
                return 1;
            }
            clip.frames.push_back(std::move(look));
        }
        clips.push_back(std::move(clip));
    }

    size_t within = 0;
    for (const Clip& clip : clips) {
        // The test for an empty clip is needed because the size is unsigned and 0 - 1 would wrap
        // to a huge number.
        within += clip.frames.size() > 0 ? clip.frames.size() - 1 : 0;
    }
    std::printf("%zu clips, %zu within-shot pairs\n\n", clips.size(), within);
    for (const Measure& measure : kMeasures) {
        std::vector<Sample> inside;
        std::vector<Sample> cuts;
        std::vector<Sample> sameScene;  // cuts to another movement over the same photograph
        for (const Clip& clip : clips) {
            for (size_t f = 1; f < clip.frames.size(); ++f) {
                const FrameLook& a = *clip.frames[f - 1];
                const FrameLook& b = *clip.frames[f];
                inside.push_back({measure.of(a, b, *maps[a.system == zeb::kSystem625 ? 1 : 0]),
                                  clip.name + " frame " + std::to_string(f)});
            }
        }
        for (const Clip& from : clips) {
            // Every ordered pair counts, since A to B compares the end of A with the start of B,
            // and B to A compares other frames. Three clips of different photographs and one
            // system give six cuts.
            for (const Clip& to : clips) {
                if (&from == &to || from.frames.empty() || to.frames.empty()) {
                    continue;
                }
                const FrameLook& a = *from.frames.back();
                const FrameLook& b = *to.frames.front();
                // The measures go by block index and a common grid, so a pair of different line
                // systems has no meaningful value.
                if (a.system != b.system) {
                    continue;
                }
                // Pairs over the same photograph are kept apart, because their pictures can be
                // much alike and would pull down the low end of the cut distribution.
                const Sample sample{measure.of(a, b, *maps[a.system == zeb::kSystem625 ? 1 : 0]),
                                    from.name + " -> " + to.name};
                (from.photo == to.photo ? sameScene : cuts).push_back(sample);
            }
        }
        auto byValue = [](const Sample& x, const Sample& y) { return x.value < y.value; };
        std::sort(inside.begin(), inside.end(), byValue);
        std::sort(cuts.begin(), cuts.end(), byValue);
        std::printf("%s\n", measure.name);
        std::printf("  within shots (%zu): median %.2f  p90 %.2f  p99 %.2f  p99.9 %.2f  max %.2f\n",
                    inside.size(), percentile(inside, 50), percentile(inside, 90),
                    percentile(inside, 99), percentile(inside, 99.9), inside.back().value);
        std::printf("  at cuts (%zu):      min %.2f  p0.1 %.2f  p1 %.2f  p10 %.2f  median %.2f\n",
                    cuts.size(), cuts.front().value, percentile(cuts, 0.1), percentile(cuts, 1),
                    percentile(cuts, 10), percentile(cuts, 50));
        // Counts the cuts that would be missed by a threshold high enough to pass every
        // within-shot pair. With a largest within-shot change of 12, cuts of 10, 12 and 15 give 2.
        const size_t overlap =
            static_cast<size_t>(std::count_if(cuts.begin(), cuts.end(), [&](const Sample& s) {
                return s.value <= inside.back().value;
            }));
        std::printf("  cuts at or below the largest within-shot change: %zu\n", overlap);
        std::printf("  largest within shots:");
        // Both lists are in ascending order, so the hardest cases are at the end of `inside` and
        // at the front of `cuts`.
        for (size_t k = 0; k < 4 && k < inside.size(); ++k) {
            const Sample& s = inside[inside.size() - 1 - k];
            std::printf("  %s %.2f;", s.where.c_str(), s.value);
        }
        std::printf("\n  smallest at cuts:");
        for (size_t k = 0; k < 4 && k < cuts.size(); ++k) {
            std::printf("  %s %.2f;", cuts[k].where.c_str(), cuts[k].value);
        }
        std::printf("\n");
        // kCutThreshold is on the scale of pictureChange, so it is applied to the first table
        // entry alone; that measure must stay first in kMeasures.
        if (&measure == &kMeasures[0]) {
            auto above = [](const std::vector<Sample>& samples) {
                return std::count_if(samples.begin(), samples.end(),
                                     [](const Sample& s) { return s.value > zeb::kCutThreshold; });
            };
            std::printf(
                "  above the threshold %.1f: %ld of %zu within shots, %ld of %zu cuts, "
                "%ld of %zu cuts between movements over the same photograph\n",
                zeb::kCutThreshold, static_cast<long>(above(inside)), inside.size(),
                static_cast<long>(above(cuts)), cuts.size(), static_cast<long>(above(sameScene)),
                sameScene.size());
        }
        std::printf("\n");
    }
    return 0;
}
