// The workloads of the simulated core: a steady scripted load for tests, and the demo's default that
// follows this machine's real CPU time.
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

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

    Activity split(std::uint64_t ticks, long double userRate, long double kernelRate, long double ipc) {
        Activity a;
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
        const long double turbo = load_.turbo;
        return carries_.split(tscTicks, load_.userLoad * turbo, load_.kernelLoad * turbo, load_.ipc);
    }

  private:
    SteadyLoad load_;
    Carries carries_;
};

// Jiffies from the first line of /proc/stat: user+nice, system+irq+softirq, and the total.
struct HostTimes {
    unsigned long long user = 0;
    unsigned long long kernel = 0;
    unsigned long long total = 0;
    bool valid = false;
};

HostTimes readHostTimes() {
    HostTimes t;
    std::ifstream in("/proc/stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind("cpu ", 0) != 0) {
        return t;
    }
    std::istringstream fields(line.substr(4));
    unsigned long long v[8] = {};
    for (auto& x : v) {
        if (!(fields >> x)) {
            return t;
        }
    }
    // user nice system idle iowait irq softirq steal
    t.user = v[0] + v[1];
    t.kernel = v[2] + v[5] + v[6];
    t.total = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
    t.valid = true;
    return t;
}

class Host final : public Workload {
  public:
    Activity advance(std::uint64_t tscTicks) override {
        resampleWhenDue();
        // Turbo climbs with load up to 1.3; instructions per cycle ease off as the kernel's share grows.
        const long double turbo = 1.0L + 0.3L * (userShare_ + kernelShare_);
        const long double ipc = 1.6L - 0.6L * kernelShare_;
        return carries_.split(tscTicks, userShare_ * turbo, kernelShare_ * turbo, ipc);
    }

  private:
    // The host's jiffies move in steps of 10 ms; the load is re-read at most every 100 ms so that the
    // back-to-back reads of a tick do not see a 0/0 share.
    void resampleWhenDue() {
        const auto now = std::chrono::steady_clock::now();
        if (last_.valid && now - lastAt_ < std::chrono::milliseconds(100)) {
            return;
        }
        const HostTimes t = readHostTimes();
        if (t.valid && last_.valid && t.total > last_.total) {
            const long double span = static_cast<long double>(t.total - last_.total);
            userShare_ = static_cast<long double>(t.user - last_.user) / span;
            kernelShare_ = static_cast<long double>(t.kernel - last_.kernel) / span;
        }
        if (t.valid) {
            last_ = t;
            lastAt_ = now;
        }
    }

    HostTimes last_;
    std::chrono::steady_clock::time_point lastAt_;
    long double userShare_ = 0.04L;
    long double kernelShare_ = 0.01L;
    Carries carries_;
};

}  // namespace

std::unique_ptr<Workload> steadyWorkload(const SteadyLoad& load) {
    return std::make_unique<Steady>(load);
}

std::unique_ptr<Workload> hostWorkload() {
    return std::make_unique<Host>();
}

}  // namespace sim
