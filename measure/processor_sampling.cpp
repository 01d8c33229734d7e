#include "measure/processor_sampling.h"

#include <cmath>
#include <limits>

#include "measure/engine.h"
#include "measure/extended.h"
#include "measure/formulas.h"
#include "measure/processor.h"
#include "platform/affinity.h"

namespace measure {
namespace {

// Hands the engine's sampling step one processor's readings.
class GivenReadings final : public Processor {
  public:
    explicit GivenReadings(const CounterReading& reading) : reading_(reading) {}
    std::uint64_t readTsc() override { return reading_.tsc; }
    std::uint64_t readPmc(std::int32_t counter) override {
        return counter == 0 ? reading_.cycles : reading_.instructions;
    }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 0; }

  private:
    const CounterReading& reading_;
};

// Timers deliver ticks in steps of 15.625 ms, so an interval is the period rounded up to the next step.
long double reciprocalIntervalOf(int periodMilliseconds) {
    const long double steps =
        std::ceil(static_cast<long double>(periodMilliseconds > 0 ? periodMilliseconds : 1) / 15.625L);
    return 1.0L / (steps * 15625.0L);
}

void clearFigures(ProcessorFigures& row) {
    constexpr float NoFloat = std::numeric_limits<float>::quiet_NaN();
    constexpr double NoDouble = std::numeric_limits<double>::quiet_NaN();
    row.usage = NoFloat;
    row.repeatability = NoFloat;
    row.cpuRate = NoFloat;
    row.turbo = NoDouble;
    row.frequency = NoDouble;
    row.ipc = NoDouble;
    row.tscDelta = 0;
    row.cyclesDelta = 0;
    row.instructionsDelta = 0;
    row.problem.clear();
}

}  // namespace

PerProcessorFigures::PerProcessorFigures(const platform::SamplerOptions& options)
    : options_(options), reciprocalInterval_(reciprocalIntervalOf(options.periodMilliseconds)) {
    if (options.engineReadings && options.engineState != nullptr) {
        engineState_ = *options.engineState;
    }
    options_.engineState = nullptr;
}

const ProcessorSampling& PerProcessorFigures::update(const std::vector<CounterReading>& readings) {
    if (kept_.size() != readings.size()) {
        kept_.resize(readings.size());
        sampling_.processors.resize(readings.size());
    }
    for (std::size_t i = 0; i < readings.size(); ++i) {
        figure(readings[i], kept_[i], sampling_.processors[i]);
    }
    ++sampling_.sequence;
    return sampling_;
}

void PerProcessorFigures::figure(const CounterReading& reading, Kept& kept, ProcessorFigures& row) {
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
    }
    if (!reading.problem.empty()) {
        row.problem = reading.problem;
        return;
    }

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
    if (options_.position > 0) {
        s.scaledTscTotal = formulas::scaledTscTotal(s.accumulated[SlotTsc], options_.position);
    } else {
        s.scaledTscTotal = static_cast<double>(exact(s.accumulated[SlotTsc]) * reciprocalInterval_);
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

CounterSampler::CounterSampler(std::unique_ptr<ProcessorReader> reader,
                               const platform::SamplerOptions& options)
    : reader_(std::move(reader)), options_(options), figures_(options) {}

const ProcessorSampling& CounterSampler::sample() {
    reader_->read(readings_);
    if (options_.engineReadings) {
        for (CounterReading& reading : readings_) {
            if (reading.processor != options_.measuredProcessor || !reading.online) {
                continue;
            }
            if (engineFresh_) {
                reading.tsc = engine_.tsc;
                reading.cycles = engine_.cycles;
                reading.instructions = engine_.instructions;
                reading.countsFromZero = true;
                reading.problem.clear();
            } else {
                reading.problem = NoEngineReading;
            }
        }
        engineFresh_ = false;
    }
    return figures_.update(readings_);
}

std::string CounterSampler::limitation() const {
    return reader_->limitation();
}

void CounterSampler::takeEngineReadings(std::uint64_t tsc, std::uint64_t cycles, std::uint64_t instructions) {
    engine_.tsc = tsc;
    engine_.cycles = cycles;
    engine_.instructions = instructions;
    engineFresh_ = true;
}

namespace {

class ThreadProcessorReader final : public ProcessorReader {
  public:
    explicit ThreadProcessorReader(std::string limitation) : limitation_(std::move(limitation)) {}

    void read(std::vector<CounterReading>& readings) override {
        readings.resize(1);
        CounterReading& r = readings[0];
        r.processor = platform::threadPlacement().currentProcessor();
        r.online = true;
        r.problem.clear();
        Processor& processor = machineProcessor();
        try {
            r.tsc = processor.readTsc();
            r.cycles = processor.readPmc(0);
            r.instructions = processor.readPmc(1);
        } catch (const std::exception& error) {
            r.problem = error.what();
        }
    }

    std::string limitation() const override { return limitation_; }

  private:
    std::string limitation_;
};

}  // namespace

std::unique_ptr<ProcessorReader> threadProcessorReader(std::string limitation) {
    return std::make_unique<ThreadProcessorReader>(std::move(limitation));
}

}  // namespace measure
