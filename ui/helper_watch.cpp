#include "ui/helper_watch.h"

#include <cstdint>

#include "keep/run_keeper.h"
#include "measure/engine.h"
#include "measure/measurement_state.h"
#include "measure/processor.h"
#include "platform/privileges.h"
#include "ui/error_later.h"
#include "ui/form_display.h"
#include "ui/main_window.h"

namespace ui {
namespace {

// The machine once its driver has gone: a register write fails without reaching anything.
class NoDriver final : public measure::Processor {
  public:
    std::uint64_t readTsc() override { return 0; }
    std::uint64_t readPmc(std::int32_t) override { return 0; }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 0; }
};

}  // namespace

HelperWatch::HelperWatch(QObject* parent) : QObject(parent) {
    const int fd = platform::helperWatchDescriptor();
    if (fd >= 0) {
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &HelperWatch::check);
    }
}

void HelperWatch::check() {
    // The notifier goes before the channel's descriptor is closed.
    notifier_->setEnabled(false);
    if (!platform::helperEnded()) {
        notifier_->setEnabled(true);
        return;
    }
    delete notifier_;
    notifier_ = nullptr;
    if (Form1 != nullptr) {
        Form1->driverLost();
    }
    showErrorLater(LostText);
}

void TForm1::driverLost() {
    if (BitBtn2->isEnabled()) {
        // Stop as the button does, with writes that fail: the engine clears the run and the window goes
        // idle; the failure to write is what is known already.
        FormDisplay display(*this);
        NoDriver processor;
        try {
            keep::runKeeper().stop(measure::measurementState, processor, display);
        } catch (const measure::RegisterWriteFailed&) {
        }
        if (runProcessor_) {
            runProcessor_->release();
            runProcessor_.reset();
        }
    }
    Timer1->setEnabled(false);
    BitBtn1->setEnabled(false);
}

}  // namespace ui
