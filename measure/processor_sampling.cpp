#include "measure/processor_sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "measure/engine.h"
#include "measure/extended.h"
#include "measure/formulas.h"
#include "measure/pmu_figures.h"
#include "measure/processor.h"
#include "platform/processor.h"

namespace measure {
namespace {

// Hands the engine's sampling step one processor's readings.
class GivenReadings final : public Processor {
  public:
    explicit GivenReadings(const platform::CounterReading& reading) : reading_(reading) {}
    std::uint64_t readTsc() override { return reading_.tsc; }
    std::uint64_t readPmc(std::int32_t counter) override {
        return counter == 0 ? reading_.cycles : reading_.instructions;
    }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 0; }

  private:
    const platform::CounterReading& reading_;
};

void clearFigures(ProcessorFigures& row) {
    constexpr float NoFloat = std::numeric_limits<float>::quiet_NaN();
    constexpr double NoDouble = std::numeric_limits<double>::quiet_NaN();
    row.usage = NoFloat;
    row.repeatability = NoFloat;
    row.cpuRate = NoFloat;
    row.turbo = NoDouble;
    row.frequency = NoDouble;
    row.ipc = NoDouble;
    row.averageClock = NoDouble;
    row.seconds = NoDouble;
    row.tscDelta = 0;
    row.cyclesDelta = 0;
    row.instructionsDelta = 0;
    row.problem.clear();
}

}  // namespace

PerProcessorFigures::PerProcessorFigures(const SamplerOptions& options) : options_(options) {
    if (options.engineReadings && options.engineState != nullptr) {
        engineState_ = *options.engineState;
    }
    options_.engineState = nullptr;
}

ProcessorSampling& PerProcessorFigures::update(const std::vector<platform::CounterReading>& readings) {
    if (kept_.size() != readings.size()) {
        kept_.resize(readings.size());
        sampling_.processors.resize(readings.size());
    }
    std::uint64_t latest = 0;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        figure(readings[i], kept_[i], sampling_.processors[i]);
        if (readings[i].online && readings[i].problem.empty()) {
            latest = std::max(latest, readings[i].nanoseconds);
        }
    }
    sampling_.seconds = sampling_.sequence > 0 && latest > lastSampling_
                            ? static_cast<double>(latest - lastSampling_) / 1e9
                            : std::numeric_limits<double>::quiet_NaN();
    if (latest > 0) {
        lastSampling_ = latest;
    }
    ++sampling_.sequence;
    return sampling_;
}

