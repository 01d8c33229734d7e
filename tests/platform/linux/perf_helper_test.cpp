// perf's counting events through the privileged helper, on this machine's real kernel: the real request
// loop, as root, opens software events (cpu-clock, CPU-wide, put in place of the hardware events here only)
// for a window running as nobody that the kernel does not let count every program, and the window reads
// them rising through its own reading code. And the window's side of the reply, against a helper that
// answers out of turn: every descriptor it was sent is closed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "contract/helper_protocol.h"
#include "helper/host.h"
#include "helper/server.h"
#include "platform/affinity.h"
#include "platform/linux/helper_channel.h"
#include "platform/perf_counters.h"
#include "platform/perf_events.h"
#include "tests/support/cpu_clock_kernel.h"
#include "tests/support/scripted_replies.h"

namespace {

namespace p = contract::protocol;

using support::cpuClock;
using support::CpuClockKernel;

// The helper's perf_event_open with cpu-clock in place of the event asked for.
int helperCpuClockOpen(const perf_event_attr& attr, int cpu, int groupFd) {
    return helper::host::kernelPerfOpen(cpuClock(attr), cpu, groupFd);
}

class FixedPlacement final : public platform::ThreadPlacement {
  public:
    explicit FixedPlacement(int cpu) : cpu_(cpu) {}
    int currentProcessor() override { return cpu_; }
    int affinity(platform::ProcessorSet& allowed) override {
        allowed = {cpu_};
        return 0;
    }
    int setAffinity(const platform::ProcessorSet&) override { return 0; }
    bool online(int) override { return true; }

  private:
    int cpu_;
};

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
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

// The kernel's perf_event_paranoid, or nothing when it cannot be read. It is machine-wide and belongs to
// no namespace, so the test only reads it: a test that set it could leave it wrong for every other run.
std::optional<int> perfEventParanoid() {
    std::ifstream in("/proc/sys/kernel/perf_event_paranoid");
    int level = 0;
    if (!(in >> level)) {
        return std::nullopt;
    }
    return level;
}

// The window's side, run as nobody: what went wrong, or nothing.
std::string windowAsNobody(int channel) {
    std::ostringstream failures;
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        return "cannot become nobody";
    }
    const int cpu = ::sched_getcpu();
    CpuClockKernel kernel;
    // The kernel refuses this process every program on the processor: only the helper can count them.
    const int own = kernel.open(*platform::eventAttributes(0x0043003C), -1, cpu, -1, PERF_FLAG_FD_CLOEXEC);
    if (own != -EACCES) {
        failures << "CPU-wide events were not refused to nobody: " << own << "\n";
    }
    platform::channel::use(channel);
    FixedPlacement placement(cpu);
    const int before = openDescriptors();
    {
        platform::PerfCounters counters(kernel, placement, platform::perfHelper());
        try {
            counters.writeMsr(contract::IA32_PERFEVTSEL0, 0x0043003C);
            counters.writeMsr(contract::IA32_PERFEVTSEL1, 0x004300C0);
        } catch (const platform::PerfError& error) {
            return failures.str() + "Start was refused: " + error.what();
        }
        if (openDescriptors() != before + 2) {
            failures << "Start holds " << openDescriptors() - before << " descriptors, not 2\n";
        }
        std::uint64_t last[2] = {counters.readPmc(0), counters.readPmc(1)};
        for (int reading = 0; reading < 3; ++reading) {
            spin(std::chrono::milliseconds(20));
            const std::uint64_t now[2] = {counters.readPmc(0), counters.readPmc(1)};
            for (int i = 0; i < 2; ++i) {
                // About 20 ms of the processor's clock since the last reading.
                if (now[i] < last[i] + 5'000'000 || now[i] >= std::uint64_t{1} << 40) {
                    failures << "reading " << reading << " of counter " << i << ": " << last[i] << " then "
                             << now[i] << "\n";
                }
                last[i] = now[i];
            }
        }
    }
    if (openDescriptors() != before) {
        failures << "the run left " << openDescriptors() - before << " descriptors open\n";
    }
    // Every processor in one request.
    std::vector<int> processors(static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    for (std::size_t i = 0; i < processors.size(); ++i) {
        processors[i] = static_cast<int>(i);
    }
    const std::vector<platform::PerfGroup> groups =
        platform::openCountingGroups(kernel, platform::perfHelper(), processors, 0x0043003C, 0x004300C0);
    for (const platform::PerfGroup& group : groups) {
        if (group.error != 0 || !group.byHelper || group.leader < 0 || group.member < 0) {
            failures << "processor " << group.processor << ": error " << group.error << "\n";
        }
    }
    platform::closeCountingGroups(kernel, groups);
    if (openDescriptors() != before) {
        failures << "every processor's groups left " << openDescriptors() - before << " descriptors open\n";
    }
    return failures.str();
}

TEST(RealHelper, HandsCpuWideEventsToAWindowTheKernelRefusesThemWhichReadsThemRising) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the helper is root's, and the window's user must be another";
    }
    perf_event_attr probe{};
    probe.size = sizeof probe;
    probe.type = PERF_TYPE_SOFTWARE;
    probe.config = PERF_COUNT_SW_CPU_CLOCK;
    const long fd = ::syscall(SYS_perf_event_open, &probe, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
    if (fd < 0 && (errno == ENOSYS || errno == ENOENT)) {
        GTEST_SKIP() << "this kernel has no perf events at all: " << std::strerror(errno);
    }
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(static_cast<int>(fd));

    // Above 0 the kernel refuses CPU-wide events to a user without CAP_PERFMON: the window the helper serves.
    const std::optional<int> paranoid = perfEventParanoid();
    if (!paranoid) {
        GTEST_SKIP() << "kernel.perf_event_paranoid cannot be read: whether the kernel refuses the window is "
                        "unknown";
    }
    if (*paranoid < 1) {
        GTEST_SKIP() << "kernel.perf_event_paranoid is " << *paranoid
                     << ": the kernel lets any user count every program, so there is no refusal for the "
                        "helper to answer; the setting is machine-wide, and the test does not change it";
    }
    helper::host::perfOpen() = helperCpuClockOpen;
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t window = ::fork();
    if (window == 0) {
        ::close(ends[1]);
        ::close(report[0]);
        const std::string failures = windowAsNobody(ends[0]);
        [[maybe_unused]] const ssize_t written = ::write(report[1], failures.data(), failures.size());
        ::_exit(0);
    }
    ::close(ends[0]);
    ::close(report[1]);
    helper::serve(ends[1], contract::HelperRight::Perf);  // until the window's side closes
    ::close(ends[1]);
    helper::host::perfOpen() = helper::host::kernelPerfOpen;
    std::string failures;
    char buffer[512];
    for (ssize_t got = 0; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        failures.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(window, &status, 0), window);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures, "");
}

