#include "platform/perf_counters.h"

#include <cerrno>

#include "contract/helper_protocol.h"
#include "platform/processor.h"

namespace platform {
namespace {

inline void compilerBarrier() {
    __asm__ __volatile__("" ::: "memory");
}

// The counter's value as the kernel documents it: the low `width` bits, sign-extended.
std::int64_t signExtended(std::uint64_t raw, unsigned width) {
    const unsigned shift = 64 - width;
    return static_cast<std::int64_t>(raw << shift) >> shift;
}

// read(2) of a group with both times: the member count, the times, then each member's count.
struct GroupReading {
    std::uint64_t members = 0;
    std::uint64_t enabled = 0;
    std::uint64_t running = 0;
    std::uint64_t values[2] = {0, 0};
};

}  // namespace

PerfCounters::PerfCounters(PerfKernel& kernel, ThreadPlacement& placement, PerfHelper* helper)
    : kernel_(kernel), placement_(placement), helper_(helper) {}

PerfCounters::~PerfCounters() {
    closeAll();
}

void PerfCounters::closeAll() {
    closeEvent(1);
    closeEvent(0);
    processor_ = -1;
    hasPending_ = false;
}

void PerfCounters::closeEvent(int counter) {
    Event& event = events_[counter];
    if (event.page != nullptr) {
        kernel_.unmap(event.page);
    }
    if (event.fd >= 0) {
        kernel_.close(event.fd);
    }
    event = Event{};
}

void PerfCounters::openGroup(std::uint32_t leaderSelect, std::uint32_t memberSelect) {
    const PerfGroup group =
        openCountingGroups(kernel_, helper_, {processor_}, leaderSelect, memberSelect).front();
    if (group.error != 0) {
        throw PerfError(openRefusal(group.error, processor_));
    }
    events_[0].fd = group.leader;
    events_[0].page = kernel_.map(group.leader);
    if (group.member >= 0) {
        events_[1].fd = group.member;
        events_[1].page = kernel_.map(group.member);
    }
    leaderSelect_ = leaderSelect;
    byHelper_ = group.byHelper;
}

void PerfCounters::openEvent(int counter, std::uint32_t eventSelect) {
    if (counter == 0) {
        // A new leader begins a new group on the processor the thread runs on now.
        closeEvent(1);
        closeEvent(0);
        processor_ = placement_.currentProcessor();
        if (processor_ < 0) {
            throw PerfError("Can't tell which processor the window runs on.");
        }
        openGroup(eventSelect, 0);
    } else if (byHelper_) {
        // This process may not add a member to the helper's leader: the helper opens the group anew.
        closeEvent(1);
        closeEvent(0);
        openGroup(leaderSelect_, eventSelect);
    } else {
        closeEvent(1);
        const int fd =
            kernel_.open(*eventAttributes(eventSelect), -1, processor_, events_[0].fd, PERF_FLAG_FD_CLOEXEC);
        if (fd < 0) {
            throw PerfError(openRefusal(-fd, processor_));
        }
        events_[1].fd = fd;
        events_[1].page = kernel_.map(fd);
    }
    if (counter == 1) {
        // Both count from here: the member joined later than its leader began.
        kernel_.ioctl(events_[0].fd, PERF_EVENT_IOC_RESET, PERF_IOC_FLAG_GROUP);
    }
    hasPending_ = false;
    // Time off the hardware so far is not this run's sharing.
    const Snapshot start = takeByRead();
    gap_ = start.enabled - start.running;
}

std::int32_t PerfCounters::writeMsr(std::uint32_t index, std::uint64_t value) {
    switch (index) {
        case contract::IA32_PERFEVTSEL0:
        case contract::IA32_PERFEVTSEL1: {
            const int counter = index == contract::IA32_PERFEVTSEL0 ? 0 : 1;
            if (value == 0) {
                closeEvent(counter);
                return 1;
            }
            // Counter 1 counts only in counter 0's group.
            if (value > 0xFFFFFFFFu || !eventAttributes(static_cast<std::uint32_t>(value)) ||
                (counter == 1 && !open(0))) {
                return 0;
            }
            openEvent(counter, static_cast<std::uint32_t>(value));
            return 1;
        }
        case contract::IA32_PMC0:
        case contract::IA32_PMC1: {
            const int counter = index == contract::IA32_PMC0 ? 0 : 1;
            if (value != 0) {
                return 0;  // the kernel's counts can only start again from 0
            }
            if (open(counter)) {
                hasPending_ = false;
                return kernel_.ioctl(events_[counter].fd, PERF_EVENT_IOC_RESET, 0) == 0 ? 1 : 0;
            }
            return 1;
        }
        default:
            return 0;
    }
}

std::uint64_t PerfCounters::readPmc(std::int32_t counter) {
    // As RDPMC of a counter the processor lacks.
    if (counter < 0 || counter > 1) {
        throw PrivilegedInstruction();
    }
    if (counter == 1 && hasPending_) {
        hasPending_ = false;
        return pending_;
    }
    if (!open(0) && !open(1)) {
        hasPending_ = false;
        return 0;
    }
    const Snapshot now = take();
    const std::uint64_t gap = now.enabled - now.running;
    const bool shared = sharedBetween(gap_, gap);
    gap_ = gap;
    hasPending_ = counter == 0 && !shared;
    pending_ = now.counts[1] & CounterMask;
    if (shared) {
        throw CountersSharedError(now.counts[0] & CounterMask, now.counts[1] & CounterMask);
    }
    return now.counts[counter] & CounterMask;
}

PerfCounters::Snapshot PerfCounters::take() {
    Snapshot snapshot;
    lastByRdpmc_ = takeByRdpmc(snapshot);
    return lastByRdpmc_ ? snapshot : takeByRead();
}

// The kernel's protocol for a mapped event: while the page's sequence number stays the same, its offset
// plus the hardware counter's value (sign-extended from pmc_width bits) is the count. An index of 0 means
// the event is not on a hardware counter now (or RDPMC is not granted): read(2) answers then.
bool PerfCounters::takeByRdpmc(Snapshot& snapshot) {
    bool first = true;
    for (int counter = 0; counter < 2; ++counter) {
        const volatile perf_event_mmap_page* page = events_[counter].page;
        if (events_[counter].fd < 0) {
            continue;
        }
        if (page == nullptr) {
            return false;
        }
        for (;;) {
            const std::uint32_t sequence = page->lock;
            compilerBarrier();
            const std::uint64_t enabled = page->time_enabled;
            const std::uint64_t running = page->time_running;
            const std::uint32_t index = page->index;
            const unsigned width = page->pmc_width;
            const std::int64_t offset = page->offset;
            if (page->cap_user_rdpmc == 0 || index == 0 || width == 0 || width > 64) {
                return false;
            }
            std::uint64_t raw = 0;
            try {
                raw = kernel_.rdpmc(index - 1);
            } catch (const PrivilegedInstruction&) {
                return false;
            }
            compilerBarrier();
            if (page->lock != sequence) {
                continue;
            }
            snapshot.counts[counter] =
                static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(signExtended(raw, width));
            // The group's times are its leader's.
            if (first) {
                snapshot.enabled = enabled;
                snapshot.running = running;
                first = false;
            }
            break;
        }
    }
    return true;
}

PerfCounters::Snapshot PerfCounters::takeByRead() {
    Snapshot snapshot;
    // Counter 1 alone is its own group once its leader has closed.
    const int leader = open(0) ? 0 : 1;
    if (!open(leader)) {
        return snapshot;
    }
    GroupReading group;
    const long got = kernel_.read(events_[leader].fd, &group, sizeof group);
    const long needed = static_cast<long>(3 + group.members) * 8;
    if (got <= 0 || group.members < 1 || group.members > 2 || got < needed) {
        throw PerfError("Processor " + std::to_string(processor_) +
                        " stopped counting (did it go offline?). Press Stop; the next Start counts on the "
                        "processor the window runs on then.");
    }
    snapshot.enabled = group.enabled;
    snapshot.running = group.running;
    for (std::uint64_t i = 0; i < group.members; ++i) {
        snapshot.counts[static_cast<std::uint64_t>(leader) + i] = group.values[i];
    }
    return snapshot;
}

}  // namespace platform
