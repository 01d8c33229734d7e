// Start, Stop and the tick: thin handlers that read the controls and hand the engine this window as its
// Display and the machine as its processor (the readers and the driver connection's register write). The
// run keeper passes each event to the engine, keeping it in the log and the recording when they are asked
// for.
#include <exception>
#include <optional>

#include "keep/run_keeper.h"
#include "measure/engine.h"
#include "measure/measurement_state.h"
#include "measure/processor.h"
#include "measure/tick_tap.h"
#include "platform/affinity.h"
#include "platform/processor.h"
#include "ui/application.h"
#include "ui/form_display.h"
#include "ui/main_window.h"
#include "ui/pinned_reads.h"

namespace ui {

// RDTSC and RDPMC read the processor this thread runs on: a run keeps the thread on the one the user chose
// in the Processors window, else on the one it runs on now (or the only one it may use), and never starts
// when that fails.
void TForm1::BitBtn1Click() {
    guarded([this] {
        runProcessor_.reset();
        if (chosenProcessor() >= 0) {
            runProcessor_.emplace(platform::threadPlacement(), chosenProcessor());
        } else {
            runProcessor_.emplace(platform::threadPlacement());
        }
        keep::runKeeper().setProcessor(runProcessor_->processor());
        FormDisplay display(*this);
        try {
            keep::runKeeper().start(measure::measurementState,
                                    {TrackBar1->value(), CheckBox1->isChecked(), CheckBox2->isChecked()},
                                    measure::machineProcessor(), display);
        } catch (...) {
            runProcessor_.reset();  // no run: the thread may run anywhere again
            throw;
        }
    });
}

void TForm1::Timer1Timer() {
    guarded([this] {
        FormDisplay display(*this);
        measure::Processor& machine = measure::machineProcessor();
        std::optional<PinnedReads> pinned;
        if (runProcessor_) {
            pinned.emplace(machine, *runProcessor_);
        }
        measure::Processor& reads = pinned ? static_cast<measure::Processor&>(*pinned) : machine;
        // Only while the Processors window samples do the readings go through one more hand.
        const bool tapped = processors_ != nullptr && processors_->sampling();
        measure::TickTap tap(reads);
        try {
            keep::runKeeper().tick(measure::measurementState, TrackBar1->value(),
                                   tapped ? static_cast<measure::Processor&>(tap) : reads, display);
        } catch (const platform::CountersSharedError& shared) {
            // Left out, not failed: the window says so and the run goes on without a box.
            tickLeftOut(shared.what());
        } catch (...) {
            if (tapped) {
                processors_->engineTick(tap.taken());
            }
            throw;
        }
        if (tapped) {
            processors_->engineTick(tap.taken());
        }
    });
}

void TForm1::BitBtn2Click() {
    guarded([this] {
        FormDisplay display(*this);
        std::exception_ptr failure;
        try {
            keep::runKeeper().stop(measure::measurementState, measure::machineProcessor(), display);
        } catch (...) {
            failure = std::current_exception();
        }
        // The affinity goes back however Stop ended; a failed Stop's own error is the one to show.
        if (runProcessor_ && failure == nullptr) {
            try {
                runProcessor_->release();
            } catch (...) {
                runProcessor_.reset();
                throw;
            }
        }
        runProcessor_.reset();
        if (failure != nullptr) {
            std::rethrow_exception(failure);
        }
    });
}

}  // namespace ui
