// Keeping the thread that reads the counters on one logical processor. RDTSC and RDPMC answer for the
// processor the calling thread runs on at that instant: a thread that the scheduler moves between two
// readings subtracts one processor's counters from another's. A run therefore pins its thread to the
// processor it runs on when the counters are armed, and gives the old affinity back when it ends.
//
// One header; the pinning logic is shared, the placement comes from the backend: the host's scheduler for
// kvt, the simulated machine's (which follows the host's in the demo) for kvt-sim and the tests.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// Logical processor numbers, ascending.
using ProcessorSet = std::vector<int>;

// The thread could not be kept on one processor; the message says which step failed and why.
class AffinityError : public std::runtime_error {
  public:
    explicit AffinityError(const std::string& message) : std::runtime_error(message) {}
};

// Where the calling thread runs and where it may run. Each call returns 0 (or the processor) on success
// and -1 with errno set on failure.
class ThreadPlacement {
  public:
    virtual ~ThreadPlacement() = default;
    virtual int currentProcessor() = 0;
    virtual int affinity(ProcessorSet& allowed) = 0;
    virtual int setAffinity(const ProcessorSet& allowed) = 0;
    // Whether the processor is online: a processor taken offline runs no thread, and the kernel moves a
    // thread kept on it elsewhere.
    virtual bool online(int processor) = 0;
};

// The calling thread on this machine: sched_getcpu and the thread's own affinity mask, which a thread may
// change for itself without any privilege.
ThreadPlacement& hostPlacement();

// The backend's placement: the host's for kvt, the simulated machine's for kvt-sim.
ThreadPlacement& threadPlacement();

// The calling thread kept on one logical processor: the only one its affinity allows (as `taskset -c N`
// leaves it), or else the one it runs on now; or one the user chose. Destroying it, or release(), gives the
// thread its previous affinity back. Create, release and destroy it on the same thread.
class PinnedThread {
  public:
    // Throws AffinityError when the processor cannot be told or the affinity cannot be set; the thread's
    // affinity is then as it was.
    explicit PinnedThread(ThreadPlacement& placement);
    // On `processor` whatever the thread's affinity allows now, as `taskset -c processor` would start it.
    PinnedThread(ThreadPlacement& placement, int processor);
    ~PinnedThread();
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

    int processor() const { return processor_; }
    const ProcessorSet& previousAffinity() const { return previous_; }

    // Gives the previous affinity back now; throws AffinityError when the system refuses it. When none of
    // the previous processors is online any more, the kernel has already widened the affinity, and that
    // is kept.
    void release();

    // Whether the thread runs on its processor now; otherwise `moved` says why, for the user.
    bool there(std::string& moved);

  private:
    void pin();

    ThreadPlacement* placement_;
    ProcessorSet previous_;
    int processor_ = -1;
    bool held_ = false;
};

}  // namespace platform
