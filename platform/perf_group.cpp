/*
 * Opens one processor's group, a leader and an optional member, through open and close calls the
 * caller supplies, so that every caller keeps the same order and the same undoing of a half-opened
 * group; the PerfKernel overloads bind those calls to a kernel.
 */
#include "platform/perf_group.h"

namespace platform {

PerfGroup openPerfGroup(int processor, const perf_event_attr& leader,
                        const std::optional<perf_event_attr>& member, const OpenEvent& open,
                        const CloseEvent& close) {
    PerfGroup group;
    group.processor = processor;
    // groupFd -1 makes this event the leader of a new group.
    const int fd = open(leader, processor, -1);
    if (fd < 0) {
        group.error = -fd;
        return group;
    }
    if (member) {
        const int memberFd = open(*member, processor, fd);
        if (memberFd < 0) {
            // Closing the leader keeps the rule of both or neither: if the leader had fd 5 and the
            // member was refused with -EINVAL, fd 5 is closed and the group holds only error
            // EINVAL.
            close(fd);
            group.error = -memberFd;
            return group;
        }
        group.member = memberFd;
    }
    group.leader = fd;
    return group;
}

PerfGroup openPerfGroup(PerfKernel& kernel, int processor, const perf_event_attr& leader,
                        const std::optional<perf_event_attr>& member) {
    return openPerfGroup(
        processor, leader, member,
        [&kernel](const perf_event_attr& attr, int cpu, int groupFd) {
            // With pid -1 and a processor, the event counts every process on that processor.
            return kernel.open(attr, -1, cpu, groupFd, PERF_FLAG_FD_CLOEXEC);
        },
        [&kernel](int fd) { kernel.close(fd); });
}

void closePerfGroup(const PerfGroup& group, const CloseEvent& close) {
    if (group.member >= 0) {
        close(group.member);
    }
    if (group.leader >= 0) {
        close(group.leader);
    }
}

void closePerfGroup(PerfKernel& kernel, const PerfGroup& group) {
    closePerfGroup(group, [&kernel](int fd) { kernel.close(fd); });
}

}  // namespace platform
