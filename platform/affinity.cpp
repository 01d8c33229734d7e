/*
 * Host answers thread placement from the kernel for the calling thread: sched_getcpu, its own
 * affinity mask, and each processor's sysfs online file; hostPlacement hands out one shared Host.
 * PinnedThread saves the thread's affinity first, picks a processor, pins to it and checks where
 * the thread landed, restoring the saved affinity on failure. Each failed step becomes an
 * AffinityError built by refusal. After pinning, there() tells each tick whether the thread is
 * still on its processor; release() or the destructor puts the saved affinity back.
 */
#include "platform/affinity.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::string reason(int error) {
    return std::strerror(error);
}

// A mask large enough for every processor number the kernel may report; the kernel refuses a smaller one
// with EINVAL.
class CpuMask {
  public:
    explicit CpuMask(int processors)
        : processors_(processors), set_(CPU_ALLOC(static_cast<unsigned>(processors))) {
        if (set_ != nullptr) {
            CPU_ZERO_S(size(), set_);
        }
    }
    ~CpuMask() { CPU_FREE(set_); }
    CpuMask(const CpuMask&) = delete;
    CpuMask& operator=(const CpuMask&) = delete;

    bool valid() const { return set_ != nullptr; }
    std::size_t size() const { return CPU_ALLOC_SIZE(static_cast<unsigned>(processors_)); }
    cpu_set_t* set() { return set_; }
    int processors() const { return processors_; }

  private:
    int processors_;
    cpu_set_t* set_;
};

int configuredProcessors() {
    const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    // At least 1024 and at most 1 << 20 bits: a sysconf of 8, or -1 on failure, both give 1024.
    return static_cast<int>(std::clamp(configured, 1024L, 1L << 20));
}

class Host final : public ThreadPlacement {
  public:
    int currentProcessor() override { return ::sched_getcpu(); }

    int affinity(ProcessorSet& allowed) override {
        // EINVAL means the mask is too small for the kernel, so it doubles (1024, 2048, … up to 1
        // << 22) and retries; any other error returns at once with the kernel's errno.
        for (int processors = configuredProcessors(); processors <= (1 << 22); processors *= 2) {
            CpuMask mask(processors);
            if (!mask.valid()) {
                errno = ENOMEM;
                return -1;
            }
            // pid 0: the calling thread, not the whole process.
            if (::sched_getaffinity(0, mask.size(), mask.set()) == 0) {
                allowed.clear();
                // Only bits below the mask's size are looked at, in ascending order, as
                // ProcessorSet requires.
                for (int cpu = 0; cpu < processors; ++cpu) {
                    if (CPU_ISSET_S(static_cast<unsigned>(cpu), mask.size(), mask.set())) {
                        allowed.push_back(cpu);
                    }
                }
                return 0;
            }
            if (errno != EINVAL) {
                return -1;
            }
        }
        return -1;
    }

    int setAffinity(const ProcessorSet& allowed) override {
        // An empty set gives a mask with no bit set, which the kernel refuses; only the largest
        // number is checked for being negative.
        const int highest = allowed.empty() ? 0 : *std::max_element(allowed.begin(), allowed.end());
        if (highest < 0) {
            errno = EINVAL;
            return -1;
        }
        // Sized to hold the highest bit: {5000} needs 5001 bits even where fewer processors are
        // configured.
        CpuMask mask(std::max(highest + 1, configuredProcessors()));
        if (!mask.valid()) {
            errno = ENOMEM;
            return -1;
        }
        for (const int cpu : allowed) {
            CPU_SET_S(static_cast<unsigned>(cpu), mask.size(), mask.set());
        }
        return ::sched_setaffinity(0, mask.size(), mask.set());
    }

    bool online(int processor) override {
        // Processor 0 often has no such file (it cannot be taken offline); without one it counts as online.
        const std::string path = "/sys/devices/system/cpu/cpu" + std::to_string(processor) + "/online";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A missing file means online for any processor number from 0 up, and offline for a
            // negative one.
            return processor >= 0;
        }
        char state = '1';
        const ssize_t got = ::read(fd, &state, 1);
        ::close(fd);
        // Only a first byte of '0' means offline; a failed or empty read counts as online.
        return got != 1 || state != '0';
    }
};

}  // namespace

