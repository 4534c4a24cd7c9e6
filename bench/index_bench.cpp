// zeb_index_bench: the scan of dvstill index against ffmpeg's contact-sheet
// command, side by side on one core and on the same raw 625-line stream in
// /dev/shm.
//
// The stream (at least --frames frames, 2000 by default) is the committed
// 625-line fixtures joined over and over. Both are timed --runs times (3
// by default) on the core the program is pinned to (--cpu, default the
// first one it may run on; ffmpeg inherits the pinning), best run kept:
//   scan      RawFrameAssembler + ShotScanner over the whole stream (DIF
//             blocks placed by their IDs, as dvstill reads a stream): every
//             frame's DCs, packs and damage read, shots found, candidates
//             kept; nothing decoded (what `dvstill index` does before it
//             writes thumbnails)
//   index     the dvstill program itself: `dvstill index STREAM --output-dir
//             DIR --quiet`, thumbnails, shots.json and index.html written
//   ffmpeg    ffmpeg -threads 1 -i STREAM -vf
//             "select=not(mod(n\,10)),scale=96:72,tile=5x4" grid%03d.png
//             a contact sheet of every tenth frame, 20 to a sheet, over the
//             whole stream (with -frames:v 1 ffmpeg would stop after the
//             first sheet, 200 frames in, and time a tenth of the stream)
// and the figures are checked against the targets: the scan at least 5000
// frames/s and at least 10 times ffmpeg's frames/s. Exit status 1 when a
// target is missed, 2 on a usage or set-up failure.
//
//   zeb_index_bench [--frames N] [--runs N] [--cpu N] [--dvstill PATH] [--ffmpeg PATH]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_tape.h"
#include "format/containers.h"

#ifndef ZEB_FIXTURE_DIR
#define ZEB_FIXTURE_DIR "tests/data"
#endif
#ifndef ZEB_DVSTILL
#define ZEB_DVSTILL "dvstill"
#endif

