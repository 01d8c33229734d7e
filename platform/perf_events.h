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
#include <vector>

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

// One processor's counting group: its leader's and member's descriptors (-1 for none), or the errno that
// refused it.
struct PerfGroup {
    int processor = -1;
    int leader = -1;
    int member = -1;
    int error = 0;
    bool byHelper = false;  // the helper opened it (or refused it)
};

// One sensor event (pmu_events.h) to open CPU-wide on a processor: the PMU and the event by their places
// in knownPmus(), which the window and the helper share, so a request names nothing the helper has not
// listed itself.
struct SensorEventAsk {
    std::uint8_t pmu = 0;    // index into knownPmus()
    std::uint8_t event = 0;  // index into that PMU's events
    int processor = -1;
};

// A sensor event opened (fd >= 0) or refused with the kernel's errno.
struct OpenedEvent {
    int fd = -1;
    int error = 0;
    bool byHelper = false;
};

// Whoever may open CPU-wide events where this process may not: kvt's privileged helper.
class PerfHelper {
  public:
    virtual ~PerfHelper() = default;
    // The group on each processor, in the order asked, each opened or refused with the kernel's errno;
    // nothing when the helper cannot be had (not installed, not authorised, gone) or refused the request.
    virtual std::optional<std::vector<PerfGroup>> openGroups(const std::vector<int>& processors,
                                                             std::uint32_t leaderSelect,
                                                             std::uint32_t memberSelect) = 0;
    // The sensor events asked (sensor_events.h), each opened (a descriptor handed over) or refused with the
    // kernel's errno, in the order asked; nothing when the helper cannot be had or refused the request (it
    // refuses any event of the energy PMU, and any event its own reading of the PMUs does not find).
    virtual std::optional<std::vector<OpenedEvent>> openSensorEvents(const std::vector<SensorEventAsk>& asks);
};

// The backend's helper: kvt's privileged helper over its channel; none for kvt-sim.
PerfHelper* perfHelper();

// Opens a counting group CPU-wide on each processor: the leader counts what leaderSelect asks for and,
// unless memberSelect is 0, the member what memberSelect asks for. This process opens them itself where the
// kernel lets it; only the processors the kernel refuses it (EACCES, EPERM) are asked of helper, when there
// is one. The caller owns the descriptors. Words with no event here refuse every processor with EINVAL.
std::vector<PerfGroup> openCountingGroups(PerfKernel& kernel, PerfHelper* helper,
                                          const std::vector<int>& processors, std::uint32_t leaderSelect,
                                          std::uint32_t memberSelect);
// Closes what openCountingGroups opened.
void closeCountingGroups(PerfKernel& kernel, const std::vector<PerfGroup>& groups);

// The counting event an event-select word asks for: event 0x3C (unhalted core cycles) or 0xC0 (retired
// instructions) with unit mask 0, user mode from USR, kernel mode from OS, counting from the start when EN
// is set. The leader of the pair reads the whole group with both times. Nothing for any other word: the
// kernel offers no event for it here.
std::optional<perf_event_attr> eventAttributes(std::uint32_t eventSelect);

// What went wrong, for the user, when the kernel refuses an event on `processor` with `error` (an errno).
std::string openRefusal(int error, int processor);

// The words of a refusal that tell the user how to try again: the window's by default. A run without a
// window has no Start and no mode boxes, and says its own.
struct TryAgainWords {
    std::string bothModes = "Check both User mode and OS mode";
    std::string again = "press Start again";
};
void setTryAgainWords(TryAgainWords words);

// A group's time off the hardware is its time enabled less its time running. It grew between two readings
// when another program shared the counters in between: the kernel rotates them in slices of a millisecond
// or more, while the times that the mapped page and read(2) give may differ by far less without sharing.
inline bool sharedBetween(std::uint64_t offHardwareBefore, std::uint64_t offHardwareNow) {
    constexpr std::uint64_t Slice = 10'000;  // nanoseconds
    return offHardwareNow > offHardwareBefore + Slice;
}

// The texts that several refusals share, and the tick's own.
inline constexpr char NoHardwareCounters[] =
    "This machine offers no hardware performance counters (a virtual machine without a virtual PMU?).\n"
    "kvt-sim shows the program on a simulated machine.";
inline constexpr char SharedInterval[] =
    "Counters shared: another program used them during this interval, which is left out";

}  // namespace platform
