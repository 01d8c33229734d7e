// perf events on the simulated machine. An event counts what its processor does at its privilege levels,
// as many as are opened on any processor (each as if on a hardware counter of its own, so they do not
// touch the registers the driver path writes); a reading is its 64-bit count, RDPMC through the mapped
// page gives the count's low 40 bits, and an event of a processor that went offline reads as ended.
#include "platform/sim/sim_perf.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/perf_events.h"
#include "platform/processor.h"
#include "platform/sim/sensor_model.h"
#include "platform/sim/sim_counters.h"

namespace sim {
namespace {

constexpr int FirstFd = 1 << 20;    // far from the process's own descriptors
constexpr int OwnFd = FirstFd - 1;  // the one event of the process itself

std::uint64_t hostNanoseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::int64_t signExtended40(std::uint64_t raw) {
    return static_cast<std::int64_t>(raw << 24) >> 24;
}

struct SimEvent {
    bool open = false;
    int cpu = 0;
    int leader = -1;  // the slot of the group's leader (its own for a leader)
    std::uint64_t select = 0;
    std::uint64_t count = 0;  // counted while enabled, since the open or the last reset
    std::uint64_t seen = 0;   // the processor's activity for this event when `count` was taken
    std::uint64_t openedAt = 0;
    std::uint64_t gap = 0;  // time off the hardware
    bool sharedNext = false;
    // An event of the sensor PMUs (msr, cstate_core, cstate_pkg, power): its type and config, 0 for the
    // counting events above. It is read with read(2) alone, never grouped nor mapped.
    std::uint32_t sensorType = 0;
    std::uint64_t sensorConfig = 0;
    std::uint64_t readFormat = 0;
    perf_event_mmap_page page;
};

struct Kernel {
    std::mutex mutex;
    PerfMode mode = perfModeNamed(std::getenv("KVT_SIM_PERF") != nullptr ? std::getenv("KVT_SIM_PERF") : "");
    // Each event has a page of its own that must not move while it is mapped.
    std::vector<std::unique_ptr<SimEvent>> events;
};

Kernel& kernel() {
    static Kernel k;
    return k;
}

// What the event's processor did, at this event's privilege levels, since power-on.
std::uint64_t activityOf(const SimEvent& e) {
    return sim::counted(e.select, readProcessor(e.cpu).total);
}

// Brings an event's count up to its processor's activity, and its page with it. The hardware counter
// behind the page holds the count's low 40 bits.
void catchUp(SimEvent& e) {
    const std::uint64_t now = activityOf(e);
    if ((e.select & 1u << 22) != 0) {
        e.count += now - e.seen;
    }
    e.seen = now;
    e.page.lock += 1;
    __asm__ __volatile__("" ::: "memory");
    e.page.offset = static_cast<std::int64_t>(
        e.count - static_cast<std::uint64_t>(signExtended40(e.count & platform::CounterMask)));
    e.page.time_enabled = hostNanoseconds() - e.openedAt;
    e.page.time_running = e.page.time_enabled - e.gap;
    __asm__ __volatile__("" ::: "memory");
    e.page.lock += 1;
}

void resetCount(SimEvent& e) {
    e.count = 0;
    e.seen = activityOf(e);
    catchUp(e);
}

int slotOf(int fd) {
    const std::size_t slot = static_cast<std::size_t>(fd - FirstFd);
    const auto& events = kernel().events;
    return fd >= FirstFd && slot < events.size() && events[slot]->open ? static_cast<int>(slot) : -1;
}

SimEvent& eventAt(int slot) {
    return *kernel().events[static_cast<std::size_t>(slot)];
}

// A cleared slot for a new event.
std::size_t freeSlot(Kernel& k) {
    std::size_t slot = 0;
    while (slot < k.events.size() && k.events[slot]->open) {
        ++slot;
    }
    if (slot == k.events.size()) {
        k.events.push_back(std::make_unique<SimEvent>());
    }
    SimEvent& e = *k.events[slot];
    e = SimEvent{};
    std::memset(&e.page, 0, sizeof e.page);
    return slot;
}

// An event of a sensor PMU, as the kernel opens one: CPU-wide only, alone, counting from the open.
int openSensor(Kernel& k, const perf_event_attr& attr, int pid, int cpu, int groupFd) {
    if (!sim::sensorPmu(attr.type)) {
        return -ENOENT;
    }
    if (k.mode == PerfMode::Denied) {
        return -EACCES;
    }
    constexpr std::uint64_t Times = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
    if (pid != -1 || groupFd >= 0 || attr.sample_period != 0 || (attr.read_format & ~Times) != 0) {
        return -EINVAL;
    }
    if (cpu < 0 || cpu >= processorCount() || !readProcessor(cpu).online) {
        return -ENODEV;
    }
    if (!sim::sensorCount(attr.type, attr.config, cpu)) {
        return -EINVAL;
    }
    const std::size_t slot = freeSlot(k);
    SimEvent& e = *k.events[slot];
    e.open = true;
    e.cpu = cpu;
    e.leader = static_cast<int>(slot);
    e.sensorType = attr.type;
    e.sensorConfig = attr.config;
    e.readFormat = attr.read_format;
    e.openedAt = hostNanoseconds();
    return FirstFd + static_cast<int>(slot);
}

// The count, then the times the event's read format asks for.
long readSensor(const SimEvent& e, void* buffer, std::size_t size) {
    // Its PMU taken away by a test, or its processor offline: the event has ended.
    if (!sim::sensorPmu(e.sensorType)) {
        return 0;
    }
    const std::optional<std::uint64_t> count = sim::sensorCount(e.sensorType, e.sensorConfig, e.cpu);
    if (!count) {
        return 0;
    }
    std::uint64_t words[3] = {*count, 0, 0};
    std::size_t n = 1;
    const std::uint64_t running = hostNanoseconds() - e.openedAt;
    if ((e.readFormat & PERF_FORMAT_TOTAL_TIME_ENABLED) != 0) {
        words[n++] = running;
    }
    if ((e.readFormat & PERF_FORMAT_TOTAL_TIME_RUNNING) != 0) {
        words[n++] = running;
    }
    if (size < n * 8) {
        return -ENOSPC;
    }
    std::memcpy(buffer, words, n * 8);
    return static_cast<long>(n * 8);
}

class SimPerfKernel final : public platform::PerfKernel {
  public:
    int open(const perf_event_attr& attr, int pid, int cpu, int groupFd, unsigned long /*flags*/) override {
        Kernel& k = kernel();
        const std::lock_guard lock(k.mutex);
        if (attr.type != PERF_TYPE_HARDWARE) {
            return openSensor(k, attr, pid, cpu, groupFd);
        }
        if (k.mode == PerfMode::None) {
            return -ENOENT;
        }
        // An event of the calling process alone needs no permission: it counts nothing here.
        if (pid != -1) {
            return pid == 0 && cpu == -1 && groupFd < 0 ? OwnFd : -EINVAL;
        }
        switch (k.mode) {
            case PerfMode::Denied:
                return -EACCES;
            case PerfMode::Busy:
                if (groupFd >= 0) {
                    return -EBUSY;
                }
                break;
            default:
                break;
        }
        if ((attr.config != PERF_COUNT_HW_CPU_CYCLES && attr.config != PERF_COUNT_HW_INSTRUCTIONS)) {
            return -EINVAL;
        }
        if (cpu < 0 || cpu >= processorCount() || !readProcessor(cpu).online) {
            return -ENODEV;
        }
        int leader = -1;
        if (groupFd >= 0) {
            leader = slotOf(groupFd);
            if (leader < 0 || eventAt(leader).cpu != cpu) {
                return -EINVAL;
            }
        }
        const std::size_t slot = freeSlot(k);
        SimEvent& e = *k.events[slot];
        e.open = true;
        e.cpu = cpu;
        e.leader = leader < 0 ? static_cast<int>(slot) : leader;
        e.select = (attr.config == PERF_COUNT_HW_CPU_CYCLES ? 0x3Cu : 0xC0u) |
                   (attr.exclude_user ? 0u : 1u << 16) | (attr.exclude_kernel ? 0u : 1u << 17) |
                   (attr.disabled ? 0u : 1u << 22);
        e.openedAt = hostNanoseconds();
        e.page.version = 0;
        e.page.cap_user_rdpmc = 1;
        e.page.pmc_width = 40;
        // Shared with another program, the group is off the hardware whenever one reads it.
        e.page.index = k.mode == PerfMode::Shared ? 0u : static_cast<std::uint32_t>(slot + 1);
        resetCount(e);
        return FirstFd + static_cast<int>(slot);
    }

