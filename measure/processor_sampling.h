// Per-processor sampling around the engine: each processor's own MeasurementState, fed by a reader's raw
// readings through the engine's own sampling step and turned into figures by the engine's own formulas.
// The engine's one record is not touched.
#pragma once

#include <memory>
#include <vector>

#include "measure/counter_reading.h"
#include "measure/measurement_state.h"
#include "measure/processor_figures.h"
#include "platform/processor_sampler.h"

namespace measure {

// The figures of every processor from one reading of each.
class PerProcessorFigures {
  public:
    explicit PerProcessorFigures(const platform::SamplerOptions& options);
    const ProcessorSampling& update(const std::vector<CounterReading>& readings);

  private:
    struct Kept {
        MeasurementState state;
        int processor = -1;
        bool wasOnline = true;
    };
    void figure(const CounterReading& reading, Kept& kept, ProcessorFigures& row);

    platform::SamplerOptions options_;
    long double reciprocalInterval_;  // 1 / the interval in microseconds, when no position is given
    std::vector<Kept> kept_;
    ProcessorSampling sampling_;
};

// A ProcessorSampler over a reader.
class CounterSampler final : public ProcessorSampler {
  public:
    CounterSampler(std::unique_ptr<ProcessorReader> reader, const platform::SamplerOptions& options);
    const ProcessorSampling& sample() override;
    std::string limitation() const override;
    void takeEngineReadings(std::uint64_t tsc, std::uint64_t cycles, std::uint64_t instructions) override;

  private:
    std::unique_ptr<ProcessorReader> reader_;
    platform::SamplerOptions options_;
    PerProcessorFigures figures_;
    std::vector<CounterReading> readings_;
    CounterReading engine_;
    bool engineFresh_ = false;
};

// The processor the calling thread runs on, read through the engine's own readers: the source where only
// that processor can be read.
std::unique_ptr<ProcessorReader> threadProcessorReader(std::string limitation);

// Text of a measured row that the engine's tick gave no readings for.
inline constexpr char NoEngineReading[] = "The tick read no counters";

}  // namespace measure
