// The perf-events path on this machine's real kernel. It has no hardware counters (a virtual machine),
// so the kernel's answer to the hardware events is checked as the user would meet it, and the reading
// code is run whole over software events (cpu-clock, CPU-wide on a processor), substituted here only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "contract/helper_protocol.h"
#include "msr/counter_access.h"
#include "platform/affinity.h"
#include "platform/perf_counters.h"
#include "platform/perf_events.h"
#include "tests/support/cpu_clock_kernel.h"

namespace {

using support::CpuClockKernel;

int openDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        count += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    }
    return count;
}

void spin(std::chrono::milliseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    volatile std::uint64_t work = 0;
    while (std::chrono::steady_clock::now() < end) {
        work = work + 1;
    }
}

TEST(RealKernel, HardwareEventsAreRefusedWithAClearMessageOrCount) {
    const int cpu = ::sched_getcpu();
    ASSERT_GE(cpu, 0);
    const int before = openDescriptors();
    const std::string refusal = msr::perfRefusal(platform::perfKernel(), nullptr, cpu);
    EXPECT_EQ(openDescriptors(), before);
    // A machine without a PMU: the text that points to kvt-sim. Elsewhere: counting, or a known refusal.
    if (!refusal.empty()) {
        EXPECT_TRUE(refusal == platform::NoHardwareCounters ||
                    refusal == platform::openRefusal(EACCES, cpu) ||
                    refusal == platform::openRefusal(ENODEV, cpu))
            << refusal;
    }
}

TEST(RealKernel, SoftwareEventsReadThroughTheSameCodeRise) {
    CpuClockKernel kernel;
    platform::PinnedThread pinned(platform::hostPlacement());
    const int before = openDescriptors();
    {
        platform::PerfCounters counters(kernel, platform::hostPlacement());
        try {
            counters.writeMsr(contract::IA32_PERFEVTSEL0, 0x0043003C);
            counters.writeMsr(contract::IA32_PERFEVTSEL1, 0x004300C0);
        } catch (const platform::PerfError& error) {
            GTEST_SKIP() << "CPU-wide events are not permitted here: " << error.what();
        }
        ASSERT_EQ(counters.processor(), pinned.processor());
        EXPECT_EQ(openDescriptors(), before + 2);
        std::uint64_t last[2] = {counters.readPmc(0), counters.readPmc(1)};
        for (int reading = 0; reading < 3; ++reading) {
            spin(std::chrono::milliseconds(20));
            const std::uint64_t now[2] = {counters.readPmc(0), counters.readPmc(1)};
            // About 20 ms of this processor's clock in each, as the two are one group read together.
            EXPECT_GT(now[0], last[0] + 5'000'000) << reading;
            EXPECT_GT(now[1], last[1] + 5'000'000) << reading;
            EXPECT_LT(now[0], std::uint64_t{1} << 40);
            last[0] = now[0];
            last[1] = now[1];
        }
        EXPECT_FALSE(counters.readByRdpmc());  // software events are not on a hardware counter
        // Zeroed, the counter starts again from (nearly) nothing.
        EXPECT_EQ(counters.writeMsr(contract::IA32_PMC0, 0), 1);
        EXPECT_LT(counters.readPmc(0), last[0]);
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
