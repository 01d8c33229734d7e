// The write request as it reaches the device, and the readers' assembly of the counter halves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msr/msr_interface.h"
#include "msr/register_access.h"
#include "platform/processor.h"
#include "platform/sim/sim_driver.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Each test here gets a valid msr.sys in a fresh current folder and a reset simulated driver.
class RegisterWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::resetDriverSide();
        support::writeFile(dir / "msr.sys", std::string(sim::DriverImageHeader));
    }
    void TearDown() override { sim::resetDriverSide(); }

    support::TempDir dir;
    support::CurrentDirectory inDir{dir.path()};
};

TEST_F(RegisterWrite, SendsTheIndexAndBothHalvesAsThreeLittleEndianWords) {
    struct Case {
        std::uint32_t index;
        std::uint64_t value;
        std::vector<std::uint8_t> bytes;
    };
    // Each request is the index, then the value's low half, then its high half, each as 4
    // little-endian bytes. For example, 391 is 0x187, which gives 87 01 00 00. The value
    // 0x0000000500000007 gives 07 00 00 00, then 05 00 00 00.
    const std::vector<Case> cases = {
        {391, 0, {0x87, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {390, 0x0000000500000007ull, {0x86, 0x01, 0, 0, 0x07, 0, 0, 0, 0x05, 0, 0, 0}},
        {0xC1, 0x000000FF12345678ull, {0xC1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0xFF, 0, 0, 0}},
        {0xC2, 0xFFFFFFFFFFFFFFFFull, {0xC2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    support::MessageBoxRecorder boxes;
    msr::MSRInterface connection;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // A nonzero return means the device accepted the write.
        EXPECT_NE(connection.writeMsr(c.index, c.value), 0);
        const sim::DeviceRequest request = sim::lastDeviceRequest();
        EXPECT_EQ(request.controlCode, 0x226004u);
        EXPECT_THAT(request.input, ElementsAreArray(c.bytes));
        EXPECT_EQ(request.inputSize, 12u);
        EXPECT_EQ(request.outputSize, 12u);
        // The request uses the same buffer for its input and output, and the call does not use
        // overlapped I/O.
        EXPECT_TRUE(request.outputIsInput);
        EXPECT_FALSE(request.overlapped);
    }
    // Each write sends exactly one request.
    EXPECT_EQ(sim::deviceRequestCount(), static_cast<int>(cases.size()));
    EXPECT_THAT(boxes.boxes(), IsEmpty());
}

TEST_F(RegisterWrite, AFailedWriteReturnsZeroOnceAndShowsNothing) {
    support::MessageBoxRecorder boxes;
    msr::MSRInterface connection;
    // The simulated processor has no register 0x10: the driver refuses the write.
    EXPECT_EQ(connection.writeMsr(0x10, 1), 0);
    // A refused write is still sent once. The zero return is its only sign, since no box is shown.
    EXPECT_EQ(sim::deviceRequestCount(), 1);
    EXPECT_THAT(boxes.boxes(), IsEmpty());
    // The connection goes on working after a refused write.
    EXPECT_NE(connection.writeMsr(contract::IA32_PMC0, 0), 0);
}

TEST(CounterHalves, AssembleIntoSixtyFourAndFortyBitReadings) {
    struct Case {
        platform::CounterHalves halves;
        std::uint64_t tsc;
        std::uint64_t pmc;
    };
    // The first half is the low word and the second the high word. The TSC reading joins them into
    // 64 bits. The PMC reading keeps 40 bits, which is only the lowest byte of the high half. For
    // example, {1, 0x100} gives a TSC of 0x0000010000000001 but a PMC of 1.
    const std::vector<Case> cases = {
        {{0x9ABCDEF0u, 0x12345678u}, 0x123456789ABCDEF0ull, 0x789ABCDEF0ull},
        {{0xFFFFFFFFu, 0xFFFFFFFFu}, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFull},
        {{0x00000001u, 0x00000100u}, 0x0000010000000001ull, 0x1ull},
        {{0u, 0u}, 0u, 0u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(msr::tscFromHalves(c.halves), c.tsc);
        EXPECT_EQ(msr::pmcFromHalves(c.halves), c.pmc);
    }
    // 0x789ABCDEF0 is 120·2^32 + 0x9ABCDEF0 = 515396075520 + 2596069104 = 517992144624.
    EXPECT_EQ(msr::pmcFromHalves({0x9ABCDEF0u, 0x12345678u}), 517992144624ull);
}

TEST_F(RegisterWrite, PerformanceCountersCanBeReadOnlyWhileTheDriverRuns) {
    // Without a running driver, reading a counter raises PrivilegedInstruction. Once the
    // connection is destroyed, it raises it again.
    EXPECT_THROW(msr::readPmc(0), platform::PrivilegedInstruction);
    {
        msr::MSRInterface connection;
        EXPECT_NO_THROW(msr::readPmc(0));
        EXPECT_NO_THROW(msr::readPmc(1));
    }
    EXPECT_THROW(msr::readPmc(1), platform::PrivilegedInstruction);
}

}  // namespace
