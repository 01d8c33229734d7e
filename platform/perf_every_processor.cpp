// Every processor through the kernel's perf events: a CPU-wide group of two (unhalted cycles leading,
// retired instructions) per processor, read with read(2). A processor whose group cannot be read is
// offline or refused; it is tried again at each reading, so one that comes online joins. A group the
// kernel took off the hardware for part of an interval (another program wanted the counters) gives
// partial counts: that reading is marked shared and serves only as the next one's reference.
#include <cerrno>

#include "contract/helper_protocol.h"
#include "platform/every_processor.h"
#include "platform/perf_events.h"
#include "platform/perf_group.h"
#include "platform/processor.h"

namespace platform {

namespace {

// Opens the groups not open yet: a processor that was offline is asked again, a refusal stands. Through
// the one place that decides who opens them (this process, or the helper where the kernel refuses it).
void openMissingGroups(PerfKernel& kernel, const std::vector<int>& processors, std::uint32_t cyclesSelect,
                       std::uint32_t instructionsSelect, std::vector<PerfGroup>& groups) {
    groups.resize(processors.size());
    std::vector<int> wanted;
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < processors.size(); ++i) {
        const PerfGroup& g = groups[i];
        if (g.leader >= 0 || (g.error != 0 && g.error != ENODEV && g.error != ENXIO)) {
            continue;
        }
        wanted.push_back(processors[i]);
        places.push_back(i);
    }
    if (wanted.empty()) {
        return;
    }
    std::vector<PerfGroup> opened =
        platform::openCountingGroups(kernel, perfHelper(), wanted, cyclesSelect, instructionsSelect);
    for (std::size_t k = 0; k < places.size(); ++k) {
        groups[places[k]] = k < opened.size() ? opened[k] : PerfGroup{wanted[k], -1, -1, EIO, false};
    }
}

std::uint64_t timeStamp() {
    const CounterHalves t = rdtsc();
    return std::uint64_t{t.high} << 32 | t.low;
}

class PerfEveryProcessor final : public ProcessorReader {
  public:
    PerfEveryProcessor(PerfKernel& kernel, std::vector<int> processors, bool userMode, bool osMode)
        : kernel_(kernel),
          cycles_(contract::eventSelectWord(contract::EventUnhaltedCycles, userMode, osMode)),
          instructions_(contract::eventSelectWord(contract::EventInstructionsRetired, userMode, osMode)),
          processors_(std::move(processors)) {}

    ~PerfEveryProcessor() override {
        for (PerfGroup& g : groups_) {
            close(g);
        }
    }

    void read(std::vector<CounterReading>& readings) override {
        openMissingGroups(kernel_, processors_, cycles_, instructions_, groups_);
        offHardware_.resize(processors_.size());
        readings.resize(processors_.size());
        for (std::size_t i = 0; i < processors_.size(); ++i) {
            CounterReading& r = readings[i];
            PerfGroup& g = groups_[i];
            r.processor = processors_[i];
            r.problem.clear();
            r.online = true;
            r.shared = false;
            if (g.leader < 0) {
                offHardware_[i] = 0;
                refused(r, g.error);
                continue;
            }
            std::uint64_t words[5] = {};
            const long got = kernel_.read(g.leader, words, sizeof words);
            r.tsc = timeStamp();
            r.nanoseconds = monotonicNanoseconds();
            if (got < static_cast<long>(sizeof words) || words[0] != 2) {
                // Its processor went offline: the group counts no more. The next reading opens a new one.
                close(g);
                offHardware_[i] = 0;
                r.online = false;
                continue;
            }
            r.cycles = words[3] & CounterMask;
            r.instructions = words[4] & CounterMask;
            const std::uint64_t offHardware = words[1] - words[2];  // time enabled less time running
            if (sharedBetween(offHardware_[i], offHardware)) {
                r.shared = true;
                r.problem = SharedInterval;
            }
            offHardware_[i] = offHardware;
        }
    }

  private:
    void refused(CounterReading& r, int error) {
        if (error == ENODEV || error == ENXIO) {
            r.online = false;
        } else {
            r.problem = openRefusal(error, r.processor);
        }
    }

    void close(PerfGroup& g) {
        closePerfGroup(kernel_, g);
        g = PerfGroup{};
    }

    PerfKernel& kernel_;
    std::uint32_t cycles_;
    std::uint32_t instructions_;
    std::vector<int> processors_;
    std::vector<PerfGroup> groups_;
    std::vector<std::uint64_t> offHardware_;  // each group's time off the hardware at its last reading
};

}  // namespace

std::unique_ptr<ProcessorReader> perfEveryProcessorReader(PerfKernel& kernel, bool userMode, bool osMode,
                                                          const std::vector<int>& processors) {
    std::vector<int> chosen = processors;
    if (chosen.empty()) {
        for (int cpu = 0, count = configuredProcessors(); cpu < count; ++cpu) {
            chosen.push_back(cpu);
        }
    }
    return std::make_unique<PerfEveryProcessor>(kernel, std::move(chosen), userMode, osMode);
}

}  // namespace platform
