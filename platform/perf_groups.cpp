#include <cerrno>

#include "platform/perf_events.h"

namespace platform {
namespace {

// This process's own try: both events of the group, or neither.
PerfGroup openOwn(PerfKernel& kernel, int processor, const perf_event_attr& leader,
                  const std::optional<perf_event_attr>& member) {
    PerfGroup group;
    group.processor = processor;
    const int fd = kernel.open(leader, -1, processor, -1, PERF_FLAG_FD_CLOEXEC);
    if (fd < 0) {
        group.error = -fd;
        return group;
    }
    if (member) {
        const int memberFd = kernel.open(*member, -1, processor, fd, PERF_FLAG_FD_CLOEXEC);
        if (memberFd < 0) {
            kernel.close(fd);
            group.error = -memberFd;
            return group;
        }
        group.member = memberFd;
    }
    group.leader = fd;
    return group;
}

bool refusedPermission(const PerfGroup& group) {
    return group.error == EACCES || group.error == EPERM;
}

}  // namespace

std::vector<PerfGroup> openCountingGroups(PerfKernel& kernel, PerfHelper* helper,
                                          const std::vector<int>& processors, std::uint32_t leaderSelect,
                                          std::uint32_t memberSelect) {
    const std::optional<perf_event_attr> leader = eventAttributes(leaderSelect);
    const std::optional<perf_event_attr> member =
        memberSelect != 0 ? eventAttributes(memberSelect) : std::nullopt;
    std::vector<PerfGroup> groups;
    groups.reserve(processors.size());
    if (!leader || (memberSelect != 0 && !member)) {
        for (int processor : processors) {
            groups.push_back(PerfGroup{processor, -1, -1, EINVAL});
        }
        return groups;
    }
    std::vector<int> refused;
    for (int processor : processors) {
        groups.push_back(openOwn(kernel, processor, *leader, member));
        if (refusedPermission(groups.back())) {
            refused.push_back(processor);
        }
    }
    if (refused.empty() || helper == nullptr) {
        return groups;
    }
    const std::optional<std::vector<PerfGroup>> granted =
        helper->openGroups(refused, leaderSelect, memberSelect);
    if (!granted) {
        return groups;  // the kernel's own refusal says what to do
    }
    bool matches = granted->size() == refused.size();
    for (std::size_t i = 0; matches && i < refused.size(); ++i) {
        matches = (*granted)[i].processor == refused[i];
    }
    if (!matches) {
        closeCountingGroups(kernel, *granted);
        return groups;
    }
    std::size_t next = 0;
    for (PerfGroup& group : groups) {
        if (refusedPermission(group)) {
            group = (*granted)[next++];
            group.byHelper = true;
        }
    }
    return groups;
}

void closeCountingGroups(PerfKernel& kernel, const std::vector<PerfGroup>& groups) {
    for (const PerfGroup& group : groups) {
        if (group.member >= 0) {
            kernel.close(group.member);
        }
        if (group.leader >= 0) {
            kernel.close(group.leader);
        }
    }
}

}  // namespace platform
