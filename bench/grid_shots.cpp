// Pictures of the Processors window's rows on scripted samplings, for comparing their look before and after
// a change to the grid's painting: nine processors in two packages of two cores of two threads and one
// offline, with figures that wander from a fixed seed, the measured row and the hollow mark moving, a row
// whose counters were shared. Every few samplings the grid is saved as the screen shows it (shot-N.png)
// and as a full repaint draws it (full-N.png); bench/compare_shots.sh compares two such folders.
//   kvt_grid_shots FOLDER [SAMPLINGS] [EVERY]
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

#include "measure/figure_text.h"
#include "measure/processor_figures.h"
#include "ui/processor_grid.h"

namespace {

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

std::vector<platform::ProcessorPlace> shape() {
    std::vector<platform::ProcessorPlace> places;
    for (int package = 0; package < 2; ++package) {
        for (int core = 0; core < 2; ++core) {
            for (int thread = 0; thread < 2; ++thread) {
                places.push_back({package * 4 + core * 2 + thread, package, core, thread});
            }
        }
    }
    return places;
}

class Script {
  public:
    measure::ProcessorSampling next(int sampling) {
        measure::ProcessorSampling s;
        s.sequence = static_cast<std::uint64_t>(sampling);
        s.seconds = 1.0;
        for (int p = 0; p < 9; ++p) {
            measure::ProcessorFigures f;
            f.processor = p;
            f.online = p != 8;
            f.measured = sampling > 10 && p == 2;
            const std::uint64_t r = random();
            if (f.online && sampling > 1) {
                f.tscDelta = 2'900'000'000;
                f.usage = static_cast<float>(r % 1001) / 10.0F;
                f.ipc = static_cast<double>((r >> 10) % 300) / 100.0;
                f.averageClock = 800.0 + static_cast<double>((r >> 20) % 3000);
                f.frequency = 2900.0 + static_cast<double>((r >> 32) % 3) / 10.0;
            }
            if (p == 6 && sampling % 7 == 3) {
                f.tscDelta = 0;
                f.problem = "The counters were shared with another program";
            }
            s.processors.push_back(f);
        }
        return s;
    }

  private:
    std::uint64_t random() {
        seed_ = seed_ * 6364136223846793005u + 1442695040888963407u;
        return seed_ >> 17;
    }
    std::uint64_t seed_ = 12345;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [SAMPLINGS] [EVERY]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int samplings = argc > 2 ? std::atoi(argv[2]) : 40;
    const int every = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
    QDir().mkpath(folder);
    measure::setDecimalSeparator(".");

    ui::ProcessorGrid grid;
    grid.setShape(shape());
    grid.fitRoom(QSize(760, 300));
    grid.show();
    settle();
    Script script;
    for (int i = 1; i <= samplings; ++i) {
        const measure::ProcessorSampling sampling = script.next(i);
        grid.showSampling(sampling, 1000, (i / 5) % 9);
        QCoreApplication::processEvents();
        if (i % every == 0) {
            settle();
            const QString n = QString::number(i).rightJustified(4, QLatin1Char('0'));
            grid.screen()
                ->grabWindow(grid.winId())
                .toImage()
                .save(folder + QStringLiteral("/shot-%1.png").arg(n));
            grid.grab().toImage().save(folder + QStringLiteral("/full-%1.png").arg(n));
        }
    }
    return 0;
}
