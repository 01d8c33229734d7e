// Where the per-processor sampler reads every processor from, for the way to the counters this process
// uses (msr::counterAccess()): the simulated machine's processors for kvt-sim, CPU-wide perf groups for
// kvt --counters perf; under the register path only the processor the thread runs on, and the source's
// limitation() says so.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/processor_reader.h"
#include "platform/sensor_reader.h"

namespace app {

std::unique_ptr<platform::ProcessorReader> processorSource(bool userMode, bool osMode);
// Only the processors of `chosen` (ascending; empty: every one). The register path's one processor is read
// only when it is among them.
std::unique_ptr<platform::ProcessorReader> chosenProcessorsSource(bool userMode, bool osMode,
                                                                  const std::vector<int>& chosen);

// The sensors beside the counters (busy clock, idle states, temperatures, energy) of `chosen` (ascending;
// empty: every processor), on the machine's shape as it is now.
std::unique_ptr<platform::SensorReader> sensorSource(const std::vector<int>& chosen = {});

// The processor the calling thread runs on, read through the engine's own readers: the source where only
// that processor can be read; `limitation` says so. With `chosen`, only while it is one of them.
std::unique_ptr<platform::ProcessorReader> threadProcessorReader(std::string limitation,
                                                                 std::vector<int> chosen = {});

}  // namespace app
