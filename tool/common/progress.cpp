/*
 * Turns a duration in seconds into clock text, rounding once and then splitting with integer
 * arithmetic.
 */
#include "common/progress.h"

#include <cstdio>

namespace dvstill {

std::string clockTime(double seconds) {
    // Rounding before the split carries into minutes and hours: 59.6 gives 1:00, and 3599.5 gives
    // 1:00:00.
    const int64_t whole = static_cast<int64_t>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                      static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60),
                      static_cast<long long>(whole % 60));
    }
    return text;
}

}  // namespace dvstill
