// A run measures one logical processor. RDTSC and RDPMC answer for the processor the thread runs on, so a
// thread that the scheduler moves between ticks would subtract one processor's counters from another's.
// On a simulated machine with a busy and a lightly loaded processor, a script moves the thread between
// ticks: without the affinity the figures are garbage; with it (taken by Start) they are those of the
// processor chosen at Start, and Stop or the window's end gives the old affinity back.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "measure/engine.h"
#include "measure/measurement_state.h"
#include "measure/processor.h"
#include "measure/recording_display.h"
#include "msr/msr_interface.h"
#include "platform/affinity.h"
#include "platform/message_box.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_driver.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/qt/form_states.h"
#include "tests/support/sim_driver_folder.h"
#include "ui/main_window.h"

namespace {

constexpr std::uint64_t UnitNanoseconds = 78'125'000;  // one track-bar unit on the timer

// Processor 0 is busy three quarters of the time at 1.5 instructions per cycle; processor 1 is busy 18.75 %
// of the time at 0.5. Neither runs in turbo. The thread starts on processor 0, allowed on both.
void powerOnTwoProcessors() {
    sim::resetCounters();
    sim::setProcessorCount(2);
    sim::useManualClock(1'000'000'000);
    sim::setWorkload(0, sim::steadyWorkload({0.5, 0.25, 1.0, 1.5}));
    sim::setWorkload(1, sim::steadyWorkload({0.125, 0.0625, 1.0, 0.5}));
    measure::measurementState = measure::MeasurementState{};
}

struct TwoProcessors {
    TwoProcessors() {
        sim::resetDriverSide();
        powerOnTwoProcessors();
    }
    ~TwoProcessors() { sim::resetCounters(); }
};

// Everything a tick shows: the eleven read-outs and the three bars.
std::vector<std::string> shown(const ui::TForm1& form) {
    std::vector<std::string> all;
    for (const ui::TLabeledEdit* edit :
         {form.LabeledEdit1, form.LabeledEdit2, form.LabeledEdit3, form.LabeledEdit4, form.LabeledEdit5,
          form.LabeledEdit6, form.LabeledEdit7, form.LabeledEdit8, form.LabeledEdit9, form.LabeledEdit10,
          form.LabeledEdit11}) {
        all.push_back(edit->text().toStdString());
    }
    for (const QProgressBar* bar : {form.ProgressBar1, form.ProgressBar2, form.ProgressBar3}) {
        all.push_back(std::to_string(bar->value()));
    }
    return all;
}

class ProcessorAffinity : public ::testing::Test {
  protected:
    ProcessorAffinity() : form(std::make_unique<ui::TForm1>()) {
        form->TrackBar1->setValue(1);
        form->show();
    }

    void tick() {
        sim::advanceClock(UnitNanoseconds);
        form->Timer1Timer();
    }

    TwoProcessors machine;
    support::MessageBoxRecorder boxes;
    support::SimDriverFolder driver;
    std::unique_ptr<ui::TForm1> form;
};

// Where the script puts the thread before each tick: two ticks on processor 1, two on 0, two on 1.
constexpr int Script[] = {1, 1, 0, 0, 1, 1};

TEST_F(ProcessorAffinity, WithoutTheAffinityAMovedThreadMixesTheProcessorsCounters) {
    // The engine driven as the window drove it before it kept its thread on one processor.
    measure::MachineProcessor processor(
        [](std::uint32_t index, std::uint64_t value) { return msr::msrInterface.writeMsr(index, value); });
    measure::RecordingDisplay display;
    ASSERT_TRUE(sim::moveThread(1));
    measure::start(measure::measurementState, {1, true, true}, processor, display);
    std::vector<std::string> usage;
    std::vector<std::string> turbo;
    for (const int cpu : Script) {
        ASSERT_TRUE(sim::moveThread(cpu));
        sim::advanceClock(UnitNanoseconds);
        measure::tick(measure::measurementState, 1, processor, display);
        usage.push_back(display.readouts[0]);
        turbo.push_back(display.readouts[3]);
    }
    // Moved onto the busy processor: its cycles minus the idle one's reading look like 187.5 % usage, a
    // turbo of 1.875 on a machine where nothing runs in turbo.
    EXPECT_EQ(usage[2], "99.9899978637695");
    EXPECT_EQ(turbo[2], "1.875");
    // Moved back: the reading is below the busy processor's reference, so the tick silently repeats the
    // busy processor's 75 % while the thread is on the one busy 18.75 %; the next tick takes the whole
    // reading of the other processor's counter as one interval.
    EXPECT_EQ(usage[4], "75");
    EXPECT_EQ(turbo[5], "1.125");
}

TEST_F(ProcessorAffinity, StartKeepsTheThreadOnItsProcessorAndEveryFigureIsThatProcessors) {
    // The reference: a run on processor 1 that nothing tries to move.
    ASSERT_TRUE(sim::moveThread(1));
    form->BitBtn1->click();
    std::vector<std::vector<std::string>> reference;
    for (int i = 0; i < 6; ++i) {
        tick();
        reference.push_back(shown(*form));
    }
    form->BitBtn2->click();

    // The same run in a fresh window, with the script trying to move the thread before every tick.
    powerOnTwoProcessors();
    form = std::make_unique<ui::TForm1>();
    form->TrackBar1->setValue(1);
    form->show();
    ASSERT_TRUE(sim::moveThread(1));
    form->BitBtn1->click();
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{1}));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(sim::moveThread(Script[i]), Script[i] == 1) << "tick " << i + 1;
        tick();
        EXPECT_EQ(shown(*form), reference[static_cast<std::size_t>(i)]) << "tick " << i + 1;
    }
    // Processor 1's own load from the third tick on (the second spans two intervals of the counters).
    EXPECT_EQ(form->LabeledEdit1->text(), "18.75");
    EXPECT_EQ(form->LabeledEdit4->text(), "1");

    form->BitBtn2->click();
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{0, 1}));
    EXPECT_TRUE(sim::moveThread(0));
    EXPECT_TRUE(boxes.boxes().empty());
}

