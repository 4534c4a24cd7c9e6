/*
 * Carries out the common steps of a command-line benchmark: it reads the options, fixes the
 * process to one core, keeps streams in a per-process folder, and times work given as a callback.
 * The core is settled first, by firstAllowedCore and then pinToCore, because programs started
 * later through runCommand inherit the setting. Failures come back as false, and the argument and
 * core functions also print the reason.
 */
#include "bench_tape.h"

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
#include <fstream>

#include "input/raw_stream.h"
#include "tape/shot_scanner.h"

namespace zeb_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each option consumes the argument after it, so a known option in last place has no value and
// ends in the usage line. A repeated option keeps its last value.
bool parseTapeArgs(int argc, char** argv, const char* program, TapeArgs* args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--frames" && hasValue) {
            args->frames = std::atoll(argv[++i]);
        } else if (arg == "--runs" && hasValue) {
            args->runs = std::atoi(argv[++i]);
        } else if (arg == "--cpu" && hasValue) {
            args->cpu = std::atoi(argv[++i]);
        } else if (arg == "--dvstill" && hasValue) {
            args->dvstill = argv[++i];
        } else if (arg == "--ffmpeg" && hasValue) {
            args->ffmpeg = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--frames N] [--runs N] [--cpu N] "
                         "[--dvstill PATH] [--ffmpeg PATH]\n",
                         program);
            return false;
        }
    }
    return true;
}

bool firstAllowedCore(const char* program, int* cpu) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        std::fprintf(stderr, "%s: sched_getaffinity: %s\n", program, std::strerror(errno));
        return false;
    }
    if (*cpu < 0) {
        // The range test comes first, so CPU_ISSET is asked only about valid indices. If cores 2
        // and 3 are allowed, the search stops at 2.
        for (*cpu = 0; *cpu < CPU_SETSIZE && !CPU_ISSET(*cpu, &allowed); ++*cpu) {
        }
    }
    return true;
}

bool pinToCore(const char* program, int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        std::fprintf(stderr, "%s: cannot run on core %d: %s\n", program, cpu, std::strerror(errno));
        return false;
    }
    return true;
}

fs::path scratchFolder(const char* program) {
    const fs::path folder =
        fs::path(fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path()) /
        (std::string(program) + "." + std::to_string(getpid()));
    fs::create_directories(folder);
    return folder;
}

Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The fastest run is kept because interference from the rest of the system mostly adds time. *ok
// is written only on failure, so the caller must set it to true beforehand.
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
    // A shell ended by a signal, or one that could not be started, counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool scanStream(const fs::path& path, int64_t* shots) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    zeb::RawFrameAssembler assembler(
        [fd](uint8_t* into, size_t wanted) -> int64_t { return ::read(fd, into, wanted); });
    zeb::ShotScanner scanner;
    zeb::AssembledFrame frame;
    *shots = 0;
    // add() returns a shot on some frames as they arrive, and finish() hands over those still held
    // at the end of the stream; the count needs both.
    while (assembler.next(&frame)) {
        *shots += scanner.add(frame).has_value();
    }
    *shots += static_cast<int64_t>(scanner.finish().size());
    ::close(fd);
    // next() returns false at the end of the stream as well as on an error, and the status tells
    // the two apart.
    return assembler.status() == zeb::StatusOk;
}

}  // namespace zeb_bench
