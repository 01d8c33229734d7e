// Pictures of the main window on a scripted run, for comparing the window's look before and after a change
// to its painting: a deterministic counter sequence goes through the engine into the window, and every few
// ticks the window is saved twice, as the screen shows it (shot-N.png) and as a full repaint draws it
// (full-N.png). A window that paints what it was given has the two equal.
//   kvt_window_shots FOLDER [TICKS] [EVERY]
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "measure/engine.h"
#include "measure/figure_text.h"
#include "ui/application.h"
#include "ui/form_display.h"
#include "ui/main_window.h"

namespace {

// Intervals of 2.9 GHz at 78.125 ms with cycle and instruction counts that wander in small and large
// steps, from a fixed seed.
class ScriptedProcessor final : public measure::Processor {
  public:
    std::uint64_t readTsc() override {
        {
            seed_ = seed_ * 6364136223846793005u + 1442695040888963407u;
            const std::uint64_t r = seed_ >> 33;
            const std::uint64_t interval = 226'562'500;
            usage_ = (r % 8 == 0) ? (r >> 8) % 101 : std::min<std::uint64_t>(100, usage_ + (r >> 3) % 5);
            if (r % 16 == 1) {
                usage_ = usage_ > 6 ? usage_ - 6 : 0;
            }
            cycles_ += interval * usage_ / 100;
            instructions_ += interval * usage_ / 100 * ((r >> 12) % 300) / 100;
            tsc_ += interval;
        }
        return tsc_;
    }
    std::uint64_t readPmc(std::int32_t counter) override {
        return (counter == 0 ? cycles_ : instructions_) & ((std::uint64_t{1} << 40) - 1);
    }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 1; }

  private:
    std::uint64_t seed_ = 12345;
    std::uint64_t usage_ = 30;
    std::uint64_t tsc_ = 1'000'000'000;
    std::uint64_t cycles_ = 0;
    std::uint64_t instructions_ = 0;
};

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ui::Application application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [TICKS] [EVERY]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int ticks = argc > 2 ? std::atoi(argv[2]) : 120;
    const int every = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    QDir().mkpath(folder);
    measure::setDecimalSeparator(".");

    ui::TForm1 form;
    form.show();
    form.Button1->click();  // the lower block
    form.Button2->click();  // the option panel
    settle();
    ui::FormDisplay display(form);
    ScriptedProcessor processor;
    measure::MeasurementState state;
    measure::start(state, {1, true, true}, processor, display);
    display.setTimerEnabled(false);  // the ticks come from here
    settle();
    for (int i = 1; i <= ticks; ++i) {
        measure::tick(state, 1, processor, display);
        QCoreApplication::processEvents();
        if (i % every == 0) {
            settle();
            const QString n = QString::number(i).rightJustified(4, QLatin1Char('0'));
            form.screen()
                ->grabWindow(form.winId())
                .toImage()
                .save(folder + QStringLiteral("/shot-%1.png").arg(n));
            form.grab().toImage().save(folder + QStringLiteral("/full-%1.png").arg(n));
        }
    }
    return 0;
}
