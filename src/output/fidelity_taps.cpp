/*
 * Turns a fractional sample position into a short run of input samples and the Lanczos weights to
 * sum them with. Weights that would fall past an edge are folded onto the edge sample, then all
 * are normalised so that a flat input stays flat. A table repeats this for evenly spaced
 * positions, one entry per output.
 */
#include "output/fidelity_taps.h"

#include <cmath>
#include <numbers>

namespace zeb {

double lanczos3(double x) {
    const double a = std::fabs(x);
    if (a < 1e-12) {
        // The quotient below would be 0/0 here; this is its limit.
        return 1.0;
    }
    if (a >= 3.0) {
        return 0.0;
    }
    const double p = std::numbers::pi * a;
    return 3.0 * std::sin(p) * std::sin(p / 3.0) / (p * p);
}

FidelityTaps tapsAt(double position, int32_t inputCount, double scale, int32_t base, int32_t step) {
    FidelityTaps taps;
    if (inputCount <= 0 || !std::isfinite(position)) {
        return taps;
    }
    // Bounds the run to 24 taps, and turns a NaN scale into 1.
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
    // Both ends are exclusive, as the kernel is zero there: position 10.5 at scale 1 takes samples
    // 8 to 13.
    const auto lowest = static_cast<int32_t>(std::floor(position - radius)) + 1;
    const auto highest = static_cast<int32_t>(std::ceil(position + radius)) - 1;
    const auto clamp = [&](int32_t k) { return k < 0 ? 0 : k >= inputCount ? inputCount - 1 : k; };
    const int32_t low = clamp(lowest);
    const int32_t high = clamp(highest);
    // Samples beyond an edge are the edge sample: their weights go to it.
    double weights[kMaxFidelityTaps] = {};
    double sum = 0.0;
    for (int32_t k = lowest; k <= highest; ++k) {
        const double w = lanczos3((k - position) / scale);
        // At position 0.5, samples -2, -1 and 0 all add to slot 0, leaving four taps.
        weights[clamp(k) - low] += w;
        sum += w;
    }
    // Only the first index includes base and step; whoever applies the taps must advance by step.
    taps.first = base + low * step;
    taps.count = high - low + 1;
    for (int32_t t = 0; t < taps.count; ++t) {
        taps.weights[t] = static_cast<float>(weights[t] / sum);
    }
    return taps;
}

FidelityTaps* makeTapTable(Heap& heap, int32_t outputCount, double origin, double increment,
                           int32_t inputCount, double scale, int32_t base, int32_t step) {
    auto* table = allocArray<FidelityTaps>(heap, outputCount);
    if (table == nullptr) {
        return nullptr;
    }
    for (int32_t i = 0; i < outputCount; ++i) {
        table[i] = tapsAt(origin + i * increment, inputCount, scale, base, step);
    }
    return table;
}

}  // namespace zeb
