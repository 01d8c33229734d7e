// The real instructions on this machine: CPUID's vendor, and RDPMC refused without ending the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "msr/register_access.h"
#include "platform/processor.h"

namespace {

TEST(LinuxProcessor, CpuidReadsTheVendorTheKernelReports) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string reported;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("vendor_id", 0) == 0) {
            reported = line.substr(line.find(':') + 2);
            break;
        }
    }
    ASSERT_FALSE(reported.empty());
    const platform::CpuidRegisters leaf0 = platform::cpuid(0);
    char vendor[13] = {};
    std::memcpy(vendor + 0, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    EXPECT_EQ(std::string(vendor), reported);
}

TEST(LinuxProcessor, ARefusedRdpmcIsAnErrorForTheCallerEveryTime) {
    // No processor has counter 0x12345, so RDPMC faults whatever the permission.
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            msr::readPmc(0x12345);
            ADD_FAILURE() << "RDPMC of a missing counter returned";
        } catch (const platform::PrivilegedInstruction& error) {
            EXPECT_STREQ(error.what(), "Privileged instruction");
        }
    }
}

TEST(LinuxProcessor, RdpmcIsRefusedHereOrReadsFortyBits) {
    // This machine does not permit user-mode RDPMC; one that does gives a 40-bit reading.
    try {
        EXPECT_LT(msr::readPmc(0), 1ull << 40);
    } catch (const platform::PrivilegedInstruction&) {
        SUCCEED();
    }
}

TEST(LinuxProcessorDeathTest, AnyOtherSegmentationFaultStillEndsTheProcess) {
    EXPECT_THROW(msr::readPmc(0x12345), platform::PrivilegedInstruction);  // the guard is installed
    EXPECT_DEATH(
        {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        },
        "");
}

TEST(LinuxProcessor, ASegmentationFaultSignalFromAnotherProcessIsNotSwallowed) {
    // In a child: the guard installed, then SIGSEGV sent as `kill -SEGV` sends it. The process must end
    // by that signal, as it would without the guard, instead of going on without its guard.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGSEGV, SIG_DFL);
        try {
            msr::readPmc(0x12345);
        } catch (const platform::PrivilegedInstruction&) {
        }
        ::kill(::getpid(), SIGSEGV);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
}

int handedOn = 0;

TEST(LinuxProcessor, ASignalThatIsNotOursGoesToTheEarlierHandlerAndTheGuardStays) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction earlier {};
        earlier.sa_handler = [](int) { ++handedOn; };
        sigemptyset(&earlier.sa_mask);
        ::sigaction(SIGSEGV, &earlier, nullptr);
        int refused = 0;
        for (int round = 0; round < 2; ++round) {
            try {
                msr::readPmc(0x12345);
            } catch (const platform::PrivilegedInstruction&) {
                ++refused;
            }
            ::kill(::getpid(), SIGSEGV);
        }
        ::_exit(refused == 2 && handedOn == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
