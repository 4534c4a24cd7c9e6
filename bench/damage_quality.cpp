// How close the still of a frame damaged as a deck damages tape comes to the
// undamaged frame: tests/data/noisy625.dv's frame 1 with the blocks of a
// clogged head (odd sequences; the same positions in every pair of
// sequences) or a drop-out (a stretch, partly unconcealed) taken from
// frame 0 with STA 0xA (tests/support/deck_damage.h). PSNR over R, G and B
// against the undamaged frame's own still, exact and high quality, for:
//   exact       the library's exact decode of the damaged frame
//   all         concealment with pass 3 as in the exact decode
//   before      pass 3 kept to the macroblocks before the first damaged one
//   without     pass 3 without the damaged macroblocks
//   nothing     no pass 3 in a segment with damaged macroblocks
// each with the frames around it at hand (unconcealed macroblocks taken from
// frame 0) and alone (filled from the picture around them).
//
//   zeb_damage_quality [--save DIR]
//
// --save writes every picture as PNG (PATTERN.QUALITY.METHOD.png).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/converter.h"
#include "pipeline/picture_sinks.h"
#include "pipeline/salvage.h"
#include "support/deck_damage.h"
#include "support/images.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
    Bytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        std::fclose(f);
    }
    return bytes;
}

zeb::test::Image fromSink(zeb::MemoryPictureSink& sink) {
    zeb::test::Image image;
    uint8_t* pixels = sink.take();
    if (pixels != nullptr) {
        image.width = sink.width();
        image.height = sink.height();
        image.channels = 3;
        image.pixels.assign(pixels, pixels + 3 * sink.width() * sink.height());
        for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
            std::swap(image.pixels[i], image.pixels[i + 2]);  // B, G, R to R, G, B
        }
    }
    std::free(pixels);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    std::string save;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
            save = argv[++i];
        }
    }
    const Bytes stream = readFile(std::string(ZEB_FIXTURE_DIR) + "/noisy625.dv");
    constexpr size_t kFrame = 144000;
    if (stream.size() < 3 * kFrame) {
        std::fprintf(stderr, "noisy625.dv missing\n");
        return 1;
    }
    const Bytes f0(stream.begin(), stream.begin() + kFrame);
    const Bytes f1(stream.begin() + kFrame, stream.begin() + 2 * kFrame);
    const Bytes f2(stream.begin() + 2 * kFrame, stream.begin() + 3 * kFrame);
    struct Pattern {
        const char* name;
        zeb::test::DeckDamage damage;
    };
    const Pattern patterns[] = {{"odd-sequences", zeb::test::DeckDamage::OddSequences},
                                {"same-positions", zeb::test::DeckDamage::SamePositions},
                                {"stretch", zeb::test::DeckDamage::Stretch}};
    struct Rule {
        const char* name;
        zeb::SharedBitsRule rule;
    };
    const Rule rules[] = {{"all", zeb::SharedBitsRule::All},
                          {"before", zeb::SharedBitsRule::BeforeFirstDamaged},
                          {"without", zeb::SharedBitsRule::WithoutDamaged},
                          {"nothing", zeb::SharedBitsRule::Nothing}};
    std::printf("%-15s %-6s %8s", "pattern", "path", "exact");
    for (const Rule& rule : rules) {
        std::printf(" %8s %8s", (std::string(rule.name) + "+f").c_str(), rule.name);
    }
    std::printf("   (PSNR dB against the undamaged frame; +f: frames around at hand)\n");
    for (const Pattern& pattern : patterns) {
        const Bytes damaged = zeb::test::damageAsDeck(f1, f0, pattern.damage);
        for (const bool high : {false, true}) {
            zeb::Converter converter(ZEB_MAP_DIR);
            converter.settings.quality =
                high ? zeb::OutputQuality::High : zeb::OutputQuality::Exact;
            const char* path = high ? "high" : "exact";
            zeb::MemoryPictureSink cleanSink;
            zeb::MemoryPictureSink exactSink;
            if (zeb::convertBytes(converter, f1.data(), f1.size(), 0, cleanSink) != zeb::StatusOk ||
                zeb::convertBytes(converter, damaged.data(), damaged.size(), 0, exactSink) !=
                    zeb::StatusOk) {
                std::fprintf(stderr, "conversion failed\n");
                return 1;
            }
            const zeb::test::Image clean = fromSink(cleanSink);
            const zeb::test::Image exact = fromSink(exactSink);
            const std::string stem = save + "/" + pattern.name + "." + path;
            if (!save.empty()) {
                zeb::test::writePng(stem + ".undamaged.png", clean);
                zeb::test::writePng(stem + ".exact.png", exact);
            }
            std::printf("%-15s %-6s %8.2f", pattern.name, path, zeb::test::psnr(exact, clean));
            for (const Rule& rule : rules) {
                for (const bool around : {true, false}) {
                    zeb::FrameSalvager salvager(converter);
                    salvager.setSharedBitsRule(rule.rule);
                    zeb::NeighbourBytes neighbours;
                    if (around) {
                        neighbours = {f0.data(), f0.size(), f2.data(), f2.size()};
                    }
                    zeb::MemoryPictureSink sink;
                    auto found = std::make_unique<zeb::FrameDamage>();
                    if (salvager.convert(zeb::kSystem625, damaged.data(), damaged.size(), 0, sink,
                                         found.get(), neighbours) != zeb::StatusOk) {
                        std::fprintf(stderr, "salvage failed\n");
                        return 1;
                    }
                    const zeb::test::Image picture = fromSink(sink);
                    std::printf(" %8.2f", zeb::test::psnr(picture, clean));
                    if (!save.empty()) {
                        zeb::test::writePng(stem + "." + rule.name + (around ? "+f" : "") + ".png",
                                            picture);
                    }
                }
            }
            std::printf("\n");
        }
    }
    return 0;
}
