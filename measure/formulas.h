// The figures' arithmetic, one function per figure, shared by the tick and the per-processor sampler so
// that both give the same bits. Each is the expression of its step, left to right in extended precision,
// rounded where the figure is stored; they are inline so the tick costs what it did.
#pragma once

#include <cstdint>

#include "measure/extended.h"

namespace measure::formulas {

// The accumulated time-stamp ticks per microsecond of a run's intervals: the integer quotient by the track
// bar's position, over the interval one position lasts.
inline double scaledTscTotal(std::uint64_t accumulatedTsc, int position) {
    const std::uint64_t perPosition = accumulatedTsc / static_cast<std::uint64_t>(position);
    return static_cast<double>(exact(perPosition) * ReciprocalUnitInterval);
}

// CPU usage in percent: unhalted cycles per time-stamp tick.
inline float usage(Extended dc, Extended dt) {
    return static_cast<float>(divide(dc, dt) * 100);
}

// A usage above the threshold is the turbo ratio; the figure itself is then clamped.
struct TurboSplit {
    float figure;
    double turboRatio;
};
inline TurboSplit turboSplit(float usageFigure) {
    if (usageFigure > TurboThreshold) {
        return {ClampValue, static_cast<double>(usageFigure * OneHundredth)};
    }
    return {usageFigure, 1.0};
}

// Code repeatability against the memory bandwidth stored before this interval; n is the sample count.
inline float repeatability(Extended di, Extended dc, double scaledTsc, std::int32_t n, double turboRatio,
                           double memoryBandwidth) {
    const Extended perInterval = divide(divide(di, dc) * scaledTsc, static_cast<Extended>(n - 1));
    const Extended scaled = perInterval * OneThousandth * RepeatabilityFactor * turboRatio;
    return static_cast<float>(divide(scaled, memoryBandwidth * OneThousandth));
}

// CPU rate in percent of six instructions a cycle, before its limit.
inline float cpuRate(Extended di, Extended dc) {
    return static_cast<float>(divide(di, dc) * OneSixth * 100);
}

// A charted figure above its limit becomes the clamp value.
inline float charted(float figure) {
    return figure > ChartLimit ? ClampValue : figure;
}

// The mean time-stamp frequency in MHz over the accumulated intervals; kept extended.
inline Extended meanFrequency(double scaledTsc, std::int32_t n) {
    return divide(scaledTsc, static_cast<Extended>(n - 1));
}

inline double memoryBandwidth(Extended meanFrequencyMhz, double fillRate) {
    return static_cast<double>((meanFrequencyMhz * fillRate + 2527) * ReciprocalBandwidthDivisor * 8 * 2);
}

}  // namespace measure::formulas
