// Counting through the kernel's perf events: the kernel's side behind one small interface (the system calls
// and RDPMC), the table from an event-select word to the event's attributes, and the table from the
// kernel's answers to what the user reads. platform/linux makes the real calls, platform/sim answers them
// for the simulated machine, and tests script them.
#pragma once

#include <linux/perf_event.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class PerfKernel {
  public:
    virtual ~PerfKernel() = default;
    // perf_event_open(2): the new descriptor, or -errno.
    virtual int open(const perf_event_attr& attr, int pid, int cpu, int groupFd, unsigned long flags) = 0;
    // An ioctl(2) on an event: 0, or -errno.
    virtual int ioctl(int fd, unsigned long request, unsigned long argument) = 0;
    // The event's first page, mapped read-only; null when it cannot be mapped.
    virtual const perf_event_mmap_page* map(int fd) = 0;
    virtual void unmap(const perf_event_mmap_page* page) = 0;
    // read(2): the bytes read, or -errno.
    virtual long read(int fd, void* buffer, std::size_t size) = 0;
    virtual void close(int fd) = 0;
    // RDPMC of the hardware counter a mapped page names (its index - 1), all bits the instruction gives.
    // Throws PrivilegedInstruction when the processor refuses it.
    virtual std::uint64_t rdpmc(std::uint32_t counter) = 0;
};

// The backend's kernel: the real one for kvt, the simulated machine's for kvt-sim.
PerfKernel& perfKernel();

// The counting event an event-select word asks for: event 0x3C (unhalted core cycles) or 0xC0 (retired
// instructions) with unit mask 0, user mode from USR, kernel mode from OS, counting from the start when EN
// is set. The leader of the pair reads the whole group with both times. Nothing for any other word: the
// kernel offers no event for it here.
std::optional<perf_event_attr> eventAttributes(std::uint32_t eventSelect);

// What went wrong, for the user, when the kernel refuses an event on `processor` with `error` (an errno).
std::string openRefusal(int error, int processor);

// The texts that several refusals share, and the tick's own.
inline constexpr char NoHardwareCounters[] =
    "This machine offers no hardware performance counters (a virtual machine without a virtual PMU?).\n"
    "kvt-sim shows the program on a simulated machine.";
inline constexpr char CountersShared[] =
    "Counters shared: another program used the performance counters during this tick, which is left out";

}  // namespace platform
