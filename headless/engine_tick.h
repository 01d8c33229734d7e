// The engine's tick in a run without a window: through the run keeper (so the log and the recording keep
// it), its readings tapped for the per-processor sampler, whose measured row then shows the engine's
// figures to the bit. A failed tick is said once on standard error while it lasts, as the window's one box
// does; a tick left out because the counters were shared is no failure, and the log's status says so.
#pragma once

#include <functional>
#include <string>

#include "keep/run_keeper.h"
#include "measure/measurement_state.h"
#include "measure/processor.h"
#include "measure/processor_sampler.h"
#include "measure/recording_display.h"

namespace headless {

class EngineTick {
  public:
    using Warn = std::function<void(const std::string& message)>;

    EngineTick(keep::RunKeeper& keeper, measure::MeasurementState& state, int position,
               measure::Processor& processor, measure::RecordingDisplay& display,
               measure::ProcessorSampler& sampler, Warn warn)
        : keeper_(keeper),
          state_(state),
          position_(position),
          processor_(processor),
          display_(display),
          sampler_(sampler),
          warn_(std::move(warn)) {}

    // One tick. False once a log or recording on standard output has lost its reader: the run then ends.
    bool operator()();

  private:
    keep::RunKeeper& keeper_;
    measure::MeasurementState& state_;
    int position_;
    measure::Processor& processor_;
    measure::RecordingDisplay& display_;
    measure::ProcessorSampler& sampler_;
    Warn warn_;
    std::string lastProblem_;
};

}  // namespace headless
