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
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format/containers.h"
#include "format/dif_layout.h"
#include "input/raw_stream.h"
#include "tape/pass_merge.h"
#include "tape/shot_scanner.h"

#ifndef ZEB_DVSTILL
#define ZEB_DVSTILL "dvstill"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr size_t kFrame = zeb::kRawFrameBytes625;

Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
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

}  // namespace

int main(int argc, char** argv) {
    int64_t wanted = 1000;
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
                         "usage: zeb_merge_bench [--frames N] [--runs N] [--cpu N] "
                         "[--dvstill PATH] [--ffmpeg PATH]\n");
            return 2;
        }
    }
    if (wanted < 2 || runs < 1) {
        std::fprintf(stderr, "zeb_merge_bench: --frames must be at least 2, --runs 1\n");
        return 2;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        std::perror("zeb_merge_bench: sched_getaffinity");
        return 2;
    }
    if (cpu < 0) {
        for (cpu = 0; cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed); ++cpu) {
        }
    }
    const fs::path folder =
        fs::path(fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path()) /
        ("zeb_merge_bench." + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path tapePath = folder / "tape.dv";
    // The tape, made before the pinning (ffmpeg may use every core for it).
    const std::string make =
        "'" + ffmpeg +
        "' -hide_banner -nostdin -loglevel error -y -loop 1 -framerate 25 -i "
        "/usr/share/backgrounds/mate/nature/Wood.jpg -vf "
        "\"crop=w='min(iw,trunc(ih*4/3/2)*2)':h='min(ih,trunc(iw*3/4/2)*2)',scale=720:576,"
        "noise=alls=10:allf=t,format=yuv420p\" -frames:v " +
        std::to_string(wanted) +
        " -c:v dvvideo -aspect 4:3 -timecode 00:10:00:00 "
        "-metadata creation_time=2005-06-01T10:00:00Z -f dv '" +
        tapePath.string() + "'";
    if (!runCommand(make)) {
        std::fprintf(stderr,
                     "zeb_merge_bench: ffmpeg could not make the tape (mate-backgrounds?)\n");
        fs::remove_all(folder);
        return 2;
    }
    const Bytes tapeBytes = readAll(tapePath);
    std::vector<Bytes> tape;
    for (size_t at = 0; at + kFrame <= tapeBytes.size(); at += kFrame) {
        tape.emplace_back(tapeBytes.begin() + static_cast<ptrdiff_t>(at),
                          tapeBytes.begin() + static_cast<ptrdiff_t>(at + kFrame));
    }
    const std::vector<Bytes> passes = makePasses(tape);
    const char* names[] = {"a.dv", "b.dv", "c.dv"};
    int64_t passFrames = 0;
    for (size_t p = 0; p < passes.size(); ++p) {
        writeAll(folder / names[p], passes[p]);
        passFrames += static_cast<int64_t>(passes[p].size() / kFrame);
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        std::fprintf(stderr, "zeb_merge_bench: cannot run on core %d: %s\n", cpu,
                     std::strerror(errno));
        fs::remove_all(folder);
        return 2;
    }
    std::printf(
        "tape: %zu frames of 625 lines; passes of %zu, %zu and %zu frames in %s; core %d; "
        "best of %d runs\n",
        tape.size(), passes[0].size() / kFrame, passes[1].size() / kFrame,
        passes[2].size() / kFrame, folder.c_str(), cpu, runs);

    bool ok = true;
    const int64_t scanFrames = static_cast<int64_t>(passes[0].size() / kFrame);
    const double scanSeconds = secondsOf(
        [&] {
            const int fd = ::open((folder / names[0]).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return false;
            }
            zeb::RawFrameAssembler assembler(
                [fd](uint8_t* into, size_t n) -> int64_t { return ::read(fd, into, n); });
            zeb::ShotScanner scanner;
            zeb::AssembledFrame frame;
            while (assembler.next(&frame)) {
                (void)scanner.add(frame);
            }
            (void)scanner.finish();
            ::close(fd);
            return assembler.status() == zeb::StatusOk;
        },
        runs, &ok);
    int64_t merged = 0;
    int64_t stillDamaged = 0;
    int64_t repaired = 0;
    const double mergeSeconds = secondsOf(
        [&] {
            std::vector<dvstill::PassRead> reads;
            for (const char* name : names) {
                reads.push_back(filePass(folder / name));
                if (!reads.back()) {
                    return false;
                }
            }
            dvstill::PassMerger merger(std::move(reads));
            dvstill::MergedFrame frame;
            merged = 0;
            while (merger.next(&frame)) {
                ++merged;
            }
            stillDamaged = merger.totals().stillDamaged;
            repaired = merger.totals().repaired;
            return true;
        },
        runs, &ok);
    std::string command = "'" + dvstill + "' merge";
    for (const char* name : names) {
        command += " '" + (folder / name).string() + "'";
    }
    command += " --csv --output '" + (folder / "merged.dv").string() + "' >/dev/null 2>&1";
    const double programSeconds = secondsOf([&] { return runCommand(command); }, runs, &ok);
    const bool mergedWhole = readAll(folder / "merged.dv") == tapeBytes;
    // Peak memory of the program over the whole passes and over their first
    // tenth: a window of frames, not the tapes, so the two are alike.
    auto peakKb = [&](const std::string& suffix) -> long {
        std::string run =
            "/usr/bin/time -f %M -o '" + (folder / "peak").string() + "' '" + dvstill + "' merge";
        for (const char* name : names) {
            run += " '" + (folder / name).string() + suffix + "'";
        }
        run += " --csv --output '" + (folder / "peak.dv").string() + "' >/dev/null 2>&1";
        if (!runCommand(run)) {
            return -1;
        }
        const Bytes text = readAll(folder / "peak");
        return std::atol(std::string(text.begin(), text.end()).c_str());
    };
    for (size_t p = 0; p < passes.size(); ++p) {
        const size_t tenth = passes[p].size() / kFrame / 10 * kFrame;
        writeAll(folder / (std::string(names[p]) + ".tenth"),
                 Bytes(passes[p].begin(), passes[p].begin() + static_cast<ptrdiff_t>(tenth)));
    }
    const long peakWhole = peakKb("");
    const long peakTenth = peakKb(".tenth");
    fs::remove_all(folder);
    if (!ok) {
        std::fprintf(stderr, "zeb_merge_bench: a run failed\n");
        return 2;
    }
    const double scanRate = static_cast<double>(scanFrames) / scanSeconds;
    const double mergeRate = static_cast<double>(passFrames) / mergeSeconds;
    const double programRate = static_cast<double>(passFrames) / programSeconds;
    std::printf("| | seconds | pass frames/s | merged frames/s |\n|---|---|---|---|\n");
    std::printf("| scan of pass A | %.3f | %.0f | |\n", scanSeconds, scanRate);
    std::printf("| merge of A, B, C | %.3f | %.0f | %.0f |\n", mergeSeconds, mergeRate,
                static_cast<double>(merged) / mergeSeconds);
    std::printf("| dvstill merge --csv | %.3f | %.0f | %.0f |\n", programSeconds, programRate,
                static_cast<double>(merged) / programSeconds);
    std::printf(
        "merged %lld frames: %lld video blocks repaired, %lld still lost; the merged "
        "stream %s the tape\n",
        static_cast<long long>(merged), static_cast<long long>(repaired),
        static_cast<long long>(stillDamaged), mergedWhole ? "is" : "is NOT");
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
