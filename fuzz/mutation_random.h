// The mutators' random numbers: splitmix64, whose whole state comes from
// the seed libFuzzer hands over, so that a mutation can be repeated. Each
// mutator mixes in a constant of its own.
#pragma once

#include <cstdint>

namespace zeb::fuzz {

class MutationRandom {
  public:
    MutationRandom(uint64_t salt, uint32_t seed) : state_(salt ^ seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }
    bool oneIn(uint32_t n) { return below(n) == 0; }
    uint32_t bits(int32_t n) { return static_cast<uint32_t>(next() >> (64 - n)); }  // n 1..32

  private:
    uint64_t state_;
};

}  // namespace zeb::fuzz