ThreadPlacement& hostPlacement() {
    // Built on first call; every caller shares this one object.
    static Host host;
    return host;
}

namespace {

// What the user reads when a run cannot start: the step that failed, and why it matters.
AffinityError refusal(const std::string& step, int error) {
    return AffinityError(step + ": " + reason(error) +
                         ".\nThe counters are read on one processor only; without that the figures would "
                         "mix processors, so the run does not start.");
}

}  // namespace

PinnedThread::PinnedThread(ThreadPlacement& placement) : placement_(&placement) {
    // The old affinity is saved before any change, so each later failure can give it back.
    if (placement.affinity(previous_) != 0) {
        throw refusal("Can't read which processors the measuring thread may run on", errno);
    }
    // With exactly one processor allowed that one is used; otherwise the processor the thread
    // happens to run on now.
    if (previous_.size() == 1) {
        processor_ = previous_.front();
    } else {
        processor_ = placement.currentProcessor();
        if (processor_ < 0) {
            throw refusal("Can't tell which processor the measuring thread runs on", errno);
        }
    }
    pin();
}

PinnedThread::PinnedThread(ThreadPlacement& placement, int processor)
    : placement_(&placement), processor_(processor) {
    if (placement.affinity(previous_) != 0) {
        throw refusal("Can't read which processors the measuring thread may run on", errno);
    }
    pin();
}

void PinnedThread::pin() {
    const std::string keep = "Can't keep the measuring thread on processor " + std::to_string(processor_);
    // A negative processor, from the caller or a failed currentProcessor, is refused before the
    // affinity changes.
    if (processor_ < 0) {
        throw refusal(keep, EINVAL);
    }
    if (placement_->setAffinity({processor_}) != 0) {
        throw refusal(keep, errno);
    }
    // The kernel moves the calling thread before sched_setaffinity returns; anything else is a failure too.
    const int now = placement_->currentProcessor();
    if (now != processor_) {
        // EAGAIN when the thread landed elsewhere, the call's errno when the processor could not
        // be told; the old affinity is put back, its result unchecked, before throwing.
        const int error = now < 0 ? errno : EAGAIN;
        placement_->setAffinity(previous_);
        throw refusal(keep, error);
    }
    // Set only once the thread is seen on its processor; the destructor and release() restore
    // nothing otherwise.
    held_ = true;
}

PinnedThread::~PinnedThread() {
    if (held_) {
        placement_->setAffinity(previous_);  // nothing to tell at the end of a run or of the process
    }
}

void PinnedThread::release() {
    if (!held_) {
        return;
    }
    // Cleared before the attempt, so a throw here leaves the destructor nothing to redo.
    held_ = false;
    if (placement_->setAffinity(previous_) != 0) {
        const int error = errno;
        const bool anyOnline = std::any_of(previous_.begin(), previous_.end(),
                                           [this](int cpu) { return placement_->online(cpu); });
        // EINVAL with every previous processor offline is accepted without complaint.
        if (error == EINVAL && !anyOnline) {
            return;  // the kernel gave the thread the processors that are there when its own went offline
        }
        throw AffinityError("Can't give the measuring thread back the processors it ran on before: " +
                            reason(error));
    }
}

bool PinnedThread::there(std::string& moved) {
    const int now = placement_->currentProcessor();
    if (now == processor_) {
        return true;
    }
    const std::string measured = "processor " + std::to_string(processor_);
    // An offline processor explains the move; otherwise something else changed the affinity.
    if (!placement_->online(processor_)) {
        moved = "The measured " + measured +
                " was taken offline. Stop the run; the next Start measures a processor that is there.";
    } else {
        moved = "The measuring thread was moved off " + measured +
                (now >= 0 ? " onto processor " + std::to_string(now) : std::string()) +
                " from outside the program (for instance with taskset -p), so this tick's counters are not " +
                measured + "'s. Stop the run; the next Start measures where the thread may run then.";
    }
    return false;
}

}  // namespace platform
