#include "measure/measurement_state.h"

namespace measure {

MeasurementState measurementState;

void clearRun(MeasurementState& state) {
    state.sampleCount = 0;
    state.scaledTscTotal = 0.0;
    state.previous.fill(0);
    state.accumulated.fill(0);
    state.lastDelta.fill(0);
    state.sample.fill(0);
}

}  // namespace measure