void PerProcessorFigures::figure(const platform::CounterReading& reading, Kept& kept, ProcessorFigures& row) {
    MeasurementState& s = kept.state;
    if (kept.processor != reading.processor) {
        // A new processor in this place, or the first reading: its counters start afresh.
        kept = Kept{};
        kept.processor = reading.processor;
        kept.state.fillRate = options_.fillRate;
        kept.state.memoryBandwidth = options_.memoryBandwidth;
        if (engineState_ && reading.processor == options_.measuredProcessor) {
            kept.state = *engineState_;  // the engine's run so far
        }
        row.tscTotal = row.cyclesTotal = row.instructionsTotal = 0;
    }
    clearFigures(row);
    row.processor = reading.processor;
    row.online = reading.online;
    row.measured = reading.processor == options_.measuredProcessor;
    if (!reading.online) {
        // Its totals stay on show; when it comes back its counters have nothing in common with these.
        kept.wasOnline = false;
        return;
    }
    if (!kept.wasOnline) {
        clearRun(s);
        kept.wasOnline = true;
        kept.timed = false;
        kept.countedNanoseconds = 0;
    }
    if (reading.shared) {
        // Partial counts: left out as the engine leaves out such a tick; they are the next reading's
        // reference, so that it spans one interval.
        leaveOut(s, reading.tsc, reading.cycles, reading.instructions);
        kept.lastNanoseconds = reading.nanoseconds;
        kept.timed = true;
        row.problem = reading.problem;
        return;
    }
    if (!reading.problem.empty()) {
        row.problem = reading.problem;
        return;
    }

    // After a first reading that left the counters' references at the run's zero (the engine's Start zeroes
    // them, and its first tick keeps them), this interval's counts run from Start, longer than the time
    // between the two readings: no clock for that one.
    const bool countsFromStart = reading.countsFromZero && s.sampleCount == 1 &&
                                 s.previous[SlotCoreCycles] == 0 && s.previous[SlotInstructions] == 0;
    GivenReadings given(reading);
    sampleCounters(s, given);
    row.tscTotal = s.accumulated[SlotTsc];
    row.cyclesTotal = s.accumulated[SlotCoreCycles];
    row.instructionsTotal = s.accumulated[SlotInstructions];
    const std::int32_t n = s.sampleCount;
    if (n == 1 && !reading.countsFromZero) {
        s.previous[SlotCoreCycles] = reading.cycles;
        s.previous[SlotInstructions] = reading.instructions;
    }
    // The time this interval lasted, where the previous reading's time is known.
    std::uint64_t intervalNanoseconds = 0;
    if (n > 1 && kept.timed) {
        intervalNanoseconds = reading.nanoseconds - kept.lastNanoseconds;
        kept.countedNanoseconds += intervalNanoseconds;
    }
    kept.lastNanoseconds = reading.nanoseconds;
    kept.timed = true;
    if (options_.position > 0 && options_.engineReadings && row.measured) {
        // The engine's own time base, so this row is the main window's to the bit.
        s.scaledTscTotal = formulas::scaledTscTotal(s.accumulated[SlotTsc], options_.position);
    } else if (kept.countedNanoseconds > 0) {
        // The time measured: the mean frequency is then the time-stamp ticks over the microseconds.
        s.scaledTscTotal = static_cast<double>(exact(s.accumulated[SlotTsc]) * (n - 1) /
                                               (exact(kept.countedNanoseconds) * OneThousandth));
    } else {
        s.scaledTscTotal = std::numeric_limits<double>::quiet_NaN();
    }
    if (n <= 1) {
        return;  // the first reading is only the reference
    }
    row.tscDelta = s.sample[SlotTsc];
    row.cyclesDelta = s.sample[SlotCoreCycles];
    row.instructionsDelta = s.sample[SlotInstructions];
    const Extended dt = exact(s.sample[SlotTsc]);
    const Extended dc = exact(s.sample[SlotCoreCycles]);
    const Extended di = exact(s.sample[SlotInstructions]);
    if (intervalNanoseconds > 0) {
        row.seconds = static_cast<double>(intervalNanoseconds) / 1e9;
    }
    if (intervalNanoseconds > 0 && !countsFromStart) {
        row.averageClock = static_cast<double>(dc / (exact(intervalNanoseconds) * OneThousandth));
    }
    try {
        const formulas::TurboSplit turbo = formulas::turboSplit(formulas::usage(dc, dt));
        row.usage = turbo.figure;
        s.turboRatio = turbo.turboRatio;
        row.turbo = turbo.turboRatio;
        // The tick's order: a non-zero count of instructions over no cycles ends here, as the tick does.
        row.repeatability =
            formulas::repeatability(di, dc, s.scaledTscTotal, n, s.turboRatio, s.memoryBandwidth);
        row.cpuRate = formulas::charted(formulas::cpuRate(di, dc));
        const Extended meanFrequency = formulas::meanFrequency(s.scaledTscTotal, n);
        row.frequency = static_cast<double>(meanFrequency);
        s.memoryBandwidth = formulas::memoryBandwidth(meanFrequency, s.fillRate);
        row.ipc = static_cast<double>(divide(di, dc));
    } catch (const DivisionByZero& error) {
        row.problem = error.what();
    }
}

SensorFigures::SensorFigures(std::unique_ptr<platform::SensorReader> sensors) : sensors_(std::move(sensors)) {
    if (sensors_) {
        columns_ = std::make_shared<const platform::SensorColumns>(sensors_->columns());
    }
}

void SensorFigures::read() {
    if (sensors_) {
        std::swap(before_, now_);
        sensors_->read(now_);
    }
}

