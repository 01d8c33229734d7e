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
    static platform::PerfCounters counters(platform::perfKernel(), platform::threadPlacement(),
                                           platform::perfHelper());
    return counters;
}

std::string perfRefusal(platform::PerfKernel& kernel, platform::PerfHelper* helper, int processor) {
    // First the event any user may open, unhalted cycles of this process in user mode: the kernel refuses
    // it only when it has no such counters. Then the one Start opens first, every program on the processor
    // in both modes, which needs the permission, or else the helper.
    const std::optional<perf_event_attr> own = platform::eventAttributes(0x0001003C);
    const int fd = kernel.open(*own, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
    if (fd < 0) {
        return platform::openRefusal(-fd, processor);
    }
    kernel.close(fd);
    const std::vector<platform::PerfGroup> wide =
        platform::openCountingGroups(kernel, helper, {processor}, 0x0003003C, 0);
    platform::closeCountingGroups(kernel, wide);
    return wide.front().error != 0 ? platform::openRefusal(wide.front().error, processor) : std::string();
}

CounterConnection::CounterConnection(CounterAccess chosen) {
    if (chosen == CounterAccess::Msr) {
        driver_.emplace();
        access = CounterAccess::Msr;
        return;
    }
    const int processor = platform::threadPlacement().currentProcessor();
    const std::string refusal =
        perfRefusal(platform::perfKernel(), platform::perfHelper(), processor < 0 ? 0 : processor);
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
