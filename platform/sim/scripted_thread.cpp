// The thread that reads the counters: in the demo the host's own, in the tests a scripted one that runs
// where the test moves it, within the affinity it has. platform::threadPlacement() is the program's view of
// it.
#include <algorithm>
#include <cerrno>

#include "platform/affinity.h"
#include "platform/sim/machine_model.h"
#include "platform/sim/sim_counters.h"

namespace sim {
namespace {

// The program's view of where its thread runs: the host's scheduler in the demo, the scripted thread in
// the tests.
class SimPlacement final : public platform::ThreadPlacement {
  public:
    int currentProcessor() override {
        Machine& m = machine();
        {
            const std::lock_guard lock(m.mutex);
            if (m.scripted) {
                return m.thread.processor;
            }
        }
        return platform::hostPlacement().currentProcessor();
    }

    int affinity(platform::ProcessorSet& allowed) override {
        Machine& m = machine();
        {
            const std::lock_guard lock(m.mutex);
            if (m.scripted) {
                allowed = m.thread.allowed;
                return 0;
            }
        }
        return platform::hostPlacement().affinity(allowed);
    }

    int setAffinity(const platform::ProcessorSet& allowed) override {
        Machine& m = machine();
        {
            const std::lock_guard lock(m.mutex);
            if (m.scripted) {
                if (m.thread.failWith != 0) {
                    errno = m.thread.failWith;
                    return -1;
                }
                if (!validSet(allowed, m.cores.size())) {
                    errno = EINVAL;
                    return -1;
                }
                m.thread.allowed = allowed;
                if (!contains(allowed, m.thread.processor)) {
                    m.thread.processor = allowed.front();
                }
                return 0;
            }
        }
        return platform::hostPlacement().setAffinity(allowed);
    }
};

}  // namespace

bool moveThread(int processor) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    if (!contains(m.thread.allowed, processor)) {
        return false;
    }
    m.thread.processor = processor;
    return true;
}

int threadProcessor() {
    return platform::threadPlacement().currentProcessor();
}

bool setThreadAffinity(const platform::ProcessorSet& allowed) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    if (!validSet(allowed, m.cores.size())) {
        return false;
    }
    m.thread.allowed = allowed;
    std::sort(m.thread.allowed.begin(), m.thread.allowed.end());
    if (!contains(allowed, m.thread.processor)) {
        m.thread.processor = m.thread.allowed.front();
    }
    return true;
}

platform::ProcessorSet threadAffinity() {
    platform::ProcessorSet allowed;
    platform::threadPlacement().affinity(allowed);
    return allowed;
}

void failAffinityChanges(int error) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.thread.failWith = error;
}

}  // namespace sim

namespace platform {

ThreadPlacement& threadPlacement() {
    static sim::SimPlacement placement;
    return placement;
}

}  // namespace platform