void SensorFigures::fill(ProcessorSampling& sampling) {
    if (!sensors_) {
        return;
    }
    const bool interval = haveBefore_ && before_.processors.size() == now_.processors.size() &&
                          before_.packages.size() == now_.packages.size();
    haveBefore_ = true;
    sampling.sensors = columns_;
    const platform::SensorColumns& columns = *columns_;

    if (rowOf_.empty()) {
        for (std::size_t r = 0; r < now_.processors.size(); ++r) {
            const int processor = now_.processors[r].processor;
            if (processor >= 0) {
                rowOf_.resize(std::max(rowOf_.size(), static_cast<std::size_t>(processor) + 1), -1);
                rowOf_[static_cast<std::size_t>(processor)] = static_cast<int>(r);
            }
        }
    }
    // Into the kept counts and figures, whose lists keep their storage: no allocation a core a sampling.
    const auto counts = [&](const platform::SensorReading& reading, const platform::ProcessorSensorCounts& p,
                            CoreCounts& c) -> const CoreCounts& {
        c.nanoseconds = reading.nanoseconds;
        c.aperf = p.aperf;
        c.mperf = p.mperf;
        c.tsc = reading.tsc;
        c.residency.assign(p.residency, p.residency + columns.coreStates.size());
        return c;
    };
    for (ProcessorFigures& row : sampling.processors) {
        row.busyClock = std::numeric_limits<double>::quiet_NaN();
        row.residency = nanStates<platform::MaxCoreStates>();
        row.celsius = std::numeric_limits<double>::quiet_NaN();
        if (row.processor < 0 || static_cast<std::size_t>(row.processor) >= rowOf_.size() ||
            rowOf_[static_cast<std::size_t>(row.processor)] < 0) {
            continue;
        }
        const auto r = static_cast<std::size_t>(rowOf_[static_cast<std::size_t>(row.processor)]);
        const platform::ProcessorSensorCounts& now = now_.processors[r];
        row.celsius = now.celsius.value_or(std::numeric_limits<double>::quiet_NaN());
        if (!interval || !row.online) {
            continue;
        }
        CoreFigures& figures = coreFigures_;
        coreFigures(counts(before_, before_.processors[r], coreBefore_), counts(now_, now, coreNow_),
                    figures);
        row.busyClock = figures.busyMegahertz.value_or(std::numeric_limits<double>::quiet_NaN());
        for (std::size_t s = 0; s < figures.residencyPercent.size(); ++s) {
            row.residency[s] = figures.residencyPercent[s].value_or(std::numeric_limits<double>::quiet_NaN());
        }
    }

    EnergyCounters energy;
    energy.packageScale = sensors_->energyScale();
    energy.ramScale = sensors_->ramEnergyScale();
    joules_.resize(now_.packages.size(), 0.0);
    ramJoules_.resize(now_.packages.size(), 0.0);
    sampling.packages.resize(now_.packages.size());
    const auto packageCounts = [&](const platform::SensorReading& reading,
                                   const platform::PackageSensorCounts& p,
                                   PackageCounts& c) -> const PackageCounts& {
        c.nanoseconds = reading.nanoseconds;
        c.tsc = reading.tsc;
        c.residency.assign(p.residency, p.residency + columns.packageStates.size());
        c.energyPackage = p.energyPackage;
        c.energyRam = p.energyRam;
        return c;
    };
    for (std::size_t k = 0; k < now_.packages.size(); ++k) {
        const platform::PackageSensorCounts& now = now_.packages[k];
        PackageSampling& out = sampling.packages[k];
        out = PackageSampling{};
        out.package = now.package;
        out.celsius = now.celsius.value_or(std::numeric_limits<double>::quiet_NaN());
        if (interval) {
            PackageFigures& figures = packageFigures_;
            packageFigures(packageCounts(before_, before_.packages[k], packageBefore_),
                           packageCounts(now_, now, packageNow_), energy, figures);
            for (std::size_t s = 0; s < figures.residencyPercent.size(); ++s) {
                out.residency[s] =
                    figures.residencyPercent[s].value_or(std::numeric_limits<double>::quiet_NaN());
            }
            out.watts = figures.packageWatts.value_or(std::numeric_limits<double>::quiet_NaN());
            out.ramWatts = figures.ramWatts.value_or(std::numeric_limits<double>::quiet_NaN());
            joules_[k] += figures.packageJoules.value_or(0.0);
            ramJoules_[k] += figures.ramJoules.value_or(0.0);
        }
        out.joulesTotal = joules_[k];
        out.ramJoulesTotal = ramJoules_[k];
    }
}

CounterSampler::CounterSampler(std::unique_ptr<platform::ProcessorReader> source,
                               const SamplerOptions& options, std::unique_ptr<platform::SensorReader> sensors)
    : source_(std::move(source)), options_(options), figures_(options), sensorFigures_(std::move(sensors)) {}

const ProcessorSampling& CounterSampler::sample() {
    source_->read(readings_);
    sensorFigures_.read();
    if (options_.engineReadings) {
        for (platform::CounterReading& reading : readings_) {
            if (reading.processor != options_.measuredProcessor || !reading.online) {
                continue;
            }
            if (engine_) {
                const int processor = reading.processor;
                reading = *engine_;
                reading.processor = processor;
                reading.online = true;
            } else {
                reading.shared = false;
                reading.problem = NoEngineReading;
            }
        }
        engine_.reset();  // a tick that reads nothing leaves nothing for the next sampling
    }
    ProcessorSampling& sampling = figures_.update(readings_);
    sensorFigures_.fill(sampling);
    return sampling;
}

std::string CounterSampler::limitation() const {
    return source_->limitation();
}

void CounterSampler::takeEngineReadings(const platform::CounterReading& readings) {
    engine_ = readings;
}

std::unique_ptr<ProcessorSampler> makeProcessorSampler(std::unique_ptr<platform::ProcessorReader> source,
                                                       const SamplerOptions& options,
                                                       std::unique_ptr<platform::SensorReader> sensors) {
    return std::make_unique<CounterSampler>(std::move(source), options, std::move(sensors));
}

}  // namespace measure
