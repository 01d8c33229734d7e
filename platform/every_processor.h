// The sources of the per-processor sampler that the platform offers: every processor through the
// backend's own means (the simulated machine's; none on a real one, whose registers answer only for the
// processor the thread runs on), and CPU-wide counting groups of the kernel's perf events.
#pragma once

#include <memory>
#include <vector>

#include "platform/perf_events.h"
#include "platform/processor_reader.h"

namespace platform {

// The processors the machine has configured, online or not (the simulated machine's for kvt-sim).
int configuredProcessors();

// Null where the backend has no such means. `processors`: only those, in ascending order (empty: every
// configured processor).
std::unique_ptr<ProcessorReader> everyProcessorReader(bool userMode, bool osMode,
                                                      const std::vector<int>& processors = {});

// A group of unhalted cycles and retired instructions on every processor (every program on it), or on
// `processors` only, read with read(2).
std::unique_ptr<ProcessorReader> perfEveryProcessorReader(PerfKernel& kernel, bool userMode, bool osMode,
                                                          const std::vector<int>& processors = {});

}  // namespace platform
