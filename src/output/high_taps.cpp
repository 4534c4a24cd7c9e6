#include "output/high_taps.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace zeb {

double lanczos3(double x) {
    const double a = std::fabs(x);
    if (a < 1e-12) {
        return 1.0;
    }
    if (a >= 3.0) {
        return 0.0;
    }
    const double p = std::numbers::pi * a;
    return 3.0 * std::sin(p) * std::sin(p / 3.0) / (p * p);
}

HighTaps tapsAt(double position, int32_t inputCount, double scale, int32_t base, int32_t step) {
    HighTaps taps;
    if (inputCount <= 0 || !std::isfinite(position)) {
        return taps;
    }
    scale = std::fmin(std::fmax(scale, 1.0), 4.0);
    const double nearest = std::nearbyint(position);
    if (scale == 1.0 && std::fabs(position - nearest) < 1e-9) {
        // On a sample: the kernel's other taps are zeros.
        const auto k = static_cast<int32_t>(nearest);
        taps.first = base + (k < 0 ? 0 : k >= inputCount ? inputCount - 1 : k) * step;
        taps.count = 1;
        taps.weights[0] = 1.0f;
        return taps;
    }
    const double radius = 3.0 * scale;
    const auto lowest = static_cast<int32_t>(std::floor(position - radius)) + 1;
    const auto highest = static_cast<int32_t>(std::ceil(position + radius)) - 1;
    const auto clamp = [&](int32_t k) { return k < 0 ? 0 : k >= inputCount ? inputCount - 1 : k; };
    const int32_t low = clamp(lowest);
    const int32_t high = clamp(highest);
    // Samples beyond an edge are the edge sample: their weights go to it.
    double weights[kMaxHighTaps] = {};
    double sum = 0.0;
    for (int32_t k = lowest; k <= highest; ++k) {
        const double w = lanczos3((k - position) / scale);
        weights[clamp(k) - low] += w;
        sum += w;
    }
    taps.first = base + low * step;
    taps.count = high - low + 1;
    for (int32_t t = 0; t < taps.count; ++t) {
        taps.weights[t] = static_cast<float>(weights[t] / sum);
    }
    return taps;
}

HighTaps TapMemo::at(double position, int32_t inputCount, double scale, int32_t base,
                     int32_t step) {
    if (inputCount <= 0 || !std::isfinite(position)) {
        return tapsAt(position, inputCount, scale, base, step);
    }
    const double kernelScale = std::fmin(std::fmax(scale, 1.0), 4.0);
    const double radius = 3.0 * kernelScale;
    const double whole = std::floor(position);
    const auto lowest = static_cast<int32_t>(std::floor(position - radius)) + 1;
    const auto highest = static_cast<int32_t>(std::ceil(position + radius)) - 1;
    const bool onSample =
        kernelScale == 1.0 && std::fabs(position - std::nearbyint(position)) < 1e-9;
    if (onSample || lowest < 0 || highest >= inputCount || highest - lowest >= 8) {
        // One tap, weights folded onto an edge sample, or a kernel widened
        // past what the memo keeps: cheap or rare.
        return tapsAt(position, inputCount, scale, base, step);
    }
    // position - whole is exact, and each tap's k - position is the same
    // double as (k - whole) - fraction: the weights depend on the fraction,
    // the kernel's scale and the taps' place relative to `whole` alone.
    const double fraction = position - whole;
    const auto low = static_cast<int32_t>(lowest - whole);
    const int32_t count = highest - lowest + 1;
    // Open addressing over a few slots from the fraction's hash: hits and
    // misses alike cost a handful of comparisons.
    uint64_t bits = 0;
    std::memcpy(&bits, &fraction, sizeof bits);
    const auto home =
        static_cast<int32_t>(((bits ^ (bits >> 29)) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    Entry* empty = nullptr;
    for (int32_t probe = 0; probe < kProbes; ++probe) {
        Entry& entry = slots_[(home + probe) & (kSlots - 1)];
        if (!entry.used) {
            empty = empty != nullptr ? empty : &entry;
            continue;
        }
        if (entry.fraction == fraction && entry.scale == kernelScale && entry.low == low &&
            entry.count == count) {
            HighTaps taps;
            taps.first = base + lowest * step;
            taps.count = count;
            for (int32_t t = 0; t < count; ++t) {
                taps.weights[t] = entry.weights[t];
            }
            return taps;
        }
    }
    const HighTaps taps = tapsAt(position, inputCount, scale, base, step);
    if (empty != nullptr && taps.count == count) {
        empty->used = true;
        empty->fraction = fraction;
        empty->scale = kernelScale;
        empty->low = low;
        empty->count = count;
        for (int32_t t = 0; t < count; ++t) {
            empty->weights[t] = taps.weights[t];
        }
    }
    return taps;
}

HighTaps* makeTapTable(Heap& heap, int32_t outputCount, double origin, double increment,
                       int32_t inputCount, double scale, int32_t base, int32_t step) {
    auto* table = allocArray<HighTaps>(heap, outputCount);
    if (table == nullptr) {
        return nullptr;
    }
    TapMemo memo;
    for (int32_t i = 0; i < outputCount; ++i) {
        table[i] = memo.at(origin + i * increment, inputCount, scale, base, step);
    }
    return table;
}

}  // namespace zeb
