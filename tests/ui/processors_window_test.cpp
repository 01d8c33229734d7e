// The Processors window: its rows laid out for one, two and 256 processors, the processor marked, the
// measured row's figures against the main window's on the same ticks, a processor going offline, and its
// ways in (F2, the charts' menu) and out (closing it stops its sampling).
#include <gtest/gtest.h>

#include <cstring>

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <memory>

#include "measure/measurement_state.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_driver.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/qt/widget_events.h"
#include "tests/support/sim_driver_folder.h"
#include "ui/main_window.h"
#include "ui/processor_grid.h"
#include "ui/processors_window.h"

namespace {

constexpr std::uint64_t UnitNanoseconds = 78'125'000;

// The main window over a simulated machine of `count` processors, each 75 % busy (processor 1 fully),
// with the window's thread on processor `thread`.
class ProcessorsTest : public ::testing::Test {
  protected:
    void machine(int count, int thread) {
        sim::resetCounters();
        sim::setProcessorCount(count);
        sim::useManualClock(1'000'000'000);
        for (int cpu = 0; cpu < count; ++cpu) {
            sim::setWorkload(cpu, sim::steadyWorkload({cpu == 1 ? 0.75 : 0.5, 0.25, 1.0, 1.5}));
        }
        ASSERT_TRUE(sim::moveThread(thread));
        measure::measurementState = measure::MeasurementState{};
        form = std::make_unique<ui::TForm1>();
        form->show();
    }
    void TearDown() override {
        form.reset();
        sim::resetCounters();
    }
    ui::ProcessorsWindow& open() {
        form->openProcessors();
        ui::ProcessorsWindow* window = form->processorsWindow();
        EXPECT_NE(window, nullptr);
        return *window;
    }
    void tick() {
        sim::advanceClock(UnitNanoseconds * static_cast<std::uint64_t>(form->TrackBar1->value()));
        form->Timer1Timer();
    }

    support::MessageBoxRecorder boxes;
    support::SimDriverFolder driver;
    std::unique_ptr<ui::TForm1> form;
};

TEST_F(ProcessorsTest, RowsForOneTwoAnd256ProcessorsStayApartInsideTheGridWithTheRightOneMarked) {
    for (const int count : {1, 2, 256}) {
        SCOPED_TRACE(count);
        machine(count, count - 1);
        ui::ProcessorsWindow& window = open();
        ASSERT_TRUE(window.isVisible());
        const ui::ProcessorGrid& grid = *window.Grid;
        ASSERT_EQ(grid.rows(), count);
        const ui::GridMetrics& m = grid.metrics();
        const QRect inside = QRect(QPoint(0, 0), grid.size());
        std::vector<QRect> rows;
        for (int i = 0; i < count; ++i) {
            const QRect row = grid.gridLayout().row(i, m);
            ASSERT_TRUE(inside.contains(row)) << i;
            const ui::RowCells cells = ui::rowCells(row, m);
            for (const QRect& cell :
                 {cells.number, cells.bar, cells.usage, cells.ipc, cells.clock, cells.tsc, cells.strip}) {
                EXPECT_TRUE(row.contains(cell)) << i;
            }
            EXPECT_EQ(grid.strip(i)->geometry(), cells.strip) << i;
            EXPECT_EQ(grid.shown(i).processor, i);
            // Idle: the processor Start would measure has the hollow mark, and none the filled one.
            EXPECT_EQ(grid.shown(i).wouldMeasure, i == count - 1) << i;
            EXPECT_FALSE(grid.shown(i).measured);
            rows.push_back(row);
        }
        for (std::size_t a = 0; a < rows.size(); ++a) {
            for (std::size_t b = a + 1; b < rows.size(); ++b) {
                ASSERT_FALSE(rows[a].intersects(rows[b])) << a << " and " << b;
            }
        }
        // The window fits the screen; a few rows need no scrolling, 256 do.
        const QRect screen = window.screen()->availableGeometry();
        EXPECT_LE(window.width(), screen.width());
        EXPECT_LE(window.height(), screen.height());
        EXPECT_GE(window.Scroll->viewport()->width(), grid.width());
        EXPECT_EQ(window.Scroll->verticalScrollBar()->maximum() > 0, count == 256);
        EXPECT_NE(
            window.Caption->text().indexOf(QStringLiteral("Start measures processor %1").arg(count - 1)), -1)
            << window.Caption->text().toStdString();
        form.reset();
    }
}

TEST_F(ProcessorsTest, DuringARunTheMeasuredRowIsMarkedAndShowsTheMainWindowsFiguresTickByTick) {
    machine(3, 1);
    ui::ProcessorsWindow& window = open();
    const ui::ProcessorGrid& grid = *window.Grid;
    form->BitBtn1->click();
    EXPECT_NE(window.Caption->text().indexOf(QStringLiteral("The run measures processor 1")), -1);
    for (int t = 0; t < 4; ++t) {
        tick();
        SCOPED_TRACE(t);
        EXPECT_TRUE(grid.shown(1).measured);
        EXPECT_FALSE(grid.shown(0).measured || grid.shown(2).measured);
        if (t == 0) {
            continue;  // the main window's first tick shows no interval's figures yet
        }
        // The row's details are the main window's read-outs: the same single-precision figures to the bit
        // (written without the digits single precision does not have), the frequency text for text.
        const QString detail = grid.detail(1);
        const auto shown = [&detail](const char* caption) {
            const qsizetype at = detail.indexOf(QString::fromLatin1(caption));
            const qsizetype from = at + static_cast<qsizetype>(std::strlen(caption));
            return at < 0 ? QString() : detail.mid(from, detail.indexOf(QLatin1Char('\n'), from) - from);
        };
        for (const auto& [caption, edit] : {std::pair{"CPU usage, %: ", form->LabeledEdit1},
                                            std::pair{"Code repeatability: ", form->LabeledEdit2},
                                            std::pair{"CPU rate, %(instructions): ", form->LabeledEdit3},
                                            std::pair{"Turbo: ", form->LabeledEdit4}}) {
            EXPECT_EQ(shown(caption).toFloat(), edit->text().toFloat())
                << detail.toStdString() << " / " << edit->text().toStdString();
            // At most nine significant digits, the most a float needs to read back.
            QString digits = shown(caption).section(QLatin1Char('e'), 0, 0).remove(QLatin1Char('.'));
            digits.remove(QLatin1Char('-'));
            while (digits.startsWith(QLatin1Char('0'))) {
                digits.remove(0, 1);
            }
            EXPECT_LE(digits.size(), 9) << shown(caption).toStdString();
        }
        EXPECT_EQ(shown("CPU frequency Mhz (time-stamp counter): "), form->LabeledEdit5->text());
        EXPECT_EQ(grid.shown(0).usage, QStringLiteral("75.0"));
        EXPECT_EQ(grid.shown(0).ipc, QStringLiteral("1.50"));
        EXPECT_EQ(grid.shown(0).bar, 75);
        // The clock of a processor three quarters busy at turbo 1 on the 2.9 GHz machine, beside the
        // time-stamp rate, which is the same busy or idle.
        for (const int row : {0, 2}) {
            EXPECT_EQ(grid.shown(row).clock.toStdString(), "2175") << row;
            EXPECT_EQ(grid.shown(row).tsc.toStdString(), "2900") << row;
        }
        // The fully busy measured processor's clock is the full rate; not at the run's second tick, whose
        // counts run from Start over two intervals, as the engine's own (its Turbo then reads 2).
        if (t > 1) {
            EXPECT_EQ(grid.shown(1).clock.toStdString(), "2900");
        }
        EXPECT_NE(grid.detail(0).indexOf(QStringLiteral("\nAverage clock, MHz: 2175")), -1)
            << grid.detail(0).toStdString();
    }
    // A processor taken offline says so; the others go on.
    ASSERT_TRUE(sim::setProcessorOnline(2, false));
    tick();
    EXPECT_FALSE(grid.shown(2).online);
    EXPECT_EQ(grid.shown(2).bar, 0);
    EXPECT_EQ(grid.shown(0).usage, QStringLiteral("75.0"));
    EXPECT_TRUE(grid.shown(1).measured);
    ASSERT_TRUE(sim::setProcessorOnline(2, true));
    tick();
    tick();
    EXPECT_TRUE(grid.shown(2).online);
    EXPECT_EQ(grid.shown(2).usage, QStringLiteral("75.0"));

    form->BitBtn2->click();
    EXPECT_FALSE(grid.shown(1).measured);
    EXPECT_TRUE(grid.shown(1).wouldMeasure);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(ProcessorsTest, ClosingStopsItsSamplingAndTheMainWindowsTicksGoOnWithoutIt) {
    machine(2, 0);
    ui::ProcessorsWindow& window = open();
    form->BitBtn1->click();
    tick();
    tick();
    EXPECT_TRUE(window.sampling());
    const std::uint64_t before = window.samplings();
    EXPECT_GE(before, 3u);  // its first on opening, then one a tick
    window.close();
    EXPECT_FALSE(window.sampling());
    tick();
    tick();
    EXPECT_EQ(window.samplings(), before);
    EXPECT_NE(form->LabeledEdit1->text(), QString());
    // Opened again, it samples again, on the run's ticks, and the measured row has the main window's
    // figures from the first.
    form->openProcessors();
    EXPECT_TRUE(window.sampling());
    tick();
    EXPECT_EQ(window.samplings(), before + 1);
    // The same figure as the read-out, to the bit.
    const QString detail = window.Grid->detail(0);
    const qsizetype at = detail.indexOf(QStringLiteral("CPU usage, %: "));
    ASSERT_NE(at, -1) << detail.toStdString();
    const QString usage = detail.mid(at + 14, detail.indexOf(QLatin1Char('\n'), at) - at - 14);
    EXPECT_EQ(usage.toFloat(), form->LabeledEdit1->text().toFloat()) << detail.toStdString();
}

TEST_F(ProcessorsTest, F2AndTheChartsOneMenuEntryOpenIt) {
    machine(2, 0);
    QApplication::setActiveWindow(form.get());
    form->activateWindow();
    form->BitBtn1->setFocus();
    support::pressKey(*form, Qt::Key_F2);
    ASSERT_NE(form->processorsWindow(), nullptr);
    EXPECT_TRUE(form->processorsWindow()->isVisible());
    form->processorsWindow()->close();

    // The charts' context menu has one entry; choosing it opens the window again.
    for (ui::TPerformanceGraph* chart :
         {form->PerformanceGraph1, form->PerformanceGraph2, form->PerformanceGraph3}) {
        EXPECT_EQ(chart->contextMenuPolicy(), Qt::CustomContextMenu);
    }
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Processors"));
        menu->actions()[0]->trigger();
        menu->close();
    });
    emit form->PerformanceGraph2->customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(form->processorsWindow()->isVisible());
}

}  // namespace
