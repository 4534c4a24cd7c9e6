// The map-validator target's mutator (map_targets.h). Left out of coverage
// instrumentation like the DV mutator.
#include <cstring>
#include <filesystem>
#include <vector>

#include "map_targets.h"
#include "mutation_random.h"
#include "target_support.h"

namespace zeb::fuzz {
namespace {

constexpr size_t kRecordBytes = 6 * 4;

// The mutator's random numbers, the same for the same seed.
class Random : public MutationRandom {
  public:
    explicit Random(uint32_t seed) : MutationRandom(0x2545F4914F6CDD1Dull, seed) {}
};

int32_t load(const uint8_t* p) {
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

void store(uint8_t* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The build's map files as bytes, for putting sound records back.
const std::vector<uint8_t>& soundBytes(bool is625) {
    static const std::vector<uint8_t> maps[2] = {
        readAll(std::filesystem::path(ZEB_MAP_DIR) / "DV_NTSC.map"),
        readAll(std::filesystem::path(ZEB_MAP_DIR) / "DV_PAL.map")};
    return maps[is625 ? 1 : 0];
}

}  // namespace

size_t mutateMap(uint8_t* data, size_t size, size_t maxSize, uint32_t seed, ByteMutator bytes) {
    Random rng(seed);
    if (size < 1 + 2 * kRecordBytes || (bytes != nullptr && rng.oneIn(16))) {
        return bytes != nullptr ? bytes(data, size, maxSize) : size;
    }
    uint8_t* body = data + 1;
    const size_t records = (size - 1) / kRecordBytes;  // of both sections
    const size_t half = records / 2;                   // macroblocks, when the size is sound
    const auto record = [&](size_t r) { return body + r * kRecordBytes; };
    const int32_t rounds = 1 + static_cast<int32_t>(rng.below(3));
    for (int32_t round = 0; round < rounds; ++round) {
        const uint32_t pick = rng.below(100);
        const size_t a = rng.below(static_cast<uint32_t>(records));
        const size_t b = rng.below(static_cast<uint32_t>(records));
        if (pick < 30 && half > 0) {
            // Two macroblocks trade places in one section, or in both.
            const size_t m = a % half;
            const size_t n = b % half;
            const bool both = rng.oneIn(4);
            const size_t section = rng.below(2) * half;
            for (size_t s : {section, both ? half - section : section}) {
                uint8_t swap[kRecordBytes];
                std::memcpy(swap, record(s + m), kRecordBytes);
                std::memcpy(record(s + m), record(s + n), kRecordBytes);
                std::memcpy(record(s + n), swap, kRecordBytes);
                if (!both) {
                    break;
                }
            }
        } else if (pick < 60) {
            // One value moved: a block, a row of blocks, a component, a byte.
            static constexpr int32_t kSteps[] = {8, 16, 32,  8 * 736, 16 * 736, 736,     1,
                                                 2, 4,  368, 1472,    2944,     1 << 16, 1 << 24};
            uint8_t* value = record(a) + 4 * rng.below(6);
            const int32_t step = kSteps[rng.below(sizeof kSteps / sizeof kSteps[0])];
            const uint32_t moved =
                static_cast<uint32_t>(load(value)) +
                (rng.oneIn(2) ? static_cast<uint32_t>(step) : 0u - static_cast<uint32_t>(step));
            store(value, static_cast<int32_t>(moved));
        } else if (pick < 70) {
            std::memcpy(record(a), record(b), kRecordBytes);  // one place twice
        } else if (pick < 80) {
            uint8_t* r = record(a);
            const size_t i = 4 * rng.below(6);
            const size_t j = 4 * rng.below(6);
            uint8_t swap[4];
            std::memcpy(swap, r + i, 4);
            std::memmove(r + i, r + j, 4);
            std::memcpy(r + j, swap, 4);
        } else if (pick < 88) {
            // Sound records back over a stretch (when the size is a map's).
            const std::vector<uint8_t>& sound = soundBytes((data[0] & 1) != 0);
            if (sound.size() == size - 1) {
                const size_t first = a * kRecordBytes;
                const size_t length = kRecordBytes * (1 + rng.below(rng.oneIn(8) ? 4000 : 16));
                const size_t end = first + length < sound.size() ? first + length : sound.size();
                std::memcpy(body + first, sound.data() + first, end - first);
            }
        } else if (pick < 92) {
            data[0] ^= 1;  // the other system
        } else if (pick < 96) {
            store(record(a) + 4 * rng.below(6), static_cast<int32_t>(rng.next()));
        } else if (bytes != nullptr) {
            const size_t kept = bytes(record(a), kRecordBytes, kRecordBytes);
            (void)kept;
        }
    }
    return size;
}

}  // namespace zeb::fuzz
