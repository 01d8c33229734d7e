// The three processor primitives over the kernel's perf events, so the engine cannot tell them from the
// registers: a write of an event-select word opens the matching counting event on the processor the
// thread runs on (counter 1 joins counter 0's group, so the two count over the same interval), a write of
// 0 to an event select closes its event, a write of 0 to a counter resets it, and a reading is the
// event's count modulo 2^40. Readings come through RDPMC on the event's mapped page where the kernel
// grants it, and through read(2) of the group otherwise.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/affinity.h"
#include "platform/perf_events.h"
#include "platform/processor.h"

namespace platform {

// The kernel refused an event, or the events stopped counting; the text says what to do.
class PerfError : public std::runtime_error {
  public:
    explicit PerfError(const std::string& message) : std::runtime_error(message) {}
};

class PerfCounters {
  public:
    // helper: who opens the events where the kernel does not let this process (none: nobody).
    PerfCounters(PerfKernel& kernel, ThreadPlacement& placement, PerfHelper* helper = nullptr);
    ~PerfCounters();
    PerfCounters(const PerfCounters&) = delete;
    PerfCounters& operator=(const PerfCounters&) = delete;

    // IA32_PERFEVTSEL0/1 and IA32_PMC0/1, as the register writes mean them. Non-zero on success; 0 for a
    // register or value that has no counterpart here. Throws PerfError when the kernel refuses an event.
    std::int32_t writeMsr(std::uint32_t index, std::uint64_t value);
    // Counter 0 takes a fresh reading of both; counter 1 gives the one taken with it, so the two are read
    // as one. 0 for a counter with no event. Throws CountersSharedError, with both counts, when the group
    // was off the hardware for part of the time since the last reading (the next reading is judged
    // afresh), and
    // PerfError when the events stopped (their processor went offline).
    std::uint64_t readPmc(std::int32_t counter);
    // Closes every event.
    void closeAll();

    bool open(int counter) const { return events_[counter].fd >= 0; }
    int processor() const { return processor_; }
    // Whether the last reading came through RDPMC.
    bool readByRdpmc() const { return lastByRdpmc_; }

  private:
    struct Event {
        int fd = -1;
        const perf_event_mmap_page* page = nullptr;
    };
    struct Snapshot {
        std::uint64_t counts[2] = {0, 0};
        std::uint64_t enabled = 0;
        std::uint64_t running = 0;
    };

    void openEvent(int counter, std::uint32_t eventSelect);
    // A new group on processor_, by this process or through the helper.
    void openGroup(std::uint32_t leaderSelect, std::uint32_t memberSelect);
    void closeEvent(int counter);
    // Both counts and the group's times, from the pages or from read(2).
    Snapshot take();
    bool takeByRdpmc(Snapshot& snapshot);
    Snapshot takeByRead();

    PerfKernel& kernel_;
    ThreadPlacement& placement_;
    PerfHelper* helper_;
    Event events_[2];
    int processor_ = -1;
    std::uint32_t leaderSelect_ = 0;
    bool byHelper_ = false;  // the helper opened the group
    std::uint64_t gap_ = 0;  // time_enabled - time_running at the last reading
    std::uint64_t pending_ = 0;
    bool hasPending_ = false;
    bool lastByRdpmc_ = false;
};

}  // namespace platform
