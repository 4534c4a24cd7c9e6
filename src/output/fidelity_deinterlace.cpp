#include "output/fidelity_deinterlace.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "output/fidelity_output.h"
#include "output/fidelity_taps.h"

namespace zeb {
namespace {

constexpr int32_t kMaxDirection = 2;  // pixels either way along an edge
// Combing: levels by which a woven pixel may depart from the other field's
// interpolation before it is taken for a moving one, and the soft band
// above (chosen on the interlaced pan and on progressive stills in modes 2
// and 3: lower thresholds rebuild more still detail, higher ones leave
// combing).
constexpr float kCombThreshold = 2.0f;
constexpr float kCombBand = 4.0f;

// Plain comparisons: the values are finite, and std::fmax is a library call.
inline float larger(float a, float b) {
    return a > b ? a : b;
}
inline float smaller(float a, float b) {
    return a < b ? a : b;
}

int32_t clampIndex(int32_t i, int32_t high) {
    return i < 0 ? 0 : i > high ? high : i;
}

// A kept line of the other field at distance `d` (odd) from line y, kept
// inside the picture and in that field.
const float* keptLine(const FloatPlane& plane, int32_t y, int32_t d) {
    int32_t line = y + d;
    while (line < 0) {
        line += 2;
    }
    while (line >= plane.height) {
        line -= 2;
    }
    return plane.row(line);
}

// Line y rebuilt from the lines of the other field into `out`.
void interpolateLine(const FloatPlane& plane, int32_t y, float* out) {
    const float* above2 = keptLine(plane, y, -3);
    const float* above = keptLine(plane, y, -1);
    const float* below = keptLine(plane, y, 1);
    const float* below2 = keptLine(plane, y, 3);
    const int32_t last = plane.width - 1;
    for (int32_t x = 0; x < plane.width; ++x) {
        const float cubic = (9.0f * (above[x] + below[x]) - (above2[x] + below2[x])) / 16.0f;
        // The direction d along which above[x + d] and below[x - d] agree
        // best over three pixels.
        const bool inside = x >= kMaxDirection + 2 && x + kMaxDirection + 2 <= last;
        const auto cost = [&](int32_t d) {
            float sum = 0.0f;
            for (int32_t k = -2; k <= 2; ++k) {
                const float a = inside ? above[x + d + k] : above[clampIndex(x + d + k, last)];
                const float b = inside ? below[x - d + k] : below[clampIndex(x - d + k, last)];
                sum += std::fabs(a - b);
            }
            return sum;
        };
        const float straight = cost(0);
        float best = straight;
        int32_t direction = 0;
        // Where the lines agree straight down there is no edge to follow.
        for (int32_t d = 1; straight > 8.0f && d <= kMaxDirection; ++d) {
            for (const int32_t s : {d, -d}) {
                const float c = cost(s);
                if (c < best) {
                    best = c;
                    direction = s;
                }
            }
        }
        float value = cubic;
        if (direction != 0 && best < 0.3f * straight) {
            const float a = above[clampIndex(x + direction, last)];
            const float b = below[clampIndex(x - direction, last)];
            value = 0.5f * (a + b);
            // Never outside what the lines around it hold there.
            const float low = smaller(smaller(above[x], below[x]), smaller(a, b));
            const float high = larger(larger(above[x], below[x]), larger(a, b));
            value = smaller(larger(value, low), high);
        }
        out[x] = value;
    }
}

// How much of the rebuilt value line y takes at x: 0 where the woven line
// agrees with what the other field gives there, 1 where it departs from it
// by more than the threshold and the band (combing, or detail the other
// field cannot tell from it).
float combWeight(const FloatPlane& plane, int32_t y, int32_t x, float rebuilt) {
    const float w = (std::fabs(plane.row(y)[x] - rebuilt) - kCombThreshold) / kCombBand;
    return w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
}

}  // namespace

ConvStatus deinterlaceFidelity(Heap& heap, FidelityPlanes& planes, int32_t mode,
                               ChromaSiting siting) {
    if (mode != 1 && mode != 2 && mode != 3) {
        return StatusOk;
    }
    FloatPlane& luma = planes.luma;
    if (luma.samples == nullptr || luma.height < 4) {
        return StatusInvalid;
    }
    const int32_t parity = mode == 3 ? 1 : 0;  // the lines rebuilt
    const bool adaptive = mode != 1;
    const int32_t width = luma.width;
    const int32_t height = luma.height;
    // The weight of the rebuilt value at every pixel of the rebuilt lines
    // (the other lines' entries unused), then the rebuilt lines.
    float* weight = allocArray<float>(heap, width * height);
    float* rebuilt = allocArray<float>(heap, width * height);
    float* lineBuffer = allocArray<float>(heap, width);
    if (weight == nullptr || rebuilt == nullptr || lineBuffer == nullptr) {
        freeBlock(heap, weight);
        freeBlock(heap, rebuilt);
        freeBlock(heap, lineBuffer);
        return StatusNoMemory;
    }
    for (int32_t y = parity; y < height; y += 2) {
        float* w = weight + static_cast<int64_t>(y) * width;
        float* r = rebuilt + static_cast<int64_t>(y) * width;
        interpolateLine(luma, y, r);
        for (int32_t x = 0; x < width; ++x) {
            w[x] = adaptive ? combWeight(luma, y, x, r[x]) : 1.0f;
        }
    }
    if (adaptive) {
        // The combing area widened by one pixel across and one line of
        // the same field up and down.
        float* spread = allocArray<float>(heap, width * height);
        if (spread != nullptr) {
            for (int32_t y = parity; y < height; y += 2) {
                for (int32_t x = 0; x < width; ++x) {
                    float m = 0.0f;
                    for (int32_t dy = -2; dy <= 2; dy += 2) {
                        const int32_t yy = y + dy < 0 || y + dy >= height ? y : y + dy;
                        for (int32_t dx = -1; dx <= 1; ++dx) {
                            m = larger(m, weight[static_cast<int64_t>(yy) * width +
                                                 clampIndex(x + dx, width - 1)]);
                        }
                    }
                    spread[static_cast<int64_t>(y) * width + x] = m;
                }
            }
            std::memcpy(weight, spread, sizeof(float) * static_cast<size_t>(width) * height);
            freeBlock(heap, spread);
        }
    }
    for (int32_t y = parity; y < height; y += 2) {
        float* row = luma.row(y);
        const float* w = weight + static_cast<int64_t>(y) * width;
        const float* r = rebuilt + static_cast<int64_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            row[x] += w[x] * (r[x] - row[x]);
        }
    }