using Scripted = support::ScriptedReplies<p::CountingGroupsReply>;
using support::sendScripted;

p::CountingGroupsReply reply(std::vector<p::CountingGroup> groups, std::int32_t result = 1) {
    p::CountingGroupsReply r;
    r.result = result;
    r.count = static_cast<std::uint32_t>(groups.size());
    std::copy(groups.begin(), groups.end(), r.groups);
    return r;
}

TEST(PerfHelperClient, AReplyNotAsAgreedLosesNoDescriptorAndKeepsTheChannelInStep) {
    const p::CountingGroupsReply good = reply({{2, 0}, {3, ENODEV}});
    struct Case {
        const char* what;
        Scripted script;
    };
    const Case cases[] = {
        {"a refusal", {{reply({}, 0)}, {0}}},
        {"too few descriptors", {{good}, {1}}},
        {"too many descriptors", {{good}, {3}}},
        {"more descriptors than a message may carry", {{good}, {200}}},
        {"another processor", {{reply({{2, 0}, {4, ENODEV}})}, {2}}},
        {"fewer groups", {{reply({{2, 0}})}, {2}}},
        {"a negative error", {{reply({{2, 0}, {3, -1}})}, {2}}},
    };
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    const Scripted answer = {{good}, {2}};
    std::vector<const Scripted*> scripts;
    for (const Case& c : cases) {
        scripts.push_back(&c.script);
        scripts.push_back(&answer);  // each followed by a good one
    }
    // In a process of its own, so that its copies of the descriptors are not counted as the window's.
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(ends[0]);
        p::OpenCountingGroups request;
        for (const Scripted* script : scripts) {
            if (::recv(ends[1], &request, sizeof request, 0) != sizeof request) {
                break;
            }
            sendScripted(ends[1], *script);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    platform::channel::use(ends[0]);
    platform::PerfHelper& helper = *platform::perfHelper();
    const int before = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(helper.openGroups({2, 3}, 0x0043003C, 0x004300C0));
        EXPECT_EQ(openDescriptors(), before);
        const std::optional<std::vector<platform::PerfGroup>> groups =
            helper.openGroups({2, 3}, 0x0043003C, 0x004300C0);
        ASSERT_TRUE(groups);
        ASSERT_EQ(groups->size(), 2u);
        EXPECT_EQ((*groups)[0].processor, 2);
        EXPECT_GE((*groups)[0].leader, 0);
        EXPECT_GE((*groups)[0].member, 0);
        EXPECT_EQ((*groups)[1].error, ENODEV);
        EXPECT_EQ(openDescriptors(), before + 2);
        ::close((*groups)[0].leader);
        ::close((*groups)[0].member);
    }
    ASSERT_EQ(::waitpid(server, nullptr, 0), server);
    EXPECT_TRUE(platform::channel::ended());
}

}  // namespace
