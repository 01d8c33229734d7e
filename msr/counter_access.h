// The two ways to the counters behind the same three primitives: the driver's register writes (msr, the
// driver connection msrInterface) or the kernel's perf events (perf). The command line chooses one for the
// whole process; the connection to it lives from before the main function until after it.
#pragma once

#include <optional>
#include <string>

#include "contract/helper_protocol.h"
#include "msr/msr_interface.h"
#include "platform/perf_counters.h"

namespace msr {

enum class CounterAccess { Perf, Msr };

// The right kvt's helper is started for on each way: perf's counting groups, or the driver and registers.
constexpr contract::HelperRight helperRight(CounterAccess access) {
    return access == CounterAccess::Perf ? contract::HelperRight::Perf : contract::HelperRight::Registers;
}

// The way the live connection uses; Msr when there is none.
CounterAccess counterAccess();

// The perf events of the process's runs, on the backend's kernel.
platform::PerfCounters& perfCounters();

// msr: the driver connection (DriverConnection). perf: the kernel is asked once whether this process may
// count the processor it runs on; when it may not, the reason is shown in a message box captioned "Error"
// and the process ends with exit code 0, as a failed driver connection does. The end closes every event.
class CounterConnection {
  public:
    explicit CounterConnection(CounterAccess access);
    ~CounterConnection();
    CounterConnection(const CounterConnection&) = delete;
    CounterConnection& operator=(const CounterConnection&) = delete;

  private:
    std::optional<DriverConnection> driver_;
};

// Empty when this process may count unhalted cycles on `processor` (every program on it), by itself or,
// where the kernel does not let it, through helper; else what the user reads. Opens nothing that outlives
// the call.
std::string perfRefusal(platform::PerfKernel& kernel, platform::PerfHelper* helper, int processor);

}  // namespace msr
