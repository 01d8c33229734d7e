// The window notices at once when its privileged helper ends: a run stops, nothing can start, and it says so.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

#include "measure/measurement_state.h"
#include "platform/privileges.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_driver.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/sim_driver_folder.h"
#include "ui/helper_watch.h"
#include "ui/main_window.h"

namespace {

// One pass of the test: a label for the trace and whether a measurement is running when the helper
// ends.
struct Case {
    const char* what;
    bool running;
};

TEST(HelperWatch, TheHelpersEndStopsTheRunAndIsToldOnce) {
    for (const Case& c : {Case{"idle", false}, Case{"measuring", true}}) {
        SCOPED_TRACE(c.what);
        // The simulated driver, counters, clock, workload and the global measurement state are
        // reset so both passes start from the same state.
        sim::resetDriverSide();
        sim::resetCounters();
        sim::useManualClock(1'000'000'000);
        sim::setWorkload(sim::steadyWorkload({0.5, 0.25, 1.0, 1.5}));
        measure::measurementState = measure::MeasurementState{};
        support::MessageBoxRecorder boxes;
        support::SimDriverFolder driver;
        sim::simulateHelper();
        auto form = std::make_unique<ui::TForm1>();
        // The global form pointer is cleared at the end of each pass, before the unique_ptr
        // destroys the form.
        ui::Form1 = form.get();
        form->show();
        ui::HelperWatch watch;
        if (c.running) {
            form->BitBtn1->click();
            ASSERT_TRUE(form->Timer1->enabled());
        }
        // Handling pending events first shows that a helper that still runs raises no box.
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes.boxes().empty()) << "a helper that still runs is no news";

        sim::endHelper();
        QElapsedTimer waited;
        waited.start();
        // Polls in 50 ms slices for at most 5 seconds, stopping as soon as a box appears.
        while (boxes.boxes().empty() && waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // Exactly one box, even in the measuring case where both the run and the idle controls
        // react.
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, ui::HelperWatch::LostText);
        EXPECT_FALSE(form->Timer1->enabled());
        EXPECT_FALSE(form->BitBtn1->isEnabled());
        EXPECT_FALSE(form->BitBtn2->isEnabled());
        EXPECT_EQ(measure::measurementState.sampleCount, 0);
        EXPECT_EQ(platform::helperWatchDescriptor(), -1) << "the helper is let go once it has ended";
        ui::Form1 = nullptr;
    }
}

}  // namespace
