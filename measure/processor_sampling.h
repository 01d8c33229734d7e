// Per-processor sampling around the engine: each processor's own MeasurementState, fed by a source's raw
// readings through the engine's own sampling step and turned into figures by the engine's own formulas.
// The engine's one record is not touched.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "measure/measurement_state.h"
#include "measure/pmu_figures.h"
#include "measure/processor_figures.h"
#include "measure/processor_sampler.h"
#include "platform/processor_reader.h"
#include "platform/sensor_reader.h"

namespace measure {

// The figures of every processor from one reading of each.
class PerProcessorFigures {
  public:
    explicit PerProcessorFigures(const SamplerOptions& options);
    ProcessorSampling& update(const std::vector<platform::CounterReading>& readings);

  private:
    struct Kept {
        MeasurementState state;
        int processor = -1;
        bool wasOnline = true;
        bool timed = false;                    // the reference's time is known
        std::uint64_t lastNanoseconds = 0;     // when the reference was read
        std::uint64_t countedNanoseconds = 0;  // the time the counted intervals lasted
    };
    void figure(const platform::CounterReading& reading, Kept& kept, ProcessorFigures& row);

    SamplerOptions options_;
    std::optional<MeasurementState> engineState_;  // taken for the measured processor's first reading
    std::vector<Kept> kept_;
    ProcessorSampling sampling_;
    std::uint64_t lastSampling_ = 0;  // the latest reading's time at the previous sampling
};

// The sensors' figures of each interval, put beside the counters' in a sampling.
class SensorFigures {
  public:
    explicit SensorFigures(std::unique_ptr<platform::SensorReader> sensors);
    // Reads the sensors; right after the counters, so the two describe one interval.
    void read();
    // Puts the interval's figures into `sampling` (its rows matched by processor number).
    void fill(ProcessorSampling& sampling);

  private:
    std::unique_ptr<platform::SensorReader> sensors_;
    std::shared_ptr<const platform::SensorColumns> columns_;
    platform::SensorReading before_;
    platform::SensorReading now_;
    bool haveBefore_ = false;
    std::vector<double> joules_;  // each package's running total
    std::vector<double> ramJoules_;
    std::vector<int> rowOf_;  // the sensors' row of each processor number; -1 for none
    // Kept from sampling to sampling for their lists' storage.
    CoreCounts coreBefore_, coreNow_;
    CoreFigures coreFigures_;
    PackageCounts packageBefore_, packageNow_;
    PackageFigures packageFigures_;
};

// A ProcessorSampler over a source.
class CounterSampler final : public ProcessorSampler {
  public:
    CounterSampler(std::unique_ptr<platform::ProcessorReader> source, const SamplerOptions& options,
                   std::unique_ptr<platform::SensorReader> sensors = nullptr);
    const ProcessorSampling& sample() override;
    std::string limitation() const override;
    void takeEngineReadings(const platform::CounterReading& readings) override;

  private:
    std::unique_ptr<platform::ProcessorReader> source_;
    SamplerOptions options_;
    PerProcessorFigures figures_;
    std::vector<platform::CounterReading> readings_;
    std::optional<platform::CounterReading> engine_;
    SensorFigures sensorFigures_;
};

// Text of a measured row that the engine's tick gave no readings for.
inline constexpr char NoEngineReading[] = "The tick read no counters";

}  // namespace measure
