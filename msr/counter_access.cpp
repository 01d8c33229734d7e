#include "msr/counter_access.h"

#include "platform/affinity.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace msr {
namespace {

CounterAccess access = CounterAccess::Msr;

}  // namespace

CounterAccess counterAccess() {
    return access;
}

platform::PerfCounters& perfCounters() {
    static platform::PerfCounters counters(platform::perfKernel(), platform::threadPlacement());
    return counters;
}

std::string perfRefusal(platform::PerfKernel& kernel, int processor) {
    // Unhalted cycles, user and kernel mode, not counting: the event Start opens first.
    const std::optional<perf_event_attr> attr = platform::eventAttributes(0x0003003C);
    const int fd = kernel.open(*attr, -1, processor, -1, PERF_FLAG_FD_CLOEXEC);
    if (fd < 0) {
        return platform::openRefusal(-fd, processor);
    }
    kernel.close(fd);
    return {};
}

CounterConnection::CounterConnection(CounterAccess chosen) {
    if (chosen == CounterAccess::Msr) {
        driver_.emplace();
        access = CounterAccess::Msr;
        return;
    }
    const int processor = platform::threadPlacement().currentProcessor();
    const std::string refusal = perfRefusal(platform::perfKernel(), processor < 0 ? 0 : processor);
    if (!refusal.empty()) {
        platform::messageBox(refusal, "Error", platform::MbOk | platform::MbIconError);
        platform::exitProcess(0);
    }
    access = CounterAccess::Perf;
}

CounterConnection::~CounterConnection() {
    if (access == CounterAccess::Perf) {
        perfCounters().closeAll();
    }
    access = CounterAccess::Msr;
}

}  // namespace msr
