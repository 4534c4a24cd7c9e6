// zeb_merge_bench: the merge of three passes of one tape against the index
// scan of one pass, on one core, with the tape and its passes in /dev/shm.
//
// The tape (--frames frames, 1000 by default) is made with ffmpeg from a
// photograph of Debian's mate-backgrounds package with grain that changes
// every frame, 625 lines. Its three passes are damaged as in the tests: A
// a clogged head (the odd sequences flagged) over a stretch of frames, B
// starting 20 frames later with drop-outs of 40 blocks, C dropping every
// 97th frame and repeating every 101st. Timed, best of --runs, on the core
// the program is pinned to (--cpu; dvstill inherits the pinning):
//   scan      RawFrameAssembler + ShotScanner over pass A (what dvstill
//             index reads every frame with)
//   merge     PassMerger over the three passes, read from their files
//   program   dvstill merge A B C --output M --csv, report to /dev/null
// and the peak memory of the program over the whole passes and over their
// first tenth. The figures: frames of the passes read per second (the three passes'
// frames over the time) and merged frames per second. The target: the merge
// reads the passes at least as fast as the scan reads one. Exit status 1
// when it is missed, 2 on a usage or set-up failure.
//
//   zeb_merge_bench [--frames N] [--runs N] [--cpu N] [--dvstill PATH] [--ffmpeg PATH]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_tape.h"
#include "format/containers.h"
#include "format/dif_layout.h"
#include "input/raw_stream.h"
#include "tape/pass_merge.h"

#ifndef ZEB_DVSTILL
#define ZEB_DVSTILL "dvstill"
#endif

