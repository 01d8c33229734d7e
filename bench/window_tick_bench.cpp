// One tick including the widgets: the engine writing the main window's read-outs, bars and charts
// (offscreen), against the same tick into a recorder.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cstdint>

#include "measure/engine.h"
#include "measure/figure_text.h"
#include "measure/recording_display.h"
#include "ui/application.h"
#include "ui/form_display.h"
#include "ui/main_window.h"

namespace {

// One interval of 2.9 GHz per tick with 1.5e9 cycles and 3e9 instructions: every figure is computed.
class SteadyProcessor final : public measure::Processor {
  public:
    std::uint64_t readTsc() override { return tsc_ += 2'265'153'402; }
    std::uint64_t readPmc(std::int32_t counter) override {
        auto& value = pmc_[counter == 0 ? 0 : 1];
        value = (value + (counter == 0 ? 1'500'000'000u : 3'000'000'000u)) & ((std::uint64_t{1} << 40) - 1);
        return value;
    }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 1; }

  private:
    std::uint64_t tsc_ = 0;
    std::uint64_t pmc_[2] = {0, 0};
};

void tickIntoTheWindow(benchmark::State& bench) {
    ui::TForm1 form;
    form.show();
    ui::FormDisplay display(form);
    SteadyProcessor processor;
    measure::MeasurementState state;
    measure::start(state, {10, true, true}, processor, display);
    display.setTimerEnabled(false);  // the benchmark delivers the ticks itself
    measure::tick(state, 10, processor, display);
    for (auto _ : bench) {
        measure::tick(state, 10, processor, display);
        QCoreApplication::processEvents();  // the repaints the tick asked for
    }
}
BENCHMARK(tickIntoTheWindow);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ui::Application application(argc, argv);
    measure::setDecimalSeparator(".");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
