#include "helper/counting_groups_answer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "contract/helper_protocol.h"
#include "helper/host.h"
#include "platform/perf_events.h"
#include "platform/perf_group.h"

namespace helper {

int host::kernelPerfOpen(const perf_event_attr& attr, int cpu, int groupFd) {
    return static_cast<int>(::syscall(SYS_perf_event_open, &attr, -1, cpu, groupFd, PERF_FLAG_FD_CLOEXEC));
}

host::PerfOpen& host::perfOpen() {
    static PerfOpen open = kernelPerfOpen;
    return open;
}

namespace {

namespace p = contract::protocol;

// Open at once on one channel, per possible processor: Start's group and the Processors window's, each
// reopened while the old one closes, with room to spare. The window never holds more; a client asking for
// more would only tie up counters and kernel memory opened with root's rights.
constexpr std::size_t GroupsPerProcessor = 4;
static_assert(2 * p::GroupsPerReply <= MaxDescriptorsPerReply);

bool acceptable(const p::OpenCountingGroups& request, const HandedOver& handedOver) {
    if (request.count == 0 || request.count > p::MaxCountingProcessors ||
        !platform::eventAttributes(request.leaderSelect) ||
        (request.memberSelect != 0 && !platform::eventAttributes(request.memberSelect))) {
        return false;
    }
    std::optional<std::vector<int>> possible = host::processorList("possible");
    if (!possible) {
        return false;
    }
    std::sort(possible->begin(), possible->end());
    std::vector<std::uint32_t> asked(request.processors, request.processors + request.count);
    std::sort(asked.begin(), asked.end());
    if (std::adjacent_find(asked.begin(), asked.end()) != asked.end()) {
        return false;
    }
    const std::size_t perGroup = request.memberSelect != 0 ? 2 : 1;
    if (handedOver.open() + perGroup * request.count > 2 * GroupsPerProcessor * possible->size()) {
        return false;
    }
    return std::all_of(asked.begin(), asked.end(), [&](std::uint32_t cpu) {
        return std::binary_search(possible->begin(), possible->end(), static_cast<int>(cpu));
    });
}

bool sendReply(int channel, const p::CountingGroupsReply& reply, const std::vector<int>& descriptors) {
    return sendHandingOver(channel, &reply, sizeof reply, descriptors);
}

// The helper's perf_event_open as the shared opener calls it: the descriptor, or -errno.
int openEvent(const perf_event_attr& attr, int cpu, int groupFd) {
    const int fd = host::perfOpen()(attr, cpu, groupFd);
    return fd < 0 ? -errno : fd;
}

// One processor's group, both events or neither; its descriptors join those of the reply.
p::CountingGroup openGroup(int cpu, const perf_event_attr& leader,
                           const std::optional<perf_event_attr>& member, std::vector<int>& descriptors) {
    const platform::PerfGroup opened =
        platform::openPerfGroup(cpu, leader, member, openEvent, [](int fd) { ::close(fd); });
    p::CountingGroup group;
    group.processor = cpu;
    group.error = opened.error;
    for (int fd : {opened.leader, opened.member}) {
        if (fd >= 0) {
            descriptors.push_back(fd);
        }
    }
    return group;
}

}  // namespace

bool serveCountingGroups(int channel, const unsigned char* message, std::size_t size,
                         HandedOver& handedOver) {
    p::OpenCountingGroups request;
    if (size != sizeof request) {
        return sendReply(channel, p::CountingGroupsReply{}, {});
    }
    std::memcpy(&request, message, sizeof request);
    if (!acceptable(request, handedOver)) {
        return sendReply(channel, p::CountingGroupsReply{}, {});
    }
    const perf_event_attr leader = *platform::eventAttributes(request.leaderSelect);
    const std::optional<perf_event_attr> member =
        request.memberSelect != 0 ? platform::eventAttributes(request.memberSelect) : std::nullopt;
    // A message at a time: the helper holds no more than one message's descriptors.
    for (std::uint32_t first = 0; first < request.count; first += p::GroupsPerReply) {
        p::CountingGroupsReply reply;
        reply.result = 1;
        reply.count = std::min(p::GroupsPerReply, request.count - first);
        std::vector<int> descriptors;
        for (std::uint32_t i = 0; i < reply.count; ++i) {
            reply.groups[i] =
                openGroup(static_cast<int>(request.processors[first + i]), leader, member, descriptors);
        }
        if (!handOver(channel, &reply, sizeof reply, descriptors, handedOver)) {
            return false;
        }
    }
    return true;
}

}  // namespace helper
