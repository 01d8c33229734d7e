// The start-up: the processor gate over simulated identities, the control word, the windows and the loop.
#include <gtest/gtest.h>

#include <QTimer>
#include <cmath>
#include <limits>
#include <string>

#include "app/fpu.h"
#include "app/startup.h"
#include "platform/message_box.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/message_box_recorder.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/splash_window.h"

namespace {

class IdentityScope {
  public:
    explicit IdentityScope(const sim::Identity& identity) : saved_(sim::identity()) {
        sim::setIdentity(identity);
    }
    ~IdentityScope() { sim::setIdentity(saved_); }

  private:
    sim::Identity saved_;
};

struct GateCase {
    const char* vendor;
    std::uint32_t signature;
    bool accepted;
};

TEST(ProcessorGate, AcceptsOnlyGenuineIntelFamilySix) {
    const GateCase cases[] = {
        {"GenuineIntel", 0x000906EA, true},   // family 6, model 0x9E
        {"GenuineIntel", 0x00000600, true},   // family 6, model 0
        {"GenuineIntel", 0x000A0671, true},   // extended model 0xA
        {"GenuineIntel", 0x0FF036FF, true},   // extended family, type, every model bit set: not consulted
        {"GenuineIntel", 0x00000F00, false},  // family 15
        {"GenuineIntel", 0x00100F00, false},  // family 15 with an extended family
        {"GenuineIntel", 0x00000500, false},  // family 5
        {"GenuineIntel", 0x00000000, false},  // family 0
        {"GenuineIntel", 0x00000700, false},  // family 7
        {"genuineintel", 0x000906EA, false},  // case matters
        {"GENUINEINTEL", 0x000906EA, false},
        {"GenuineIntek", 0x000906EA, false},  // near misses
        {"GenuineIotel", 0x000906EA, false},
        {"AuthenticAMD", 0x000906EA, false},
        {"CentaurHauls", 0x000906EA, false},
        {"GenuineInte", 0x000906EA, false},  // eleven bytes and a NUL
        {"", 0x000906EA, false},
    };
    for (const GateCase& c : cases) {
        IdentityScope scope({c.vendor, c.signature});
        const app::ProcessorIdentity identity = app::readProcessorIdentity();
        EXPECT_EQ(app::processorSupported(identity), c.accepted)
            << "vendor \"" << c.vendor << "\" signature 0x" << std::hex << c.signature;
    }
}

TEST(ProcessorGate, ReadsVendorInRegisterOrderAndFamilyBits) {
    IdentityScope scope({"GenuineIntel", 0x00050654});
    const app::ProcessorIdentity identity = app::readProcessorIdentity();
    EXPECT_STREQ(identity.vendor.data(), "GenuineIntel");
    EXPECT_EQ(identity.family, 6u);
}

TEST(ProcessorGate, RefusalShowsTheMessageAndCreatesNoWindow) {
    IdentityScope scope({"AuthenticAMD", 0x00A20F10});
    support::MessageBoxRecorder boxes;
    ui::Application* application = ui::application();
    ASSERT_NE(application, nullptr);
    ASSERT_EQ(application->mainForm(), nullptr);

    EXPECT_EQ(app::mainFunction(*application), 1) << "a refused start fails";

    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "This program supports ONLY\nIntel Intel Core XX processors");
    EXPECT_EQ(boxes.boxes()[0].caption, "Fatal error");
    EXPECT_EQ(boxes.boxes()[0].flags, platform::MbIconError);
    EXPECT_EQ(application->mainForm(), nullptr);
    EXPECT_TRUE(application->title().isEmpty());
}

TEST(ControlWord, ExtendedPrecisionRoundToNearestWithoutTraps) {
    app::setStartupControlWord();
    // Bit 6 is reserved and always reads as 1.
    EXPECT_EQ(app::currentControlWord(), app::StartupControlWord | 0x40);
    // Same precision and rounding as 0x1332; only the three exception masks differ.
    EXPECT_EQ(app::StartupControlWord & 0x0F00, app::RequestedControlWord & 0x0F00);
    EXPECT_EQ(app::StartupControlWord & 0x3F, 0x3F);

    volatile long double one = 1.0L;
    volatile long double zero = 0.0L;
    const long double third = one / 3.0L;
    EXPECT_NE(static_cast<double>(third), third);  // 64-bit significand, not rounded to double
    EXPECT_TRUE(std::isinf(one / zero));           // masked: no SIGFPE
    EXPECT_TRUE(std::isnan(zero / zero));
}

// Runs last in this file: it creates the windows on the shared application object.
TEST(MainFunction, CreatesBothWindowsRunsTheLoopAndEndsWhenTheMainWindowCloses) {
    IdentityScope scope({"GenuineIntel", 0x000906EA});
    ui::Application* application = ui::application();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        checked = true;
        EXPECT_EQ(application->title(), "KVT");
        ASSERT_NE(ui::Form1, nullptr);
        ASSERT_NE(ui::Form2, nullptr);
        EXPECT_EQ(application->mainForm(), ui::Form1);
        EXPECT_TRUE(ui::Form1->isVisible());
        EXPECT_FALSE(ui::Form2->isVisible());
        ui::Form1->close();
    });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [&] { application->exit(1); });
    failsafe.start(20000);

    EXPECT_EQ(app::mainFunction(*application), 0);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(failsafe.isActive()) << "the loop did not end when the main window closed";
}

}  // namespace
