// Who opens a counting group: this process where the kernel lets it, kvt's helper where it refuses this
// process for want of permission. Start and the sampler of every processor both open theirs here.
#include <cerrno>

#include "platform/perf_events.h"
#include "platform/perf_group.h"

namespace platform {
namespace {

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
        groups.push_back(openPerfGroup(kernel, processor, *leader, member));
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
        closePerfGroup(kernel, group);
    }
}

}  // namespace platform
