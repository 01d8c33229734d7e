// Every processor through the kernel's perf events: a CPU-wide group of two (unhalted cycles leading,
// retired instructions) per processor, read with read(2). A processor whose group cannot be read is
// offline or refused; it is tried again at each reading, so one that comes online joins.
#include <cerrno>

#include "measure/engine.h"
#include "platform/perf_events.h"
#include "platform/processor.h"
#include "platform/processor_readers.h"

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

class PerfGroups final : public measure::ProcessorReader {
  public:
    PerfGroups(PerfKernel& kernel, int processors, bool userMode, bool osMode)
        : kernel_(kernel),
          cycles_(measure::eventSelectWord(measure::EventUnhaltedCycles, userMode, osMode)),
          instructions_(measure::eventSelectWord(measure::EventInstructionsRetired, userMode, osMode)) {
        for (int cpu = 0; cpu < processors; ++cpu) {
            processors_.push_back(cpu);
        }
    }

    ~PerfGroups() override {
        for (PerfGroup& g : groups_) {
            close(g);
        }
    }

    void read(std::vector<measure::CounterReading>& readings) override {
        openMissingGroups(kernel_, processors_, cycles_, instructions_, groups_);
        readings.resize(processors_.size());
        for (std::size_t i = 0; i < processors_.size(); ++i) {
            measure::CounterReading& r = readings[i];
            PerfGroup& g = groups_[i];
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
            r.cycles = words[3] & CounterMask;
            r.instructions = words[4] & CounterMask;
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

    void close(PerfGroup& g) {
        if (g.member >= 0) {
            kernel_.close(g.member);
        }
        if (g.leader >= 0) {
            kernel_.close(g.leader);
        }
        g = PerfGroup{};
    }

    PerfKernel& kernel_;
    std::uint32_t cycles_;
    std::uint32_t instructions_;
    std::vector<int> processors_;
    std::vector<PerfGroup> groups_;
};

}  // namespace

std::unique_ptr<measure::ProcessorReader> perfGroupReader(PerfKernel& kernel, bool userMode, bool osMode) {
    return std::make_unique<PerfGroups>(kernel, configuredProcessors(), userMode, osMode);
}

}  // namespace platform
