// One processor's counting group, opened and closed the one way both sides do it: the window through its
// PerfKernel, the privileged helper through its own perf_event_open. Only the calls differ between them.
#pragma once

#include <linux/perf_event.h>

#include <functional>
#include <optional>

#include "platform/perf_events.h"

namespace platform {

// perf_event_open(2) of a counting event CPU-wide on cpu, in groupFd's group (-1: a leader of its own):
// the new descriptor, or -errno.
using OpenEvent = std::function<int(const perf_event_attr& attr, int cpu, int groupFd)>;
using CloseEvent = std::function<void(int fd)>;

// The leader and, when member is given, the member in the leader's group: both or neither. A refused
// member closes the leader; the group then holds the errno of whichever open was refused.
PerfGroup openPerfGroup(int processor, const perf_event_attr& leader,
                        const std::optional<perf_event_attr>& member, const OpenEvent& open,
                        const CloseEvent& close);
// The same through kernel, CPU-wide and close-on-exec.
PerfGroup openPerfGroup(PerfKernel& kernel, int processor, const perf_event_attr& leader,
                        const std::optional<perf_event_attr>& member);

// Closes what the group holds, the member before its leader; a side it does not hold (-1) is left alone.
void closePerfGroup(const PerfGroup& group, const CloseEvent& close);
void closePerfGroup(PerfKernel& kernel, const PerfGroup& group);

}  // namespace platform
