// The engine's cost: one whole tick with a recording Display, and figureText alone.
#include <benchmark/benchmark.h>

#include "bench/steady_processor.h"
#include "measure/engine.h"
#include "measure/figure_text.h"
#include "measure/recording_display.h"

namespace {

using bench::SteadyProcessor;

void wholeTick(benchmark::State& bench) {
    measure::setDecimalSeparator(".");
    measure::MeasurementState state;
    SteadyProcessor processor;
    measure::RecordingDisplay display;
    measure::start(state, {10, true, true}, processor, display);
    // One untimed tick after start, so every timed tick follows an earlier one.
    measure::tick(state, 10, processor, display);
    for (auto _ : bench) {
        display.beginTick();
        measure::tick(state, 10, processor, display);
        // Uses the recorded read-outs so the optimiser cannot drop the tick.
        benchmark::DoNotOptimize(display.readouts.data());
    }
}
BENCHMARK(wholeTick);

void figureTextAlone(benchmark::State& bench) {
    // Five values of different sizes and fractions, fed in turn to figureText.
    const double values[] = {45.29999923706055, 2899.99999743947, 1.0995116272750e15, 0.0001,
                             99.98999786376953};
    std::size_t i = 0;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(measure::figureText(values[i]));
        // Wraps at 5, the array's length, so the values repeat in order: 0, 1, 2, 3, 4, 0.
        i = (i + 1) % 5;
    }
}
BENCHMARK(figureTextAlone);

}  // namespace

BENCHMARK_MAIN();
