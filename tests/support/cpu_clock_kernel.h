// The real kernel with every event it is asked for turned into the processor's clock in nanoseconds
// (cpu-clock, a software event every kernel has), so the reading code runs whole on a machine without
// hardware counters. Tests only: nothing shipped can ask for another event type.
#pragma once

#include <linux/perf_event.h>

#include <cstddef>
#include <cstdint>

#include "platform/perf_events.h"

namespace support {

inline perf_event_attr cpuClock(const perf_event_attr& asked) {
    perf_event_attr clock = asked;
    clock.type = PERF_TYPE_SOFTWARE;
    clock.config = PERF_COUNT_SW_CPU_CLOCK;
    return clock;
}

class CpuClockKernel final : public platform::PerfKernel {
  public:
    int open(const perf_event_attr& attr, int pid, int cpu, int groupFd, unsigned long flags) override {
        return real.open(cpuClock(attr), pid, cpu, groupFd, flags);
    }
    int ioctl(int fd, unsigned long request, unsigned long argument) override {
        return real.ioctl(fd, request, argument);
    }
    const perf_event_mmap_page* map(int fd) override { return real.map(fd); }
    void unmap(const perf_event_mmap_page* page) override { real.unmap(page); }
    long read(int fd, void* buffer, std::size_t size) override { return real.read(fd, buffer, size); }
    void close(int fd) override { real.close(fd); }
    std::uint64_t rdpmc(std::uint32_t counter) override { return real.rdpmc(counter); }

    platform::PerfKernel& real = platform::perfKernel();
};

}  // namespace support
