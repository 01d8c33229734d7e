// Every processor through the kernel's perf events: a CPU-wide group of two (unhalted cycles leading,
// retired instructions) per processor, read with read(2). A processor whose group cannot be read is
// offline or refused; it is tried again at each reading, so one that comes online joins.
#include <cerrno>

#include "platform/processor.h"
#include "platform/processor_readers.h"

namespace platform {
namespace {

// One processor's group: the leader's and the member's descriptors, or the errno that refused them.
struct ProcessorGroup {
    int leader = -1;
    int member = -1;
    int error = 0;
};

// Opens the groups, each on its processor, every program on it. The one place that asks for them.
void openCountingGroups(PerfKernel& kernel, const std::vector<int>& processors, std::uint32_t cyclesSelect,
                        std::uint32_t instructionsSelect, std::vector<ProcessorGroup>& groups) {
    const perf_event_attr cycles = *eventAttributes(cyclesSelect);
    const perf_event_attr instructions = *eventAttributes(instructionsSelect);
    groups.resize(processors.size());
    for (std::size_t i = 0; i < processors.size(); ++i) {
        ProcessorGroup& g = groups[i];
        // Open groups stay; a processor that was offline is asked again, a refusal stands.
        if (g.leader >= 0 || (g.error != 0 && g.error != ENODEV && g.error != ENXIO)) {
            continue;
        }
        g = ProcessorGroup{};
        const int leader = kernel.open(cycles, -1, processors[i], -1, PERF_FLAG_FD_CLOEXEC);
        if (leader < 0) {
            g.error = -leader;
            continue;
        }
        const int member = kernel.open(instructions, -1, processors[i], leader, PERF_FLAG_FD_CLOEXEC);
        if (member < 0) {
            kernel.close(leader);
            g.error = -member;
            continue;
        }
        g.leader = leader;
        g.member = member;
    }
}

constexpr std::uint64_t Mask40 = (std::uint64_t{1} << 40) - 1;

// IA32_PERFEVTSELx as the engine writes it: the event, USR, OS, EN.
std::uint32_t selectWord(std::uint32_t event, bool userMode, bool osMode) {
    return event | (userMode ? 1u << 16 : 0u) | (osMode ? 1u << 17 : 0u) | 1u << 22;
}

std::uint64_t timeStamp() {
    const CounterHalves t = rdtsc();
    return std::uint64_t{t.high} << 32 | t.low;
}

class PerfGroups final : public measure::ProcessorReader {
  public:
    PerfGroups(PerfKernel& kernel, int processors, bool userMode, bool osMode)
        : kernel_(kernel),
          cycles_(selectWord(0x3C, userMode, osMode)),
          instructions_(selectWord(0xC0, userMode, osMode)) {
        for (int cpu = 0; cpu < processors; ++cpu) {
            processors_.push_back(cpu);
        }
    }

    ~PerfGroups() override {
        for (ProcessorGroup& g : groups_) {
            close(g);
        }
    }

    void read(std::vector<measure::CounterReading>& readings) override {
        openCountingGroups(kernel_, processors_, cycles_, instructions_, groups_);
        readings.resize(processors_.size());
        for (std::size_t i = 0; i < processors_.size(); ++i) {
            measure::CounterReading& r = readings[i];
            ProcessorGroup& g = groups_[i];
            r.processor = processors_[i];
            r.problem.clear();
            r.online = true;
            if (g.leader < 0) {
                refused(r, g.error);
                continue;
            }
            std::uint64_t words[5] = {};
            const long got = kernel_.read(g.leader, words, sizeof words);
            r.tsc = timeStamp();
            if (got < static_cast<long>(sizeof words) || words[0] != 2) {
                // Its processor went offline: the group counts no more. The next reading opens a new one.
                close(g);
                r.online = false;
                continue;
            }
            r.cycles = words[3] & Mask40;
            r.instructions = words[4] & Mask40;
        }
    }

  private:
    void refused(measure::CounterReading& r, int error) {
        if (error == ENODEV || error == ENXIO) {
            r.online = false;
        } else {
            r.problem = openRefusal(error, r.processor);
        }
    }

    void close(ProcessorGroup& g) {
        if (g.member >= 0) {
            kernel_.close(g.member);
        }
        if (g.leader >= 0) {
            kernel_.close(g.leader);
        }
        g = ProcessorGroup{};
    }

    PerfKernel& kernel_;
    std::uint32_t cycles_;
    std::uint32_t instructions_;
    std::vector<int> processors_;
    std::vector<ProcessorGroup> groups_;
};

}  // namespace

std::unique_ptr<measure::ProcessorReader> perfGroupReader(PerfKernel& kernel, bool userMode, bool osMode) {
    return std::make_unique<PerfGroups>(kernel, configuredProcessors(), userMode, osMode);
}

}  // namespace platform
