#include "headless/engine_tick.h"

#include <exception>

#include "measure/tick_tap.h"
#include "platform/processor.h"

namespace headless {

bool EngineTick::operator()() {
    display_.beginTick();
    measure::TickTap tap(processor_);
    try {
        keeper_.tick(state_, position_, tap, display_);
        lastProblem_.clear();
    } catch (const platform::CountersSharedError&) {
        // Left out: the log's row says so, and the sampler's measured row shows it.
    } catch (const std::exception& error) {
        // The window would show it; the next tick spans both intervals. Said once while it lasts.
        if (lastProblem_ != error.what()) {
            lastProblem_ = error.what();
            warn_(lastProblem_);
        }
    }
    if (const auto taken = tap.taken()) {
        sampler_.takeEngineReadings(*taken);
    }
    return !keeper_.readerGone();
}

}  // namespace headless
