// perf events on the simulated machine. Its events sit on the simulated processor's two general-purpose
// counters: opening one programs that counter's event select, a reading is the counter's 40-bit value
// carried on into a 64-bit count, and RDPMC through the mapped page reads the counter itself.
#include "platform/sim/sim_perf.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "contract/helper_protocol.h"
#include "platform/affinity.h"
#include "platform/perf_events.h"
#include "platform/processor.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_machine.h"

namespace sim {
namespace {

constexpr std::uint64_t Mask40 = (std::uint64_t{1} << 40) - 1;
constexpr int FirstFd = 1 << 20;  // far from the process's own descriptors
constexpr int Slots = 2;
constexpr int OwnFd = FirstFd + 100;  // the one event of the process itself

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
    std::uint64_t count = 0;  // the 64-bit count up to `raw`
    std::uint64_t raw = 0;    // the counter's value when `count` was taken
    std::uint64_t openedAt = 0;
    std::uint64_t gap = 0;  // time off the hardware
    bool sharedNext = false;
    perf_event_mmap_page page;
};

struct Kernel {
    std::mutex mutex;
    PerfMode mode = perfModeNamed(std::getenv("KVT_SIM_PERF") != nullptr ? std::getenv("KVT_SIM_PERF") : "");
    SimEvent events[Slots];
};

Kernel& kernel() {
    static Kernel k;
    return k;
}

std::uint32_t counterRegister(int slot) {
    return slot == 0 ? contract::IA32_PMC0 : contract::IA32_PMC1;
}
std::uint32_t selectRegister(int slot) {
    return slot == 0 ? contract::IA32_PERFEVTSEL0 : contract::IA32_PERFEVTSEL1;
}

// Brings an event's 64-bit count up to the counter's value, and its page with it.
void catchUp(int slot) {
    SimEvent& e = kernel().events[slot];
    const std::uint64_t raw = readRegister(e.cpu, counterRegister(slot));
    e.count += (raw - e.raw) & Mask40;
    e.raw = raw;
    e.page.lock += 1;
    __asm__ __volatile__("" ::: "memory");
    e.page.offset = static_cast<std::int64_t>(e.count - static_cast<std::uint64_t>(signExtended40(raw)));
    e.page.time_enabled = hostNanoseconds() - e.openedAt;
    e.page.time_running = e.page.time_enabled - e.gap;
    __asm__ __volatile__("" ::: "memory");
    e.page.lock += 1;
}

void resetCount(int slot) {
    SimEvent& e = kernel().events[slot];
    writeRegister(counterRegister(slot), 0);
    e.count = 0;
    e.raw = 0;
    catchUp(slot);
}

int slotOf(int fd) {
    const int slot = fd - FirstFd;
    return slot >= 0 && slot < Slots && kernel().events[slot].open ? slot : -1;
}

class SimPerfKernel final : public platform::PerfKernel {
  public:
    int open(const perf_event_attr& attr, int pid, int cpu, int groupFd, unsigned long /*flags*/) override {
        Kernel& k = kernel();
        const std::lock_guard lock(k.mutex);
        if (attr.type != PERF_TYPE_HARDWARE) {
            return -ENOENT;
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
        if (cpu < 0 || cpu >= processorCount() || !platform::threadPlacement().online(cpu)) {
            return -ENODEV;
        }
        int leader = -1;
        if (groupFd >= 0) {
            leader = slotOf(groupFd);
            if (leader < 0 || k.events[leader].cpu != cpu) {
                return -EINVAL;
            }
        }
        int slot = 0;
        while (slot < Slots && k.events[slot].open) {
            ++slot;
        }
        if (slot == Slots) {
            return -EINVAL;  // too few counters for another event
        }
        SimEvent& e = k.events[slot];
        e = SimEvent{};
        std::memset(&e.page, 0, sizeof e.page);
        e.open = true;
        e.cpu = cpu;
        e.leader = leader < 0 ? slot : leader;
        e.select = (attr.config == PERF_COUNT_HW_CPU_CYCLES ? 0x3Cu : 0xC0u) |
                   (attr.exclude_user ? 0u : 1u << 16) | (attr.exclude_kernel ? 0u : 1u << 17) |
                   (attr.disabled ? 0u : 1u << 22);
        e.openedAt = hostNanoseconds();
        writeRegister(selectRegister(slot), e.select);
        e.page.version = 0;
        e.page.cap_user_rdpmc = 1;
        e.page.pmc_width = 40;
        // Shared with another program, the group is off the hardware whenever one reads it.
        e.page.index = k.mode == PerfMode::Shared ? 0u : static_cast<std::uint32_t>(slot + 1);
        resetCount(slot);
        return FirstFd + slot;
    }

    int ioctl(int fd, unsigned long request, unsigned long argument) override {
        Kernel& k = kernel();
        const std::lock_guard lock(k.mutex);
        const int slot = slotOf(fd);
        if (slot < 0) {
            return -EBADF;
        }
        for (int other = 0; other < Slots; ++other) {
            SimEvent& e = k.events[other];
            const bool affected =
                other == slot || (argument == PERF_IOC_FLAG_GROUP && e.open && e.leader == slot);
            if (!affected) {
                continue;
            }
            if (request == PERF_EVENT_IOC_RESET) {
                resetCount(other);
            } else if (request == PERF_EVENT_IOC_ENABLE || request == PERF_EVENT_IOC_DISABLE) {
                catchUp(other);
                e.select = request == PERF_EVENT_IOC_ENABLE ? e.select | 1u << 22 : e.select & ~(1u << 22);
                writeRegister(selectRegister(other), e.select);
            } else {
                return -EINVAL;
            }
        }
        return 0;
    }

    const perf_event_mmap_page* map(int fd) override {
        const std::lock_guard lock(kernel().mutex);
        const int slot = slotOf(fd);
        return slot < 0 ? nullptr : &kernel().events[slot].page;
    }

    void unmap(const perf_event_mmap_page* /*page*/) override {}

    long read(int fd, void* buffer, std::size_t size) override {
        Kernel& k = kernel();
        const std::lock_guard lock(k.mutex);
        const int slot = slotOf(fd);
        if (slot < 0) {
            return -EBADF;
        }
        const int leader = k.events[slot].leader;
        SimEvent& head = k.events[leader];
        // An event whose processor went offline has stopped: its reading is the end of the file.
        if (!platform::threadPlacement().online(head.cpu)) {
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
        for (int other = 0; other < Slots; ++other) {
            if (k.events[other].open && k.events[other].leader == leader) {
                catchUp(other);
                words[3 + members++] = k.events[other].count;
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
        writeRegister(selectRegister(slot), 0);
        k.events[slot].open = false;
        // Its members go on as groups of their own.
        for (SimEvent& e : k.events) {
            if (e.open && e.leader == slot) {
                e.leader = static_cast<int>(&e - k.events);
            }
        }
    }

    std::uint64_t rdpmc(std::uint32_t counter) override {
        Kernel& k = kernel();
        const std::lock_guard lock(k.mutex);
        if (counter >= Slots || !k.events[counter].open) {
            throw platform::PrivilegedInstruction();
        }
        SimEvent& e = k.events[counter];
        // The counter of an offline processor is no longer this event's.
        if (!platform::threadPlacement().online(e.cpu)) {
            throw platform::PrivilegedInstruction();
        }
        const std::uint64_t raw = readRegister(e.cpu, counterRegister(static_cast<int>(counter)));
        // Where the sign-extended value would step back, the kernel updates the page first (as after
        // an overflow interrupt); the reader's sequence check then reads again.
        if (((raw ^ e.raw) >> 39 & 1u) != 0) {
            catchUp(static_cast<int>(counter));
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
    for (const SimEvent& e : kernel().events) {
        count += e.open ? 1 : 0;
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
