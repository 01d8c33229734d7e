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
        int fixed = 0;
        {
            const std::lock_guard lock(m.mutex);
            if (m.scripted) {
                return m.thread.processor;
            }
            fixed = m.fixedCount;
        }
        const int host = platform::hostPlacement().currentProcessor();
        return fixed > 0 && host >= 0 ? host % fixed : host;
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
                // As the kernel: at least one of the processors must be online.
                if (!validSet(allowed, m.cores.size()) || firstOnline(allowed, m.cores) < 0) {
                    errno = EINVAL;
                    return -1;
                }
                m.thread.allowed = allowed;
                if (!contains(allowed, m.thread.processor)) {
                    m.thread.processor = firstOnline(allowed, m.cores);
                }
                return 0;
            }
        }
        return platform::hostPlacement().setAffinity(allowed);
    }

    bool online(int processor) override {
        Machine& m = machine();
        {
            const std::lock_guard lock(m.mutex);
            if (m.scripted) {
                return processor >= 0 && static_cast<std::size_t>(processor) < m.cores.size() &&
                       m.cores[static_cast<std::size_t>(processor)].online;
            }
        }
        return platform::hostPlacement().online(processor);
    }
};

}  // namespace

bool moveThread(int processor) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    if (!contains(m.thread.allowed, processor) || !m.cores[static_cast<std::size_t>(processor)].online) {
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
    if (!validSet(allowed, m.cores.size()) || firstOnline(allowed, m.cores) < 0) {
        return false;
    }
    m.thread.allowed = allowed;
    std::sort(m.thread.allowed.begin(), m.thread.allowed.end());
    if (!contains(allowed, m.thread.processor)) {
        m.thread.processor = firstOnline(m.thread.allowed, m.cores);
    }
    return true;
}

bool setProcessorOnline(int processor, bool online) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    if (processor <= 0 || static_cast<std::size_t>(processor) >= m.cores.size()) {
        return false;  // processor 0 stays, as on most machines
    }
    m.cores[static_cast<std::size_t>(processor)].online = online;
    if (!online && m.thread.processor == processor) {
        // The kernel moves the thread to another processor its affinity allows, or, when it allows none
        // that is online, widens the affinity to every processor first.
        if (firstOnline(m.thread.allowed, m.cores) < 0) {
            m.thread.allowed = allProcessors(static_cast<int>(m.cores.size()));
        }
        m.thread.processor = firstOnline(m.thread.allowed, m.cores);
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
