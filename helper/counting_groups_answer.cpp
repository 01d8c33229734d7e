#include "helper/counting_groups_answer.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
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
    iovec data{const_cast<p::CountingGroupsReply*>(&reply), sizeof reply};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 2 * p::GroupsPerReply)];
    if (!descriptors.empty()) {
        const std::size_t bytes = sizeof(int) * descriptors.size();
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(bytes);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(bytes);
        std::memcpy(CMSG_DATA(header), descriptors.data(), bytes);
    }
    ssize_t sent = 0;
    do {
        sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof reply);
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

HandedOver::~HandedOver() {
    if (watch_ >= 0) {
        ::close(watch_);
    }
}

void HandedOver::add(int fd) {
    if (watch_ < 0) {
        watch_ = ::epoll_create1(EPOLL_CLOEXEC);
    }
    epoll_event nothing{};  // never waited on: only its presence in the set counts
    if (watch_ >= 0 && ::epoll_ctl(watch_, EPOLL_CTL_ADD, fd, &nothing) == 0) {
        ++watched_;
    } else {
        ++unwatched_;
    }
}

std::size_t HandedOver::open() const {
    if (watch_ < 0) {
        return unwatched_;
    }
    // The kernel lists the set's events in the epoll descriptor's fdinfo, one "tfd:" line each.
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(watch_));
    if (!info) {
        return watched_ + unwatched_;
    }
    std::size_t open = 0;
    for (std::string line; std::getline(info, line);) {
        open += line.rfind("tfd:", 0) == 0 ? 1 : 0;
    }
    return open + unwatched_;
}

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
        const bool sent = sendReply(channel, reply, descriptors);
        for (int fd : descriptors) {
            if (sent) {
                handedOver.add(fd);
            }
            ::close(fd);
        }
        if (!sent) {
            return false;
        }
    }
    return true;
}

}  // namespace helper
