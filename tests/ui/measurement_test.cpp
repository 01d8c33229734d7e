// Start, the tick and Stop through the main window's own handlers, on the simulated machine with its
// driver connection set up: what the window shows and what reaches the counters' registers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <memory>
#include <string>
#include <vector>

#include "measure/engine.h"
#include "measure/measurement_state.h"
#include "msr/msr_interface.h"
#include "platform/message_box.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_driver.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/qt/form_states.h"
#include "tests/support/qt/widget_events.h"
#include "tests/support/sim_driver_folder.h"
#include "ui/application.h"
#include "ui/main_window.h"

namespace {

using contract::IA32_PERFEVTSEL0;
using contract::IA32_PERFEVTSEL1;
// What one unit of the track bar lasts on the timer.
constexpr std::uint64_t UnitNanoseconds = 78'125'000;

// Instructions retire while no unhalted cycle is counted: the figures divide a non-zero value by zero.
class InstructionsWithoutCycles : public sim::Workload {
  public:
    sim::Activity advance(std::uint64_t tscTicks) override { return {0, 0, tscTicks / 2, 0}; }
};

bool showsColour(const QImage& picture, QColor colour) {
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixelColor(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

// A simulated machine at power-on with a steady load: three quarters of the time busy, 1.5 instructions
// per cycle, no turbo; and a process that has not measured yet.
struct FreshMachine {
    FreshMachine() {
        sim::resetDriverSide();
        sim::resetCounters();
        sim::useManualClock(1'000'000'000);
        sim::setWorkload(sim::steadyWorkload({0.5, 0.25, 1.0, 1.5}));
        measure::measurementState = measure::MeasurementState{};
    }
};

class MeasurementThroughTheWindow : public ::testing::Test {
  protected:
    MeasurementThroughTheWindow() : form(std::make_unique<ui::TForm1>()) { form->show(); }

    void tick() {
        sim::advanceClock(UnitNanoseconds * static_cast<std::uint64_t>(form->TrackBar1->value()));
        form->Timer1Timer();
    }

    FreshMachine machine;
    support::MessageBoxRecorder boxes;
    support::SimDriverFolder driver;
    std::unique_ptr<ui::TForm1> form;
};

TEST_F(MeasurementThroughTheWindow, StartAndStopMoveControlsTimerAndRegisters) {
    form->TrackBar1->setValue(3);
    form->BitBtn1->click();

    support::expectMeasuringControls(*form, true);
    EXPECT_TRUE(form->CheckBox1->isEnabled());
    EXPECT_EQ(form->Timer1->interval(), 231);
    EXPECT_EQ(sim::readRegister(IA32_PERFEVTSEL0), 0x0043003Cu);
    EXPECT_EQ(sim::readRegister(IA32_PERFEVTSEL1), 0x004300C0u);

    tick();
    tick();
    form->BitBtn2->click();

    support::expectMeasuringControls(*form, false);
    for (std::uint32_t index :
         {IA32_PERFEVTSEL0, IA32_PERFEVTSEL1, contract::IA32_PMC0, contract::IA32_PMC1}) {
        EXPECT_EQ(sim::readRegister(index), 0u) << std::hex << index;
    }
    EXPECT_EQ(measure::measurementState.sampleCount, 0);
    EXPECT_TRUE(boxes.boxes().empty());
}

// The focus on a control that Start or Stop disables moves to the button that undoes it, not on to a
// read-out (where its cursor would blink through the whole run).
TEST_F(MeasurementThroughTheWindow, DuringARunNoControlHoldsTheFocusAndAfterItStartHasIt) {
    QApplication::setActiveWindow(form.get());
    for (QWidget* focused : std::vector<QWidget*>{form->BitBtn1, form->TrackBar1, form->BitBtn3}) {
        focused->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(form->focusWidget(), focused);
        if (focused == form->BitBtn1) {
            support::pressKey(*form, Qt::Key_Space);
        } else {
            form->BitBtn1->click();  // Start pressed with the focus elsewhere
        }
        support::expectMeasuringControls(*form, true);
        // The window itself: no cursor blinks, and Space does not reach Stop.
        EXPECT_EQ(form->focusWidget(), form.get()) << focused->objectName().toStdString();
        support::pressKey(*form, Qt::Key_Space);
        support::expectMeasuringControls(*form, true);
        support::pressKey(*form, Qt::Key_Escape);
        support::expectMeasuringControls(*form, false);
        EXPECT_EQ(form->focusWidget(), form->BitBtn1);
    }
}

TEST_F(MeasurementThroughTheWindow, ACounterThatCannotBeArmedIsAnErrorAndTheWindowStaysIdle) {
    sim::DriverFaults faults;
    faults.writesFail = true;  // as under a kernel lockdown: the device opens, every write fails
    sim::setDriverFaults(faults);
    form->BitBtn1->click();

    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Can't write the performance counter registers");
    EXPECT_NE(boxes.boxes()[0].flags & platform::MbIconError, 0u);
    support::expectMeasuringControls(*form, false);
    EXPECT_FALSE(form->Timer1->enabled());
    EXPECT_EQ(sim::readRegister(IA32_PERFEVTSEL0), 0u);
    EXPECT_EQ(sim::readRegister(IA32_PERFEVTSEL1), 0u);

    // Once the writes go through, Start runs as usual.
    sim::setDriverFaults({});
    form->BitBtn1->click();
    support::expectMeasuringControls(*form, true);
    EXPECT_TRUE(form->Timer1->enabled());
    EXPECT_EQ(sim::readRegister(IA32_PERFEVTSEL0), 0x0043003Cu);
    EXPECT_EQ(boxes.boxes().size(), 1u);
    form->BitBtn2->click();
}

TEST_F(MeasurementThroughTheWindow, TicksFillTheWindowStopKeepsItStartEmptiesOnlyTheCharts) {
    form->BitBtn1->click();
    for (int i = 0; i < 4; ++i) {
        tick();
    }
    // Usage is three quarters of the time-stamp rate; the simulated time stamp moves a little on every
    // read, so the figure is just below 75.
    const double usage = form->LabeledEdit1->text().toDouble();
    EXPECT_NEAR(usage, 75.0, 0.01);
    EXPECT_EQ(form->ProgressBar1->value(), static_cast<int>(usage));
    EXPECT_EQ(form->LabeledEdit4->text(), "1");
    EXPECT_NEAR(form->LabeledEdit3->text().toDouble(), 1.5 / 6 * 100, 0.01);
    EXPECT_NEAR(form->LabeledEdit5->text().toDouble(), 2900.0 * 78.125 / 78.108738, 0.5);
    for (ui::TLabeledEdit* edit :
         {form->LabeledEdit2, form->LabeledEdit6, form->LabeledEdit7, form->LabeledEdit8, form->LabeledEdit9,
          form->LabeledEdit10, form->LabeledEdit11}) {
        EXPECT_FALSE(edit->text().isEmpty()) << edit->objectName().toStdString();
    }
    const QColor usageBar(255, 170, 0);
    EXPECT_TRUE(showsColour(form->PerformanceGraph1->picture(), usageBar));

    form->BitBtn2->click();
    const QString afterStop = form->LabeledEdit1->text();
    const int barAfterStop = form->ProgressBar1->value();
    EXPECT_TRUE(showsColour(form->PerformanceGraph1->picture(), usageBar));

    form->BitBtn1->click();
    EXPECT_EQ(form->LabeledEdit1->text(), afterStop);
    EXPECT_EQ(form->ProgressBar1->value(), barAfterStop);
    EXPECT_FALSE(showsColour(form->PerformanceGraph1->picture(), usageBar));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(MeasurementThroughTheWindow, TheCountingModesAreReadOnlyAtStart) {
    form->BitBtn1->click();
    form->CheckBox1->setChecked(false);  // "OS mode" cleared during the run
    tick();
    EXPECT_EQ(sim::readRegister(IA32_PERFEVTSEL0), 0x0043003Cu);
    EXPECT_EQ(sim::readRegister(IA32_PERFEVTSEL1), 0x004300C0u);

    form->BitBtn2->click();
    form->BitBtn1->click();
    EXPECT_EQ(sim::readRegister(IA32_PERFEVTSEL0), 0x0041003Cu);
    EXPECT_EQ(sim::readRegister(IA32_PERFEVTSEL1), 0x004100C0u);
}

TEST_F(MeasurementThroughTheWindow, ATickErrorIsShownOnceWhileItsBoxIsOpenAndTheTimerRunsOn) {
    sim::setWorkload(std::make_unique<InstructionsWithoutCycles>());
    form->BitBtn1->click();
    tick();  // the first tick of a run computes no ratio

    int shown = 0;
    std::string text;
    platform::MessageBoxHook previous =
        platform::setMessageBoxHook([&](const std::string& message, const std::string&, unsigned flags) {
            ++shown;
            text = message;
            EXPECT_EQ(flags, platform::MbIconError);
            tick();  // the next tick fails the same way while this box is open
        });
    tick();
    platform::setMessageBoxHook(std::move(previous));

    EXPECT_EQ(shown, 1);
    EXPECT_EQ(text, "Floating point division by zero");
    EXPECT_TRUE(form->Timer1->enabled());
    // The failing ticks ended at the figures: what came before them stays.
    EXPECT_EQ(measure::measurementState.sampleCount, 3);
    // Usage (before the failing division) is shown; the read-outs after it keep the first tick's texts,
    // although instructions have been counted since.
    EXPECT_EQ(form->LabeledEdit1->text(), "0");
    EXPECT_EQ(form->LabeledEdit2->text(), "0");
    EXPECT_EQ(form->LabeledEdit9->text(), "0");
    EXPECT_GT(measure::measurementState.accumulated[measure::SlotInstructions], 0u);
}

// The read-outs paint their newest texts themselves, folded or not; an edit holds its newest text as soon
// as it takes the focus (by Tab) to be selected and copied, and takes each new one at once while focused.
TEST_F(MeasurementThroughTheWindow, AReadOutGivesItsNewestTextToTheEditWithTheFocus) {
    const std::vector<ui::TLabeledEdit*> edits = {form->LabeledEdit1,  form->LabeledEdit2, form->LabeledEdit3,
                                                  form->LabeledEdit4,  form->LabeledEdit5, form->LabeledEdit6,
                                                  form->LabeledEdit7,  form->LabeledEdit8, form->LabeledEdit9,
                                                  form->LabeledEdit10, form->LabeledEdit11};
    ASSERT_EQ(form->Button1->text(), QString::fromLatin1("show"));  // folded
    form->BitBtn1->click();
    for (int i = 0; i < 3; ++i) {
        tick();
    }
    // What each edit itself holds is what it selects and copies.
    const auto holds = [](const ui::TLabeledEdit* edit) { return edit->QLineEdit::text(); };
    form->Button1->click();  // unfolded
    for (const ui::TLabeledEdit* edit : edits) {
        EXPECT_FALSE(edit->text().isEmpty()) << edit->objectName().toStdString();
        EXPECT_TRUE(edit->textWaiting() || holds(edit) == edit->text()) << edit->objectName().toStdString();
    }

    form->Button1->click();  // folded again; the instruction count moves on every tick
    const QString shownBefore = form->LabeledEdit9->text();
    tick();
    const QString newest = form->LabeledEdit9->text();
    ASSERT_NE(newest, shownBefore);
    QApplication::setActiveWindow(form.get());
    form->LabeledEdit9->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(form->focusWidget(), form->LabeledEdit9);
    EXPECT_EQ(holds(form->LabeledEdit9), newest);
    form->LabeledEdit9->selectAll();
    form->LabeledEdit9->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), newest);
    tick();  // a focused read-out takes its texts at once, folded or not
    EXPECT_FALSE(form->LabeledEdit9->textWaiting());
    EXPECT_EQ(holds(form->LabeledEdit9), form->LabeledEdit9->text());
    EXPECT_NE(holds(form->LabeledEdit9), newest);
    form->BitBtn2->click();
}

}  // namespace
