// The workloads of the simulated processors: a steady scripted load for tests, and the demo's default that
// follows this machine's real CPU time, processor by processor.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/affinity.h"
#include "platform/sim/sim_counters.h"

namespace sim {
namespace {

// Whole events of an interval at `perTick` events per time-stamp tick; the fraction waits for the next one.
std::uint64_t whole(long double& carry, std::uint64_t ticks, long double perTick) {
    const long double total = static_cast<long double>(ticks) * perTick + carry;
    const long double floor = std::floor(total);
    carry = total - floor;
    return static_cast<std::uint64_t>(floor);
}

struct Carries {
    long double user = 0;
    long double kernel = 0;
    long double userInstructions = 0;
    long double kernelInstructions = 0;
    long double busy = 0;

    // `load` is the unhalted share of the interval, `turbo` the clock over the time-stamp rate meanwhile.
    Activity split(std::uint64_t ticks, long double userLoad, long double kernelLoad, long double turbo,
                   long double ipc) {
        const long double userRate = userLoad * turbo;
        const long double kernelRate = kernelLoad * turbo;
        Activity a;
        a.busyTicks = whole(busy, ticks, userLoad + kernelLoad);
        a.userCycles = whole(user, ticks, userRate);
        a.kernelCycles = whole(kernel, ticks, kernelRate);
        a.userInstructions = whole(userInstructions, ticks, userRate * ipc);
        a.kernelInstructions = whole(kernelInstructions, ticks, kernelRate * ipc);
        return a;
    }
};

class Steady final : public Workload {
  public:
    explicit Steady(const SteadyLoad& load) : load_(load) {}
    Activity advance(std::uint64_t tscTicks) override {
        return carries_.split(tscTicks, load_.userLoad, load_.kernelLoad, load_.turbo, load_.ipc);
    }

  private:
    SteadyLoad load_;
    Carries carries_;
};

// Jiffies of one processor's line of /proc/stat: user+nice, system+irq+softirq, and the total.
struct HostTimes {
    unsigned long long user = 0;
    unsigned long long kernel = 0;
    unsigned long long total = 0;
    bool valid = false;
};

// A field of a stat line: the number after the spaces at `at`, which moves past it.
bool field(std::string_view line, std::size_t& at, unsigned long long& value) {
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    const char* begin = line.data() + at;
    const std::from_chars_result end = std::from_chars(begin, line.data() + line.size(), value);
    if (end.ec != std::errc() || end.ptr == begin) {
        return false;
    }
    at += static_cast<std::size_t>(end.ptr - begin);
    return true;
}

// Every cpuN line of the stat file's text at once, by N, into `times` (its storage is kept).
void parseHostTimes(std::string_view text, std::vector<HostTimes>& times) {
    times.clear();
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.size() < 4 || line.substr(0, 3) != "cpu" ||
            !std::isdigit(static_cast<unsigned char>(line[3]))) {
            continue;
        }
        std::size_t at = 3;
        unsigned long long processor = 0;
        unsigned long long v[8] = {};
        if (!field(line, at, processor) || processor > 65535) {
            continue;
        }
        bool complete = true;
        for (auto& x : v) {
            complete = complete && field(line, at, x);
        }
        if (!complete) {
            continue;
        }
        if (times.size() <= processor) {
            times.resize(processor + 1);
        }
        HostTimes& t = times[processor];
        // user nice system idle iowait irq softirq steal
        t.user = v[0] + v[1];
        t.kernel = v[2] + v[5] + v[6];
        t.total = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
        t.valid = true;
    }
}

// The stat file, kept open: a reading is one pread of the whole text into a buffer that is kept too. The
// demo reads it on every sampling for as long as it runs.
class StatFile {
  public:
    ~StatFile() { close(); }

    // The file's text now, empty when it cannot be read.
    std::string_view read(const std::string& path) {
        if (path != path_) {
            close();
            path_ = path;
        }
        if (fd_ < 0) {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) {
                return {};
            }
        }
        if (text_.empty()) {
            text_.resize(16384);
        }
        // The whole text in one reading, so that it is one moment's: the kernel makes the text anew for a
        // reading at another offset. A full buffer may have had more to give: read again with room for it.
        std::size_t length = 0;
        for (;;) {
            const ssize_t n = ::pread(fd_, text_.data(), text_.size(), 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            length = n > 0 ? static_cast<std::size_t>(n) : 0;
            if (length < text_.size() || text_.size() >= MaxText) {
                break;
            }
            text_.resize(text_.size() * 2);
        }
        return std::string_view(text_.data(), length);
    }

  private:
    static constexpr std::size_t MaxText = std::size_t{1} << 24;  // far beyond any machine's stat file

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    std::string path_;
    int fd_ = -1;
    std::string text_;
};