    // Chroma where it belongs to the rebuilt field.
    const bool pal = planes.system == kSystem625;
    if (!pal || siting == ChromaSiting::Dv) {
        for (const bool cr : {false, true}) {
            FloatPlane& plane = cr ? planes.cr : planes.cb;
            const int32_t factor = pal ? 2 : 4;
            if (!pal) {
                for (int32_t y = parity; y < plane.height; y += 2) {
                    interpolateLine(plane, y, lineBuffer);
                    float* row = plane.row(y);
                    const float* w = weight + static_cast<int64_t>(y) * width;
                    for (int32_t k = 0; k < plane.width; ++k) {
                        float m = 0.0f;
                        for (int32_t x = factor * k; x < factor * k + factor; ++x) {
                            m = larger(m, w[x]);
                        }
                        row[k] += m * (lineBuffer[k] - row[k]);
                    }
                }
                continue;
            }
            // 625 lines, DV's siting: rows of parity `parity` are the
            // rebuilt field's; their line lies a quarter of the field's
            // sample spacing before the kept field's sample of the same j
            // (rebuilding field 0) or after it (field 1).
            const int32_t kept = 1 - parity;
            for (int32_t r = parity; r < plane.height; r += 2) {
                const double line = chromaLine(planes.system, siting, cr, r);
                const double first = chromaLine(planes.system, siting, cr, kept);
                const FidelityTaps taps =
                    tapsAt((line - first) / 4.0, plane.height / 2, 1.0, kept, 2);
                for (int32_t k = 0; k < plane.width; ++k) {
                    float value = 0.0f;
                    for (int32_t t = 0; t < taps.count; ++t) {
                        value += taps.weights[t] * plane.row(taps.first + 2 * t)[k];
                    }
                    lineBuffer[k] = value;
                }
                // The luma lines the sample lies on and next to.
                const int32_t y = static_cast<int32_t>(line);
                float* row = plane.row(r);
                for (int32_t k = 0; k < plane.width; ++k) {
                    float m = 0.0f;
                    for (int32_t x = factor * k; x < factor * k + factor; ++x) {
                        m = larger(m, weight[static_cast<int64_t>(y) * width + x]);
                    }
                    row[k] += m * (lineBuffer[k] - row[k]);
                }
            }
        }
    }
    freeBlock(heap, lineBuffer);
    freeBlock(heap, rebuilt);
    freeBlock(heap, weight);
    return StatusOk;
}

}  // namespace zeb
