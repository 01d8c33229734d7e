// The driver connection on Linux, end to end on a temporary machine: registry, module image, device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "helper/server.h"
#include "msr/msr_interface.h"
#include "platform/linux/helper_channel.h"
#include "tests/helper/fake_host.h"
#include "tests/support/message_box_recorder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The privileged helper on a thread of this process, at the other end of the program's channel.
class InProcessHelper {
  public:
    // A SOCK_SEQPACKET pair links the two ends. One end becomes the program's channel, and the
    // other is served on a thread with only the Registers right. If socketpair fails, no thread
    // starts, and stop only resets the channel.
    InProcessHelper() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0) {
            platform::channel::use(ends[0]);
            server_ = std::thread([fd = ends[1]] {
                helper::serve(fd, contract::HelperRight::Registers);
                ::close(fd);
            });
        }
    }
    // Closing the program's end is what ends the helper.
    ~InProcessHelper() { stop(); }
    void stop() {
        // The channel is reset before the join, because the server thread returns only once the
        // program's end is gone; joining first would wait forever.
        platform::channel::use(-1);
        if (server_.joinable()) {
            server_.join();
        }
    }
    // Copying is deleted because the object owns a running thread and the process-wide channel
    // end.
    InProcessHelper(const InProcessHelper&) = delete;
    InProcessHelper& operator=(const InProcessHelper&) = delete;

  private:
    std::thread server_;
};

TEST(LinuxDriverConnection, ConnectsWritesAndLeavesNothingBehind) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    fake::Host host;
    // The fake host has processors 0 and 1, an rdpmc knob at 1, and a readable msr module image in
    // its directory.
    host.processors("0-1", {0, 1});
    host.rdpmc("1");
    support::writeFile(host.dir / "msr.sys", fake::moduleImage("msr"));
    ::chmod((host.dir / "msr.sys").c_str(), 0644);
    support::CurrentDirectory inDir(host.dir.path());
    support::MessageBoxRecorder boxes;
    // The helper is declared after the recorder and directory change, so it stops before they are
    // undone. The inner connection ends before the helper stops, so its cleanup still reaches the
    // helper.
    InProcessHelper helper;
    {
        msr::MSRInterface connection;
        EXPECT_EQ(fake::modules().finitCalls, 1);
        EXPECT_EQ(support::readFile(host.rdpmcKnob()), "2");
        EXPECT_EQ(support::readFile(helper::host::paths().registry + "/MSR/image"), host.dir / "msr.sys");
        EXPECT_NE(connection.writeMsr(contract::IA32_PERFEVTSEL1, 0x004300C0), 0);
        EXPECT_EQ(connection.writeMsr(0x10, 1), 0);
        std::uint64_t written = 0;
        const std::string content = support::readFile(host.dir / "dev/cpu/1/msr");
        // The fake device file is written at the register's address as offset. PERFEVTSEL1 is
        // 0x187, so 8 bytes there make the file 399 bytes long.
        ASSERT_EQ(content.size(), 0x187u + 8u);
        std::memcpy(&written, content.data() + 0x187, 8);
        EXPECT_EQ(written, 0x004300C0u);
    }
    // Ending the connection unloads the module, puts the rdpmc knob back to 1, empties the
    // registry, and shows no message box.
    EXPECT_THAT(fake::modules().deleted, ElementsAre("msr"));
    EXPECT_EQ(support::readFile(host.rdpmcKnob()), "1");
    EXPECT_TRUE(std::filesystem::is_empty(helper::host::paths().registry));
    EXPECT_THAT(boxes.boxes(), IsEmpty());
}

}  // namespace
