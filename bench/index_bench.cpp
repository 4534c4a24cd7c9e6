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
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "format/containers.h"
#include "input/raw_stream.h"
#include "tape/shot_scanner.h"

#ifndef ZEB_FIXTURE_DIR
#define ZEB_FIXTURE_DIR "tests/data"
#endif
#ifndef ZEB_DVSTILL
#define ZEB_DVSTILL "dvstill"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kScanTarget = 5000;  // frames per second on one core
constexpr double kTimesFfmpeg = 10;

const char* const kPieces[] = {"index_a.dv",     "index_b.dv",    "index_c.dv", "index_cut.dv",
                               "index_still.dv", "index_wide.dv", "pan625.dv",  "packs625.dv"};

std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

double secondsOf(const std::function<bool()>& run, int runs, bool* ok) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const Clock::time_point start = Clock::now();
        if (!run()) {
            *ok = false;
            return 0;
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

bool runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t wanted = 2000;
    int runs = 3;
    int cpu = -1;
    std::string dvstill = ZEB_DVSTILL;
    std::string ffmpeg = "ffmpeg";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--frames" && hasValue) {
            wanted = std::atoll(argv[++i]);
        } else if (arg == "--runs" && hasValue) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--cpu" && hasValue) {
            cpu = std::atoi(argv[++i]);
        } else if (arg == "--dvstill" && hasValue) {
            dvstill = argv[++i];
        } else if (arg == "--ffmpeg" && hasValue) {
            ffmpeg = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: zeb_index_bench [--frames N] [--runs N] [--cpu N] "
                         "[--dvstill PATH] [--ffmpeg PATH]\n");
            return 2;
        }
    }
    if (wanted < 1 || runs < 1) {
        std::fprintf(stderr, "zeb_index_bench: --frames and --runs must be at least 1\n");
        return 2;
    }

    // One core for this program and everything it starts.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        std::perror("zeb_index_bench: sched_getaffinity");
        return 2;
    }
    if (cpu < 0) {
        for (cpu = 0; cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed); ++cpu) {
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        std::fprintf(stderr, "zeb_index_bench: cannot run on core %d: %s\n", cpu,
                     std::strerror(errno));
        return 2;
    }

    const fs::path folder =
        fs::path(fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path()) /
        ("zeb_index_bench." + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path stream = folder / "tape.dv";
    int64_t frames = 0;
    {
        std::vector<std::vector<uint8_t>> pieces;
        for (const char* name : kPieces) {
            pieces.push_back(readAll(fs::path(ZEB_FIXTURE_DIR) / name));
            if (pieces.back().empty() || pieces.back().size() % zeb::kRawFrameBytes625 != 0) {
                std::fprintf(stderr, "zeb_index_bench: %s/%s is not a 625-line stream\n",
                             ZEB_FIXTURE_DIR, name);
                fs::remove_all(folder);
                return 2;
            }
        }
        std::ofstream out(stream, std::ios::binary);
        while (frames < wanted) {
            for (const auto& piece : pieces) {
                out.write(reinterpret_cast<const char*>(piece.data()),
                          static_cast<std::streamsize>(piece.size()));
                frames += static_cast<int64_t>(piece.size() / zeb::kRawFrameBytes625);
            }
        }
    }
    std::printf("stream: %lld frames of 625 lines (%.0f MB) in %s; core %d; best of %d runs\n",
                static_cast<long long>(frames), frames * 0.144, stream.c_str(), cpu, runs);

    bool ok = true;
    int64_t shots = 0;
    const double scanSeconds = secondsOf(
        [&] {
            const int fd = ::open(stream.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return false;
            }
            zeb::RawFrameAssembler assembler(
                [fd](uint8_t* into, size_t wanted) -> int64_t { return ::read(fd, into, wanted); });
            zeb::ShotScanner scanner;
            zeb::AssembledFrame frame;
            shots = 0;
            while (assembler.next(&frame)) {
                shots += scanner.add(frame).has_value();
            }
            shots += static_cast<int>(scanner.finish().size());
            ::close(fd);
            return assembler.status() == zeb::StatusOk;
        },
        runs, &ok);
    if (!ok) {
        std::fprintf(stderr, "zeb_index_bench: the scan failed\n");
        fs::remove_all(folder);
        return 2;
    }
    const double scanRate = frames / scanSeconds;
    std::printf("%-8s %8.3f s  %9.0f frames/s  (%lld shots)\n", "scan", scanSeconds, scanRate,
                static_cast<long long>(shots));

    const std::string out = (folder / "index").string();
    bool indexOk = true;
    const double indexSeconds = secondsOf(
        [&] {
            return runCommand(shellQuoted(dvstill) + " index " + shellQuoted(stream.string()) +
                              " --output-dir " + shellQuoted(out) + " --quiet");
        },
        runs, &indexOk);
    if (indexOk) {
        std::printf("%-8s %8.3f s  %9.0f frames/s\n", "index", indexSeconds, frames / indexSeconds);
    } else {
        std::printf("%-8s not run: %s index failed\n", "index", dvstill.c_str());
    }

    const std::string grid = (folder / "grid%03d.png").string();
    bool ffmpegOk = true;
    const double ffmpegSeconds = secondsOf(
        [&] {
            return runCommand(
                shellQuoted(ffmpeg) + " -hide_banner -nostdin -loglevel error -y -threads 1 -i " +
                shellQuoted(stream.string()) +
                " -vf 'select=not(mod(n\\,10)),scale=96:72,tile=5x4' " + shellQuoted(grid));
        },
        runs, &ffmpegOk);
    fs::remove_all(folder);

    bool met = scanRate >= kScanTarget;
    std::printf("target: scan >= %.0f frames/s: %s\n", kScanTarget, met ? "met" : "MISSED");
    if (!ffmpegOk) {
        std::printf("ffmpeg   not run (%s failed or is missing): no comparison\n", ffmpeg.c_str());
        return met ? 0 : 1;
    }
    const double ffmpegRate = frames / ffmpegSeconds;
    std::printf("%-8s %8.3f s  %9.0f frames/s\n", "ffmpeg", ffmpegSeconds, ffmpegRate);
    const double times = scanRate / ffmpegRate;
    const bool fastEnough = times >= kTimesFfmpeg;
    std::printf("target: scan >= %.0f x ffmpeg: %.1f x, %s\n", kTimesFfmpeg, times,
                fastEnough ? "met" : "MISSED");
    if (indexOk) {
        std::printf("        (the whole index command: %.1f x ffmpeg)\n",
                    indexSeconds > 0 ? ffmpegSeconds / indexSeconds : 0);
    }
    return met && fastEnough ? 0 : 1;
}
