// The one record the engine keeps between events: readings, references, totals and last differences of
// the counters, the calibration, and the figures that outlive a tick.
#pragma once

#include <array>
#include <cstdint>

namespace measure {

constexpr int SlotTsc = 0;
constexpr int SlotCoreCycles = 1;
constexpr int SlotInstructions = 4;
constexpr int SlotCount = 7;

struct MeasurementState {
    std::array<std::uint64_t, SlotCount> sample{};
    std::array<std::uint64_t, SlotCount> previous{};
    std::array<std::uint64_t, SlotCount> accumulated{};
    std::array<std::uint64_t, SlotCount> lastDelta{};
    std::uint64_t calibrationStart = 0;
    std::uint64_t calibrationEnd = 0;
    std::uint64_t calibrationTicks = 0;
    double scaledTscTotal = 0.0;
    std::int32_t sampleCount = 0;
    double lifetimeTicks = 1.0;
    double memoryBandwidth = 6400.0;
    double fillRate = 0.0;
    double turboRatio = 1.0;
};

// The program's one record; it lives for the whole process.
extern MeasurementState measurementState;

// Clears the run's part: the four per-counter arrays, scaledTscTotal and sampleCount.
void clearRun(MeasurementState& state);

}  // namespace measure