struct ChoiceCase {
    const char* name;
    platform::ProcessorSet allowed;  // the thread's affinity before Start, as taskset or the desktop set it
    int runsOn;
    int measured;
    const char* usage;  // from the third tick on
};

TEST_F(ProcessorAffinity, TheRunMeasuresTheProcessorTheThreadIsOnOrTheOnlyOneItMayUse) {
    const ChoiceCase cases[] = {
        {"free, on processor 0", {0, 1}, 0, 0, "75"},
        {"free, on processor 1", {0, 1}, 1, 1, "18.75"},
        {"taskset -c 1", {1}, 1, 1, "18.75"},
        {"taskset -c 0", {0}, 0, 0, "75"},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        powerOnTwoProcessors();
        ASSERT_TRUE(sim::setThreadAffinity(c.allowed));
        ASSERT_TRUE(sim::moveThread(c.runsOn));
        form->BitBtn1->click();
        EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{c.measured}));
        for (int i = 0; i < 4; ++i) {
            sim::moveThread(1 - c.measured);
            tick();
        }
        EXPECT_EQ(form->LabeledEdit1->text().toStdString(), c.usage);
        form->BitBtn2->click();
        EXPECT_EQ(sim::threadAffinity(), c.allowed);
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(ProcessorAffinity, WhenTheThreadCannotBeKeptOnItsProcessorNoRunStartsAndTheUserIsTold) {
    sim::failAffinityChanges(EPERM);
    form->BitBtn1->click();

    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              "Can't keep the measuring thread on processor 0: Operation not permitted.\nThe counters are "
              "read on one "
              "processor only; without that the figures would mix processors, so the run does not start.");
    EXPECT_EQ(boxes.boxes()[0].flags, platform::MbOk | platform::MbIconError);
    support::expectMeasuringControls(*form, false);
    for (int cpu = 0; cpu < 2; ++cpu) {
        EXPECT_EQ(sim::readRegister(cpu, contract::IA32_PERFEVTSEL0), 0u);
        EXPECT_EQ(sim::readRegister(cpu, contract::IA32_PERFEVTSEL1), 0u);
    }
    EXPECT_EQ(measure::measurementState.calibrationTicks, 0u);  // nothing of Start ran
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{0, 1}));

    sim::failAffinityChanges(0);
    form->BitBtn1->click();
    support::expectMeasuringControls(*form, true);
    EXPECT_EQ(sim::readRegister(1, contract::IA32_PERFEVTSEL0), 0x0043003Cu);  // armed on every processor
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST_F(ProcessorAffinity, TheWindowsEndDuringARunGivesTheAffinityBack) {
    ASSERT_TRUE(sim::moveThread(1));
    form->BitBtn1->click();
    tick();
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{1}));
    form.reset();  // closing the main window ends the process, which destroys it without a Stop
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{0, 1}));
}