    int ioctl(int fd, unsigned long request, unsigned long argument) override {
        Kernel& k = kernel();
        const std::lock_guard lock(k.mutex);
        const int slot = slotOf(fd);
        if (slot < 0) {
            return -EBADF;
        }
        for (std::size_t other = 0; other < k.events.size(); ++other) {
            SimEvent& e = *k.events[other];
            const bool affected = static_cast<int>(other) == slot ||
                                  (argument == PERF_IOC_FLAG_GROUP && e.open && e.leader == slot);
            if (!affected) {
                continue;
            }
            if (request == PERF_EVENT_IOC_RESET) {
                resetCount(e);
            } else if (request == PERF_EVENT_IOC_ENABLE || request == PERF_EVENT_IOC_DISABLE) {
                catchUp(e);
                e.select = request == PERF_EVENT_IOC_ENABLE ? e.select | 1u << 22 : e.select & ~(1u << 22);
            } else {
                return -EINVAL;
            }
        }
        return 0;
    }

    const perf_event_mmap_page* map(int fd) override {
        const std::lock_guard lock(kernel().mutex);
        const int slot = slotOf(fd);
        return slot < 0 || eventAt(slot).sensorType != 0 ? nullptr : &eventAt(slot).page;
    }

    void unmap(const perf_event_mmap_page* /*page*/) override {}

