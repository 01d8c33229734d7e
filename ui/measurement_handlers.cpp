// Start, Stop and the tick: thin handlers that read the controls and hand the engine this window as its
// Display and the machine as its processor (the readers and the driver connection's register write). The
// run keeper passes each event to the engine, keeping it in the log and the recording when they are asked
// for.
#include <array>
#include <cstdint>
#include <exception>
#include <optional>

#include "keep/run_keeper.h"
#include "measure/engine.h"
#include "measure/measurement_state.h"
#include "measure/processor.h"
#include "platform/affinity.h"
#include "ui/application.h"
#include "ui/form_display.h"
#include "ui/main_window.h"
#include "ui/pinned_reads.h"

namespace ui {

// RDTSC and RDPMC read the processor this thread runs on: a run keeps the thread on the one it runs on now
// (or the only one it may use), and never starts when that fails.
void TForm1::BitBtn1Click() {
    guarded([this] {
        runProcessor_.reset();
        runProcessor_.emplace(platform::threadPlacement());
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

namespace {

// The tick's readings on their way to the engine, for the Processors window.
class TakenReadings final : public measure::Processor {
  public:
    explicit TakenReadings(measure::Processor& inner) : inner_(inner) {}
    std::uint64_t readTsc() override {
        taken_ = 0;
        values_[0] = inner_.readTsc();
        taken_ = 1;
        return values_[0];
    }
    std::uint64_t readPmc(std::int32_t counter) override {
        const std::uint64_t value = inner_.readPmc(counter);
        if (taken_ == counter + 1) {
            values_[static_cast<std::size_t>(taken_++)] = value;
        }
        return value;
    }
    std::int32_t writeMsr(std::uint32_t index, std::uint64_t value) override {
        return inner_.writeMsr(index, value);
    }
    TickReadings readings() const { return taken_ == 3 ? TickReadings(values_) : std::nullopt; }

  private:
    measure::Processor& inner_;
    std::array<std::uint64_t, 3> values_{};
    int taken_ = 0;
};

}  // namespace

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
        if (processors_ == nullptr || !processors_->sampling()) {
            keep::runKeeper().tick(measure::measurementState, TrackBar1->value(), reads, display);
            return;
        }
        TakenReadings taken(reads);
        try {
            keep::runKeeper().tick(measure::measurementState, TrackBar1->value(), taken, display);
        } catch (...) {
            processors_->engineTick(taken.readings());
            throw;
        }
        processors_->engineTick(taken.readings());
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