TEST_F(ProcessorAffinity, EveryWayOutOfStartAndStopGivesTheAffinityBack) {
    // Start fails after the thread was kept on its processor: the registers cannot be written.
    sim::setDriverFaults({.writesFail = true});
    ASSERT_TRUE(sim::moveThread(1));
    form->BitBtn1->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    support::expectMeasuringControls(*form, false);
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{0, 1}));
    EXPECT_TRUE(sim::moveThread(0));

    // Stop fails: the run ends all the same, and so does the affinity.
    sim::setDriverFaults({});
    ASSERT_TRUE(sim::moveThread(1));
    form->BitBtn1->click();
    tick();
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{1}));
    sim::setDriverFaults({.writesFail = true});
    form->BitBtn2->click();
    EXPECT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{0, 1}));
}

TEST_F(ProcessorAffinity, ATickOnAnotherProcessorSaysSoInsteadOfShowingItsFigures) {
    ASSERT_TRUE(sim::moveThread(1));
    form->BitBtn1->click();
    for (int i = 0; i < 3; ++i) {
        tick();
    }
    const std::vector<std::string> before = shown(*form);
    EXPECT_EQ(form->LabeledEdit1->text(), "18.75");

    // taskset -p from outside: the thread may only run on processor 0 now.
    ASSERT_TRUE(sim::setThreadAffinity({0}));
    tick();
    tick();
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[0].text,
              "The measuring thread was moved off processor 1 onto processor 0 from outside the program (for "
              "instance with taskset -p), so this tick's counters are not processor 1's. Stop the run; the "
              "next Start measures where the thread may run then.");
    EXPECT_EQ(shown(*form), before) << "processor 0's figures were shown";

    // Back on its processor, the run goes on with processor 1's figures (the first tick spans three
    // intervals).
    ASSERT_TRUE(sim::setThreadAffinity({1}));
    tick();
    tick();
    EXPECT_EQ(form->LabeledEdit1->text(), "18.75");
    EXPECT_EQ(form->LabeledEdit4->text(), "1");
    EXPECT_EQ(boxes.boxes().size(), 2u);
    form->BitBtn2->click();
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{0, 1}));  // as before Start
}

struct OfflineCase {
    const char* name;
    platform::ProcessorSet allowed;  // before Start
    platform::ProcessorSet afterStop;
};

TEST_F(ProcessorAffinity, AMeasuredProcessorTakenOfflineIsSaidAndTheNextStartMeasuresOneThatIsThere) {
    const OfflineCase cases[] = {
        {"free", {0, 1}, {0, 1}},
        // The kernel widened the affinity when the only allowed processor went: that is what stays.
        {"taskset -c 1", {1}, {0, 1}},
    };
    for (const OfflineCase& c : cases) {
        SCOPED_TRACE(c.name);
        powerOnTwoProcessors();
        const std::size_t seen = boxes.boxes().size();
        ASSERT_TRUE(sim::setThreadAffinity(c.allowed));
        ASSERT_TRUE(sim::moveThread(1));
        form->BitBtn1->click();
        tick();
        tick();
        const std::vector<std::string> before = shown(*form);
        ASSERT_TRUE(sim::setProcessorOnline(1, false));
        tick();
        ASSERT_EQ(boxes.boxes().size(), seen + 1);
        EXPECT_EQ(boxes.boxes()[seen].text,
                  "The measured processor 1 was taken offline. Stop the run; the next Start measures a "
                  "processor that is there.");
        EXPECT_EQ(shown(*form), before);
        form->BitBtn2->click();
        EXPECT_EQ(boxes.boxes().size(), seen + 1) << boxes.boxes().back().text;
        EXPECT_EQ(sim::threadAffinity(), c.afterStop);

        form->BitBtn1->click();
        support::expectMeasuringControls(*form, true);
        EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{0}));
        for (int i = 0; i < 3; ++i) {
            tick();
        }
        EXPECT_EQ(form->LabeledEdit1->text(), "75");
        EXPECT_EQ(boxes.boxes().size(), seen + 1);
        form->BitBtn2->click();
    }
}

}  // namespace