// One processor's line. The file is read once for every processor's workload within one 10 ms step of the
// jiffies: a machine of many simulated processors reads it once a tick, not once a processor.
HostTimes readHostTimes(const std::string& statPath, int processor) {
    static std::mutex mutex;
    static StatFile file;
    static std::string path;
    static std::chrono::steady_clock::time_point readAt;
    static std::vector<HostTimes> times;
    const std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (path != statPath || times.empty() || now - readAt >= std::chrono::milliseconds(10)) {
        parseHostTimes(file.read(statPath), times);
        path = statPath;
        readAt = now;
    }
    return processor >= 0 && static_cast<std::size_t>(processor) < times.size()
               ? times[static_cast<std::size_t>(processor)]
               : HostTimes{};
}

// The calling thread's own CPU time, in nanoseconds. The total is exact; the kernel splits it between user
// and system time by its own sampling.
struct ThreadTimes {
    long double user = 0;
    long double kernel = 0;
};

ThreadTimes ownTimes() {
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) {
        return {};
    }
    const auto ns = [](const timeval& t) {
        return static_cast<long double>(t.tv_sec) * 1e9L + static_cast<long double>(t.tv_usec) * 1e3L;
    };
    return {ns(usage.ru_utime), ns(usage.ru_stime)};
}

// The same, asked by every processor's workload in one sampling: taken once within a millisecond, where a
// machine of 256 processors would otherwise ask the kernel 256 times for what moved by microseconds.
ThreadTimes recentOwnTimes(std::chrono::steady_clock::time_point now) {
    thread_local bool taken = false;
    thread_local std::chrono::steady_clock::time_point takenAt;
    thread_local ThreadTimes times;
    if (!taken || now - takenAt >= std::chrono::milliseconds(1) || now < takenAt) {
        times = ownTimes();
        takenAt = now;
        taken = true;
    }
    return times;
}

class Host final : public Workload {
  public:
    Host(int processor, std::string statPath) : processor_(processor), statPath_(std::move(statPath)) {}

    Activity advance(std::uint64_t tscTicks) override {
        resampleWhenDue();
        // The monitor's own time is part of the processor's busy time, which the jiffies (10 ms steps) may
        // not show yet: the processor is at least as busy as the monitor on it.
        long double user = std::max(userShare_, ownUserShare_);
        long double kernel = std::max(kernelShare_, ownKernelShare_);
        // Taken from two sources, the shares may add up to more than the whole processor: it is busy at most.
        if (const long double busy = user + kernel; busy > 1.0L) {
            user /= busy;
            kernel /= busy;
        }
        // Turbo climbs with load up to 1.3; instructions per cycle ease off as the kernel's share grows.
        const long double turbo = 1.0L + 0.3L * (user + kernel);
        const long double ipc = 1.6L - 0.6L * kernel;
        return carries_.split(tscTicks, user, kernel, turbo, ipc);
    }

  private:
    // The host's jiffies move in steps of 10 ms; the load is re-read at most every 100 ms so that the
    // back-to-back reads of a tick do not see a 0/0 share.
    void resampleWhenDue() {
        const auto now = std::chrono::steady_clock::now();
        if (sampled_ && now - sampledAt_ < std::chrono::milliseconds(100)) {
            return;
        }
        const HostTimes t = readHostTimes(statPath_, processor_);
        const ThreadTimes own = recentOwnTimes(now);
        if (t.valid && last_.valid && t.total > last_.total) {
            const long double span = static_cast<long double>(t.total - last_.total);
            userShare_ = static_cast<long double>(t.user - last_.user) / span;
            kernelShare_ = static_cast<long double>(t.kernel - last_.kernel) / span;
        }
        if (sampled_) {
            // Counted only while the calling thread, the monitor, runs on this processor.
            const bool here = platform::hostPlacement().currentProcessor() == processor_;
            const long double wall = static_cast<long double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - sampledAt_).count());
            ownUserShare_ = here ? std::clamp((own.user - lastOwn_.user) / wall, 0.0L, 1.0L) : 0.0L;
            ownKernelShare_ = here ? std::clamp((own.kernel - lastOwn_.kernel) / wall, 0.0L, 1.0L) : 0.0L;
        }
        if (t.valid) {
            last_ = t;
        }
        lastOwn_ = own;
        sampledAt_ = now;
        sampled_ = true;
    }

    int processor_;
    std::string statPath_;
    HostTimes last_;
    ThreadTimes lastOwn_;
    bool sampled_ = false;
    std::chrono::steady_clock::time_point sampledAt_;
    long double userShare_ = 0.04L;
    long double kernelShare_ = 0.01L;
    long double ownUserShare_ = 0;
    long double ownKernelShare_ = 0;
    Carries carries_;
};

}  // namespace

std::unique_ptr<Workload> steadyWorkload(const SteadyLoad& load) {
    return std::make_unique<Steady>(load);
}

std::unique_ptr<Workload> hostWorkload(int processor, std::string statPath) {
    return std::make_unique<Host>(processor, std::move(statPath));
}

int hostProcessorCount() {
    std::ifstream in("/proc/stat");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.size() > 3 && line.rfind("cpu", 0) == 0 &&
            std::isdigit(static_cast<unsigned char>(line[3]))) {
            count = std::max(count, std::atoi(line.c_str() + 3) + 1);
        }
    }
    if (count == 0) {
        count = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    }
    return std::max(count, 1);
}

}  // namespace sim
