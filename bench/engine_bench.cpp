// The engine's cost: one whole tick with a recording Display, and figureText alone.
#include <benchmark/benchmark.h>

#include "measure/engine.h"
#include "measure/figure_text.h"
#include "measure/recording_display.h"

namespace {

// Counters that advance by one interval of 2.9 GHz per tick, with 1.2 cycles and 2.4 instructions per tick.
class SteadyProcessor final : public measure::Processor {
  public:
    std::uint64_t readTsc() override { return tsc_ += 2'265'153'402; }
    std::uint64_t readPmc(std::int32_t counter) override {
        pmc_[counter] =
            (pmc_[counter] + (counter == 0 ? 1'500'000'000u : 3'000'000'000u)) & ((1ull << 40) - 1);
        return pmc_[counter];
    }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 1; }

  private:
    std::uint64_t tsc_ = 0;
    std::uint64_t pmc_[2] = {0, 0};
};

void wholeTick(benchmark::State& bench) {
    measure::setDecimalSeparator(".");
    measure::MeasurementState state;
    SteadyProcessor processor;
    measure::RecordingDisplay display;
    measure::start(state, {10, true, true}, processor, display);
    measure::tick(state, 10, processor, display);
    for (auto _ : bench) {
        display.beginTick();
        measure::tick(state, 10, processor, display);
        benchmark::DoNotOptimize(display.readouts.data());
    }
}
BENCHMARK(wholeTick);

void figureTextAlone(benchmark::State& bench) {
    const double values[] = {45.29999923706055, 2899.99999743947, 1.0995116272750e15, 0.0001,
                             99.98999786376953};
    std::size_t i = 0;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(measure::figureText(values[i]));
        i = (i + 1) % 5;
    }
}
BENCHMARK(figureTextAlone);

}  // namespace

BENCHMARK_MAIN();