    long read(int fd, void* buffer, std::size_t size) override {
        Kernel& k = kernel();
        const std::lock_guard lock(k.mutex);
        const int slot = slotOf(fd);
        if (slot < 0) {
            return -EBADF;
        }
        if (eventAt(slot).sensorType != 0) {
            return readSensor(eventAt(slot), buffer, size);
        }
        const int leader = eventAt(slot).leader;
        SimEvent& head = eventAt(leader);
        // The events of a processor that went offline count no more: the group reads as ended.
        if (!readProcessor(head.cpu).online) {
            return 0;
        }
        if (k.mode == PerfMode::Shared) {
            // Every other reading finds that the group spent part of the interval off the hardware.
            if (head.sharedNext) {
                head.gap += 1'000'000;  // one slice of the kernel's rotation
            }
            head.sharedNext = !head.sharedNext;
        }
        std::uint64_t words[5] = {0, 0, 0, 0, 0};
        std::uint64_t members = 0;
        for (const auto& other : k.events) {
            if (other->open && other->leader == leader && members < 2) {
                catchUp(*other);
                words[3 + members++] = other->count;
            }
        }
        words[0] = members;
        words[1] = hostNanoseconds() - head.openedAt;
        words[2] = words[1] - head.gap;
        const std::size_t bytes = (3 + members) * 8;
        if (size < bytes) {
            return -ENOSPC;
        }
        std::memcpy(buffer, words, bytes);
        return static_cast<long>(bytes);
    }

    void close(int fd) override {
        Kernel& k = kernel();
        const std::lock_guard lock(k.mutex);
        const int slot = slotOf(fd);
        if (slot < 0) {
            return;
        }
        eventAt(slot).open = false;
        // Its members go on as groups of their own.
        for (std::size_t other = 0; other < k.events.size(); ++other) {
            SimEvent& e = *k.events[other];
            if (e.open && e.leader == slot) {
                e.leader = static_cast<int>(other);
            }
        }
    }

    std::uint64_t rdpmc(std::uint32_t counter) override {
        Kernel& k = kernel();
        const std::lock_guard lock(k.mutex);
        if (counter >= k.events.size() || !k.events[counter]->open) {
            throw platform::PrivilegedInstruction();
        }
        SimEvent& e = *k.events[counter];
        if (e.sensorType != 0) {
            throw platform::PrivilegedInstruction();
        }
        // The counter of an offline processor is no longer this event's.
        if (!readProcessor(e.cpu).online) {
            throw platform::PrivilegedInstruction();
        }
        const std::uint64_t before = e.count;
        const std::uint64_t now = (e.select & 1u << 22) != 0 ? before + (activityOf(e) - e.seen) : before;
        const std::uint64_t raw = now & platform::CounterMask;
        // Where the sign-extended value would step back, the kernel updates the page first (as after
        // an overflow interrupt); the reader's sequence check then reads again.
        if (((raw ^ before) >> 39 & 1u) != 0) {
            catchUp(e);
        }
        return raw;
    }
};

}  // namespace

void setPerfMode(PerfMode mode) {
    const std::lock_guard lock(kernel().mutex);
    kernel().mode = mode;
}

PerfMode perfMode() {
    const std::lock_guard lock(kernel().mutex);
    return kernel().mode;
}

PerfMode perfModeNamed(const std::string& name) {
    if (name == "shared") {
        return PerfMode::Shared;
    }
    if (name == "busy") {
        return PerfMode::Busy;
    }
    if (name == "none") {
        return PerfMode::None;
    }
    if (name == "denied") {
        return PerfMode::Denied;
    }
    return PerfMode::Normal;
}

int openPerfEvents() {
    const std::lock_guard lock(kernel().mutex);
    int count = 0;
    for (const auto& e : kernel().events) {
        count += e->open ? 1 : 0;
    }
    return count;
}

}  // namespace sim

namespace platform {

PerfKernel& perfKernel() {
    static sim::SimPerfKernel kernel;
    return kernel;
}

// The simulated machine has no privileged helper: what its kernel refuses stays refused.
PerfHelper* perfHelper() {
    return nullptr;
}

}  // namespace platform
