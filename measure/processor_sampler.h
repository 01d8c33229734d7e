// The per-processor sampler: every logical processor's figures at each sampling, from a source of raw
// readings that the caller chooses (the simulated machine, CPU-wide perf groups, the thread's own
// processor) and hands in.
#pragma once

#include <memory>
#include <string>

#include "measure/measurement_state.h"
#include "measure/processor_figures.h"
#include "platform/processor_reader.h"
#include "platform/sensor_reader.h"

namespace measure {

// Samples every logical processor. Each call of sample() is one interval; the first gives NaN figures and
// zero differences.
class ProcessorSampler {
  public:
    virtual ~ProcessorSampler() = default;
    virtual const ProcessorSampling& sample() = 0;
    // Empty when every processor can be sampled; else one line for the user (for example that this way to
    // the counters reads only the processor the thread runs on).
    virtual std::string limitation() const = 0;
    // The measured processor's raw readings as the engine's tick took them (TickTap). A sampler made to
    // take them (SamplerOptions::engineReadings) uses them at its next sample() instead of reading that
    // processor again, so its row shows the engine's figures to the bit.
    virtual void takeEngineReadings(const platform::CounterReading& readings) { (void)readings; }
};

struct SamplerOptions {
    int measuredProcessor = -1;  // marked in the figures; -1 when nothing is measured
    // During a run, what the engine's frequency rests on, so the measured processor's row is the main
    // window's: TrackBar1's position (0: every row's time base is the time measured between its readings),
    // the calibration's fill rate, and the memory bandwidth the engine holds when the run starts.
    int position = 0;
    double fillRate = 0.0;
    double memoryBandwidth = 6400.0;
    // The measured processor's readings come from the engine's tick (ProcessorSampler::takeEngineReadings)
    // rather than from the sampler's own.
    bool engineReadings = false;
    // With engineReadings, the engine's record at this moment (read once, when the sampler is made): the
    // measured processor's row goes on from it, so a sampler made during a run shows the main window's
    // figures from its first sampling on. Null: the row begins afresh.
    const MeasurementState* engineState = nullptr;
};

// With `sensors`, each sampling carries their figures too (ProcessorFigures::busyClock ...).
std::unique_ptr<ProcessorSampler> makeProcessorSampler(
    std::unique_ptr<platform::ProcessorReader> source, const SamplerOptions& options,
    std::unique_ptr<platform::SensorReader> sensors = nullptr);

}  // namespace measure