namespace {

namespace fs = std::filesystem;
using zeb_bench::Bytes;
using zeb_bench::readAll;
using zeb_bench::runCommand;
using zeb_bench::secondsOf;
using zeb_bench::writeAll;

constexpr size_t kFrame = zeb::kRawFrameBytes625;
const char* const kNames[] = {"a.dv", "b.dv", "c.dv"};

uint8_t* blockOf(Bytes& frame, int32_t sequence, int32_t place) {
    return frame.data() + (static_cast<size_t>(sequence) * zeb::kDifBlocksPerSequence +
                           static_cast<size_t>(place)) *
                              zeb::kDifBlockBytes;
}

// The three passes of `tape` (frames of 625 lines).
std::vector<Bytes> makePasses(const std::vector<Bytes>& tape) {
    std::vector<Bytes> passes(3);
    std::mt19937 random(11);
    const size_t n = tape.size();
    for (size_t f = 0; f < n; ++f) {
        Bytes a = tape[f];
        if (f % 200 >= 50 && f % 200 < 60 && f > 0) {
            for (int32_t q = 1; q < 12; q += 2) {
                for (int32_t v = 0; v < zeb::kMacroblocksPerSequence; ++v) {
                    const int32_t place = zeb::difVideoPlace(v);
                    uint8_t* block = blockOf(a, q, place);
                    std::memcpy(block, tape[f - 1].data() + (block - a.data()),
                                zeb::kDifBlockBytes);
                    block[3] = static_cast<uint8_t>((block[3] & 0x0F) | 0xA0);
                }
            }
        }
        passes[0].insert(passes[0].end(), a.begin(), a.end());
        if (f >= 20) {
            Bytes b = tape[f];
            if (f % 30 == 7) {
                uint8_t* from = blockOf(b, 2 + static_cast<int32_t>(f % 8), 20);
                for (size_t k = 0; k < 40 * zeb::kDifBlockBytes; ++k) {
                    from[k] = static_cast<uint8_t>(random());
                }
            }
            passes[1].insert(passes[1].end(), b.begin(), b.end());
        }
        if (f % 97 != 96) {
            passes[2].insert(passes[2].end(), tape[f].begin(), tape[f].end());
            if (f % 101 == 100) {
                passes[2].insert(passes[2].end(), tape[f].begin(), tape[f].end());
            }
        }
    }
    return passes;
}

dvstill::PassRead filePass(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    auto assembler = std::make_shared<zeb::RawFrameAssembler>(
        [fd](uint8_t* into, size_t wanted) -> int64_t { return ::read(fd, into, wanted); });
    std::shared_ptr<int> closer(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    return [assembler, closer](zeb::AssembledFrame& frame) { return assembler->next(&frame); };
}

// The tape at `tapePath`, --frames frames made by ffmpeg from the
// photograph with grain that changes every frame; false when ffmpeg (or the
// photograph) is missing.
bool makeTape(const zeb_bench::TapeArgs& args, const fs::path& tapePath) {
    const std::string make =
        "'" + args.ffmpeg +
        "' -hide_banner -nostdin -loglevel error -y -loop 1 -framerate 25 -i "
        "/usr/share/backgrounds/mate/nature/Wood.jpg -vf "
        "\"crop=w='min(iw,trunc(ih*4/3/2)*2)':h='min(ih,trunc(iw*3/4/2)*2)',scale=720:576,"
        "noise=alls=10:allf=t,format=yuv420p\" -frames:v " +
        std::to_string(args.frames) +
        " -c:v dvvideo -aspect 4:3 -timecode 00:10:00:00 "
        "-metadata creation_time=2005-06-01T10:00:00Z -f dv '" +
        tapePath.string() + "'";
    return runCommand(make);
}

// The whole frames of a raw 625-line stream.
std::vector<Bytes> framesOf(const Bytes& stream) {
    std::vector<Bytes> frames;
    for (size_t at = 0; at + kFrame <= stream.size(); at += kFrame) {
        frames.emplace_back(stream.begin() + static_cast<ptrdiff_t>(at),
                            stream.begin() + static_cast<ptrdiff_t>(at + kFrame));
    }
    return frames;
}

// The best times of the scan of pass A, the PassMerger over the three passes
// and the dvstill merge command, with what the merge found.
struct Timings {
    double scanSeconds = 0;
    double mergeSeconds = 0;
    double programSeconds = 0;
    int64_t merged = 0;
    int64_t stillDamaged = 0;
    int64_t repaired = 0;
    bool ok = true;
};

Timings timeAll(const zeb_bench::TapeArgs& args, const fs::path& folder) {
    Timings t;
    int64_t shots = 0;
    t.scanSeconds = secondsOf([&] { return zeb_bench::scanStream(folder / kNames[0], &shots); },
                              args.runs, &t.ok);
    t.mergeSeconds = secondsOf(
        [&] {
            std::vector<dvstill::PassRead> reads;
            for (const char* name : kNames) {
                reads.push_back(filePass(folder / name));
                if (!reads.back()) {
                    return false;
                }
            }
            dvstill::PassMerger merger(std::move(reads));
            dvstill::MergedFrame frame;
            t.merged = 0;
            while (merger.next(&frame)) {
                ++t.merged;
            }
            t.stillDamaged = merger.totals().stillDamaged;
            t.repaired = merger.totals().repaired;
            return true;
        },
        args.runs, &t.ok);
    std::string command = "'" + args.dvstill + "' merge";
    for (const char* name : kNames) {
        command += " '" + (folder / name).string() + "'";
    }
    command += " --csv --output '" + (folder / "merged.dv").string() + "' >/dev/null 2>&1";
    t.programSeconds = secondsOf([&] { return runCommand(command); }, args.runs, &t.ok);
    return t;
}

// Peak memory in KB of dvstill merge over the passes whose files end in
// `suffix` (-1 when it fails).
long peakKb(const std::string& dvstill, const fs::path& folder, const std::string& suffix) {
    std::string run =
        "/usr/bin/time -f %M -o '" + (folder / "peak").string() + "' '" + dvstill + "' merge";
    for (const char* name : kNames) {
        run += " '" + (folder / name).string() + suffix + "'";
    }
    run += " --csv --output '" + (folder / "peak.dv").string() + "' >/dev/null 2>&1";
    if (!runCommand(run)) {
        return -1;
    }
    const Bytes text = readAll(folder / "peak");
    return std::atol(std::string(text.begin(), text.end()).c_str());
}

// The table, the merge's findings and the target; the exit status, 0 when
// the target is met and 1 when it is missed.
int report(const Timings& t, int64_t scanFrames, int64_t passFrames, bool mergedWhole,
           long peakWhole, long peakTenth) {
    const double scanRate = static_cast<double>(scanFrames) / t.scanSeconds;
    const double mergeRate = static_cast<double>(passFrames) / t.mergeSeconds;
    const double programRate = static_cast<double>(passFrames) / t.programSeconds;
    std::printf("| | seconds | pass frames/s | merged frames/s |\n|---|---|---|---|\n");
    std::printf("| scan of pass A | %.3f | %.0f | |\n", t.scanSeconds, scanRate);
    std::printf("| merge of A, B, C | %.3f | %.0f | %.0f |\n", t.mergeSeconds, mergeRate,
                static_cast<double>(t.merged) / t.mergeSeconds);
    std::printf("| dvstill merge --csv | %.3f | %.0f | %.0f |\n", t.programSeconds, programRate,
                static_cast<double>(t.merged) / t.programSeconds);
    std::printf(
        "merged %lld frames: %lld video blocks repaired, %lld still lost; the merged "
        "stream %s the tape\n",
        static_cast<long long>(t.merged), static_cast<long long>(t.repaired),
        static_cast<long long>(t.stillDamaged), mergedWhole ? "is" : "is NOT");
    std::printf(
        "peak memory of dvstill merge: %ld KB over the passes, %ld KB over their first "
        "tenth\n",
        peakWhole, peakTenth);
    const bool met = mergeRate >= scanRate && mergedWhole;
    std::printf(
        "target (the merge reads passes at least as fast as the scan reads one, and gives "
        "the tape back): %s\n",
        met ? "met" : "MISSED");
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const program = "zeb_merge_bench";
    zeb_bench::TapeArgs args;
    args.frames = 1000;
    args.dvstill = ZEB_DVSTILL;
    if (!zeb_bench::parseTapeArgs(argc, argv, program, &args)) {
        return 2;
    }
    if (args.frames < 2 || args.runs < 1) {
        std::fprintf(stderr, "zeb_merge_bench: --frames must be at least 2, --runs 1\n");
        return 2;
    }
    if (!zeb_bench::firstAllowedCore(program, &args.cpu)) {
        return 2;
    }
    const fs::path folder = zeb_bench::scratchFolder(program);
    const fs::path tapePath = folder / "tape.dv";
    // The tape, made before the pinning (ffmpeg may use every core for it).
    if (!makeTape(args, tapePath)) {
        std::fprintf(stderr,
                     "zeb_merge_bench: ffmpeg could not make the tape (mate-backgrounds?)\n");
        fs::remove_all(folder);
        return 2;
    }
    const Bytes tapeBytes = readAll(tapePath);
    const std::vector<Bytes> tape = framesOf(tapeBytes);
    const std::vector<Bytes> passes = makePasses(tape);
    int64_t passFrames = 0;
    for (size_t p = 0; p < passes.size(); ++p) {
        writeAll(folder / kNames[p], passes[p]);
        passFrames += static_cast<int64_t>(passes[p].size() / kFrame);
    }
    if (!zeb_bench::pinToCore(program, args.cpu)) {
        fs::remove_all(folder);
        return 2;
    }
    std::printf(
        "tape: %zu frames of 625 lines; passes of %zu, %zu and %zu frames in %s; core %d; "
        "best of %d runs\n",
        tape.size(), passes[0].size() / kFrame, passes[1].size() / kFrame,
        passes[2].size() / kFrame, folder.c_str(), args.cpu, args.runs);

    const Timings t = timeAll(args, folder);
    const bool mergedWhole = readAll(folder / "merged.dv") == tapeBytes;
    // Peak memory of the program over the whole passes and over their first
    // tenth: a window of frames, not the tapes, so the two are alike.
    for (size_t p = 0; p < passes.size(); ++p) {
        const size_t tenth = passes[p].size() / kFrame / 10 * kFrame;
        writeAll(folder / (std::string(kNames[p]) + ".tenth"),
                 Bytes(passes[p].begin(), passes[p].begin() + static_cast<ptrdiff_t>(tenth)));
    }
    const long peakWhole = peakKb(args.dvstill, folder, "");
    const long peakTenth = peakKb(args.dvstill, folder, ".tenth");
    fs::remove_all(folder);
    if (!t.ok) {
        std::fprintf(stderr, "zeb_merge_bench: a run failed\n");
        return 2;
    }
    return report(t, static_cast<int64_t>(passes[0].size() / kFrame), passFrames, mergedWhole,
                  peakWhole, peakTenth);
}
