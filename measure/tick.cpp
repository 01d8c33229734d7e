// The tick: sampling of the three counters, then the twenty steps of the figures.
#include <cmath>

#include "measure/engine.h"
#include "measure/extended.h"
#include "measure/figure_text.h"
#include "measure/formulas.h"
#include "platform/processor.h"

namespace measure {

void sampleCounters(MeasurementState& s, Processor& processor) {
    // The three readings first, back to back, nothing between them.
    s.sample[SlotTsc] = processor.readTsc();
    try {
        s.sample[SlotCoreCycles] = processor.readPmc(0);
        s.sample[SlotInstructions] = processor.readPmc(1);
    } catch (const platform::CountersSharedError& shared) {
        // Another program had the counters for part of the interval: the tick is left out, and what the
        // counters hold now becomes the references, so the next tick spans one interval, not two.
        if (shared.countsKnown()) {
            leaveOut(s, s.sample[SlotTsc], shared.count(0), shared.count(1));
        }
        throw;
    }

    // The time-stamp difference wraps modulo 2^64 and is never rejected.
    s.sample[SlotTsc] -= s.previous[SlotTsc];
    if (s.sampleCount > 0) {
        s.accumulated[SlotTsc] += s.sample[SlotTsc];
    }
    s.previous[SlotTsc] += s.sample[SlotTsc];

    for (const int slot : {SlotCoreCycles, SlotInstructions}) {
        // Differences of 40-bit counters: a reading below its reference means the counter wrapped or was
        // reset; the signed difference then reads as a huge unsigned number and fails the test below.
        const Extended difference = exact(s.sample[slot]) - exact(s.previous[slot]);
        s.sample[slot] = static_cast<std::uint64_t>(static_cast<std::int64_t>(difference));
        if (s.sampleCount > 0) {
            if (s.sample[slot] > DeltaLimit) {
                s.sample[slot] = s.lastDelta[slot];
                s.previous[slot] = 0;
            } else {
                s.previous[slot] += s.sample[slot];
            }
            s.accumulated[slot] += s.sample[slot];
        }
        s.lastDelta[slot] = s.sample[slot];
    }
    ++s.sampleCount;
}

void leaveOut(MeasurementState& s, std::uint64_t tsc, std::uint64_t cycles, std::uint64_t instructions) {
    s.previous[SlotTsc] = tsc;
    s.previous[SlotCoreCycles] = cycles;
    s.previous[SlotInstructions] = instructions;
}

int barValue(float figure) {
    if (std::isnan(figure)) {
        return 0;
    }
    return static_cast<int>(figure);
}

void showFigures(MeasurementState& s, int position, Display& display) {
    const std::int32_t n = s.sampleCount;
    const Extended dt = exact(s.sample[SlotTsc]);
    const Extended dc = exact(s.sample[SlotCoreCycles]);
    const Extended di = exact(s.sample[SlotInstructions]);
    // At the first tick of a run no step assigns it; 0 keeps the bars in range and the turbo ratio at 1.
    float workingFigure = 0.0f;

    // 1: scaledTscTotal, from an integer quotient.
    s.scaledTscTotal = formulas::scaledTscTotal(s.accumulated[SlotTsc], position);

    // 2-4: CPU usage and the turbo ratio.
    if (n > 1) {
        workingFigure = formulas::usage(dc, dt);
    }
    const formulas::TurboSplit turbo = formulas::turboSplit(workingFigure);
    workingFigure = turbo.figure;
    s.turboRatio = turbo.turboRatio;
    display.setReadoutFigure(1, workingFigure);
    display.setBar(1, barValue(workingFigure));
    display.addChartPoint(1, UsageColour, barValue(workingFigure));

    // 5-8: code repeatability, against the memory bandwidth stored before this tick.
    if (n > 1) {
        workingFigure = formulas::repeatability(di, dc, s.scaledTscTotal, n, s.turboRatio, s.memoryBandwidth);
    }
    display.setReadoutFigure(2, workingFigure);
    workingFigure = formulas::charted(static_cast<float>(workingFigure * Extended{10}));
    display.setBar(2, barValue(workingFigure));
    display.addChartPoint(2, RepeatabilityColour, barValue(workingFigure));

    // 9-11: CPU rate against a peak of six instructions per cycle.
    if (n > 1) {
        workingFigure = formulas::cpuRate(di, dc);
    }
    workingFigure = formulas::charted(workingFigure);
    display.setReadoutFigure(3, workingFigure);
    display.setBar(3, barValue(workingFigure));
    display.addChartPoint(3, RateColour, barValue(workingFigure));

    // 12-13.
    display.setReadoutFigure(4, s.turboRatio);
    s.lifetimeTicks = s.lifetimeTicks + 1.0;

    // 14-16: meanFrequency stays an extended quotient; only its read-out is rounded to double.
    Extended meanFrequency = 0;
    if (n > 1) {
        meanFrequency = formulas::meanFrequency(s.scaledTscTotal, n);
        display.setReadoutFigure(5, static_cast<double>(meanFrequency));
        s.memoryBandwidth = formulas::memoryBandwidth(meanFrequency, s.fillRate);
        display.setReadoutFigure(6, s.memoryBandwidth);
        display.setReadoutFigure(7, static_cast<float>(meanFrequency * OneThousandth * 6 * s.turboRatio));
    }

    // 17-20.
    display.setReadoutFigure(8, static_cast<double>(exact(s.accumulated[SlotCoreCycles])));
    display.setReadoutFigure(9, static_cast<double>(exact(s.accumulated[SlotInstructions])));
    if (n > 1) {
        const Extended realGips = divide(di, dc) * (meanFrequency * OneThousandth) * s.turboRatio;
        display.setReadoutFigure(10, static_cast<double>(realGips));
    }
    display.setReadoutFigure(11, static_cast<float>(exact(s.accumulated[SlotTsc])));
}

void tick(MeasurementState& state, int position, Processor& processor, Display& display) {
    sampleCounters(state, processor);
    showFigures(state, position, display);
}

}  // namespace measure
