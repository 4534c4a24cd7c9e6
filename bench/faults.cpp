// zeb_faults: page faults and time per conversion in steady state. For each
// photographic fixture, quality and mode, one converter converts the still
// once (which makes its maps, tables and working memory), then N more times;
// the minor page faults (getrusage) and the CPU time of those N calls are
// given per call, for zebdv_convert_memory_into (a buffer the caller keeps),
// for zebdv_convert_memory (a picture allocated and freed per call) and for
// zebdv_convert_file to a BMP in /dev/shm. The target is no fault at all
// per conversion into a kept buffer.
//   zeb_faults [--calls N]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zeb_dv16.h"

namespace {

std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        std::fclose(file);
    }
    return bytes;
}

struct Usage {
    long faults;
    double seconds;  // user + system
};

Usage usageNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {usage.ru_minflt,
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)};
}

enum class Call { Into, Allocating, File };

// Faults and milliseconds per call over `calls` calls after a first one;
// false when a conversion failed.
bool measure(zebdv_converter* converter, const std::vector<uint8_t>& still,
             const std::string& sourcePath, int16_t mode, Call call, int calls, double* faults,
             double* milliseconds) {
    int32_t width = 0;
    int32_t height = 0;
    size_t bytes = 0;
    if (zebdv_convert_memory_size(converter, still.data(), still.size(), 0, &width, &height,
                                  &bytes) != CNVDV_OK) {
        return false;
    }
    std::vector<uint8_t> pixels(bytes);
    const std::string destination = "/dev/shm/zeb_faults_" + std::to_string(getpid()) + ".bmp";
    auto once = [&]() {
        switch (call) {
            case Call::Into:
                return zebdv_convert_memory_into(converter, still.data(), still.size(), mode,
                                                 pixels.data(), pixels.size(), 0, nullptr);
            case Call::Allocating: {
                zebdv_picture picture = {};
                const int16_t result =
                    zebdv_convert_memory(converter, still.data(), still.size(), mode, &picture);
                zebdv_picture_free(&picture);
                return result;
            }
            case Call::File:
                break;
        }
        return zebdv_convert_file(converter, sourcePath.c_str(), destination.c_str(), mode);
    };
    bool ok = once() == CNVDV_OK;
    const Usage before = usageNow();
    for (int k = 0; k < calls && ok; ++k) {
        ok = once() == CNVDV_OK;
    }
    const Usage after = usageNow();
    std::remove(destination.c_str());
    *faults = static_cast<double>(after.faults - before.faults) / calls;
    *milliseconds = 1e3 * (after.seconds - before.seconds) / calls;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 200;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--calls") == 0 && k + 1 < argc) {
            calls = std::atoi(argv[++k]);
        } else {
            std::fprintf(stderr, "usage: zeb_faults [--calls N]\n");
            return 2;
        }
    }
    if (calls <= 0) {
        calls = 1;
    }
    const char* fixtures[] = {"photo625", "photo625w", "photo525", "photo525w", "pan625f3"};
    std::printf("Minor page faults and CPU ms per conversion, %d calls after the first\n\n", calls);
    std::printf(
        "| fixture | quality | mode | into: faults | into: ms | memory: faults | "
        "memory: ms | file: faults | file: ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    bool allZero = true;
    bool ok = true;
    for (const char* fixture : fixtures) {
        const std::string path = std::string(ZEB_FIXTURE_DIR) + "/" + fixture + ".dvf";
        const std::vector<uint8_t> still = readAll(path);
        for (int32_t quality = 0; quality <= 1; ++quality) {
            for (const int16_t mode : {int16_t{0}, int16_t{2}}) {
                zebdv_converter* converter = nullptr;
                if (zebdv_converter_create(ZEB_MAP_DIR, &converter) != CNVDV_OK ||
                    zebdv_converter_set(converter, ZEBDV_SETTING_QUALITY, quality) != CNVDV_OK) {
                    return 1;
                }
                double faults[3] = {};
                double ms[3] = {};
                const Call kinds[3] = {Call::Into, Call::Allocating, Call::File};
                for (int c = 0; c < 3; ++c) {
                    if (!measure(converter, still, path, mode, kinds[c], calls, &faults[c],
                                 &ms[c])) {
                        std::fprintf(stderr, "zeb_faults: %s failed\n", fixture);
                        ok = false;
                    }
                }
                allZero = allZero && faults[0] == 0.0;
                std::printf("| %s | %s | %d | %.2f | %.3f | %.2f | %.3f | %.2f | %.3f |\n", fixture,
                            quality == 0 ? "exact" : "high", mode, faults[0], ms[0], faults[1],
                            ms[1], faults[2], ms[2]);
                zebdv_converter_destroy(converter);
            }
        }
    }
    std::printf("\nno page fault per conversion into a kept buffer: %s\n",
                allZero ? "met" : "NOT met");
    return ok && allZero ? 0 : 1;
}