namespace {

namespace fs = std::filesystem;
using zeb_bench::runCommand;
using zeb_bench::secondsOf;

constexpr double kScanTarget = 5000;  // frames per second on one core
constexpr double kTimesFfmpeg = 10;

const char* const kPieces[] = {"index_a.dv",     "index_b.dv",    "index_c.dv", "index_cut.dv",
                               "index_still.dv", "index_wide.dv", "pan625.dv",  "packs625.dv"};

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The committed 625-line fixtures joined over and over into `stream` until
// it holds at least `wanted` frames; the frames written, or -1 when a fixture
// is missing or not a whole number of 625-line frames.
int64_t writeStream(const fs::path& stream, int64_t wanted) {
    std::vector<zeb_bench::Bytes> pieces;
    for (const char* name : kPieces) {
        pieces.push_back(zeb_bench::readAll(fs::path(ZEB_FIXTURE_DIR) / name));
        if (pieces.back().empty() || pieces.back().size() % zeb::kRawFrameBytes625 != 0) {
            std::fprintf(stderr, "zeb_index_bench: %s/%s is not a 625-line stream\n",
                         ZEB_FIXTURE_DIR, name);
            return -1;
        }
    }
    int64_t frames = 0;
    std::ofstream out(stream, std::ios::binary);
    while (frames < wanted) {
        for (const auto& piece : pieces) {
            out.write(reinterpret_cast<const char*>(piece.data()),
                      static_cast<std::streamsize>(piece.size()));
            frames += static_cast<int64_t>(piece.size() / zeb::kRawFrameBytes625);
        }
    }
    return frames;
}

// The best times of the three: the scan, the dvstill index command and
// ffmpeg's contact sheet; the ok flags false when one of them failed.
struct Timings {
    double scanSeconds = 0;
    int64_t shots = 0;
    bool scanOk = true;
    double indexSeconds = 0;
    bool indexOk = true;
    double ffmpegSeconds = 0;
    bool ffmpegOk = true;
};

Timings timeAll(const zeb_bench::TapeArgs& args, const fs::path& folder, const fs::path& stream) {
    Timings t;
    t.scanSeconds =
        secondsOf([&] { return zeb_bench::scanStream(stream, &t.shots); }, args.runs, &t.scanOk);
    if (!t.scanOk) {
        return t;
    }
    const std::string out = (folder / "index").string();
    t.indexSeconds = secondsOf(
        [&] {
            return runCommand(shellQuoted(args.dvstill) + " index " + shellQuoted(stream.string()) +
                              " --output-dir " + shellQuoted(out) + " --quiet");
        },
        args.runs, &t.indexOk);
    const std::string grid = (folder / "grid%03d.png").string();
    t.ffmpegSeconds = secondsOf(
        [&] {
            return runCommand(shellQuoted(args.ffmpeg) +
                              " -hide_banner -nostdin -loglevel error -y -threads 1 -i " +
                              shellQuoted(stream.string()) +
                              " -vf 'select=not(mod(n\\,10)),scale=96:72,tile=5x4' " +
                              shellQuoted(grid));
        },
        args.runs, &t.ffmpegOk);
    return t;
}

// The lines after the scan's and the exit status: 0 when both targets are
// met, 1 when one is missed.
int report(const zeb_bench::TapeArgs& args, int64_t frames, const Timings& t) {
    const double scanRate = frames / t.scanSeconds;
    if (t.indexOk) {
        std::printf("%-8s %8.3f s  %9.0f frames/s\n", "index", t.indexSeconds,
                    frames / t.indexSeconds);
    } else {
        std::printf("%-8s not run: %s index failed\n", "index", args.dvstill.c_str());
    }
    bool met = scanRate >= kScanTarget;
    std::printf("target: scan >= %.0f frames/s: %s\n", kScanTarget, met ? "met" : "MISSED");
    if (!t.ffmpegOk) {
        std::printf("ffmpeg   not run (%s failed or is missing): no comparison\n",
                    args.ffmpeg.c_str());
        return met ? 0 : 1;
    }
    const double ffmpegRate = frames / t.ffmpegSeconds;
    std::printf("%-8s %8.3f s  %9.0f frames/s\n", "ffmpeg", t.ffmpegSeconds, ffmpegRate);
    const double times = scanRate / ffmpegRate;
    const bool fastEnough = times >= kTimesFfmpeg;
    std::printf("target: scan >= %.0f x ffmpeg: %.1f x, %s\n", kTimesFfmpeg, times,
                fastEnough ? "met" : "MISSED");
    if (t.indexOk) {
        std::printf("        (the whole index command: %.1f x ffmpeg)\n",
                    t.indexSeconds > 0 ? t.ffmpegSeconds / t.indexSeconds : 0);
    }
    return met && fastEnough ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const program = "zeb_index_bench";
    zeb_bench::TapeArgs args;
    args.frames = 2000;
    args.dvstill = ZEB_DVSTILL;
    if (!zeb_bench::parseTapeArgs(argc, argv, program, &args)) {
        return 2;
    }
    if (args.frames < 1 || args.runs < 1) {
        std::fprintf(stderr, "zeb_index_bench: --frames and --runs must be at least 1\n");
        return 2;
    }
    // One core for this program and everything it starts.
    if (!zeb_bench::firstAllowedCore(program, &args.cpu) ||
        !zeb_bench::pinToCore(program, args.cpu)) {
        return 2;
    }

    const fs::path folder = zeb_bench::scratchFolder(program);
    const fs::path stream = folder / "tape.dv";
    const int64_t frames = writeStream(stream, args.frames);
    if (frames < 0) {
        fs::remove_all(folder);
        return 2;
    }
    std::printf("stream: %lld frames of 625 lines (%.0f MB) in %s; core %d; best of %d runs\n",
                static_cast<long long>(frames), frames * 0.144, stream.c_str(), args.cpu,
                args.runs);

    const Timings t = timeAll(args, folder, stream);
    fs::remove_all(folder);
    if (!t.scanOk) {
        std::fprintf(stderr, "zeb_index_bench: the scan failed\n");
        return 2;
    }
    std::printf("%-8s %8.3f s  %9.0f frames/s  (%lld shots)\n", "scan", t.scanSeconds,
                frames / t.scanSeconds, static_cast<long long>(t.shots));
    return report(args, frames, t);
}
