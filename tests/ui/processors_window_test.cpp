// The Processors window: its rows laid out for one, two and 256 processors, the processor marked, the
// measured row's figures against the main window's on the same ticks, a processor going offline, and its
// ways in (F2, the charts' menu) and out (closing it stops its sampling).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <memory>

#include "platform/affinity.h"
#include "platform/topology.h"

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

// What the row of a processor shows, wherever the machine's shape puts it.
const ui::ProcessorGrid::Shown& shownOf(const ui::ProcessorGrid& grid, int processor) {
    return grid.shown(grid.rowOf(processor));
}

// The caption's line as it reads: its words and the processor's number.
QString caption(const ui::ProcessorsWindow& window) {
    return window.Caption->text() + QLatin1Char(' ') + window.Number->text();
}

// The main window over a simulated machine of `count` processors, each 75 % busy (processor 1 fully),
// with the window's thread on processor `thread`.
class ProcessorsTest : public ::testing::Test {
  protected:
    void machine(int count, int thread, const sim::MachineShape& shape = {}) {
        sim::resetCounters();
        sim::setProcessorCount(count);
        if (!shape.isDefault()) {
            sim::setMachineShape(shape);
        }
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
        // The rows in the machine's order: package, core, thread.
        const std::vector<platform::ProcessorPlace> shape = platform::processorTopology();
        ASSERT_EQ(shape.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const QRect row = grid.rowRect(i);
            ASSERT_TRUE(inside.contains(row)) << i;
            const ui::RowCells cells = ui::rowCells(row, m);
            for (const QRect& cell :
                 {cells.number, cells.bar, cells.usage, cells.ipc, cells.clock, cells.tsc, cells.strip}) {
                EXPECT_TRUE(row.contains(cell)) << i;
            }
            EXPECT_EQ(window.Grid->stripPicture(i).size(), cells.strip.size()) << i;
            EXPECT_EQ(grid.shown(i).processor, shape[static_cast<std::size_t>(i)].processor);
            // Idle: the processor Start would measure has the hollow mark, and none the filled one.
            EXPECT_EQ(grid.shown(i).wouldMeasure, grid.shown(i).processor == count - 1) << i;
            EXPECT_FALSE(grid.shown(i).measured);
            rows.push_back(row);
        }
        for (std::size_t a = 0; a < rows.size(); ++a) {
            for (std::size_t b = a + 1; b < rows.size(); ++b) {
                ASSERT_FALSE(rows[a].intersects(rows[b])) << a << " and " << b;
            }
        }
        // The window fits the screen, and a row is never cut: a grid wider than the window scrolls sideways.
        // A screen with room beside the main window (the full-HD run of this test) shows a few rows whole and
        // keeps the main window as large as its panels unfold uncovered; the default 800 x 600 has no room
        // there, and the window takes its least size in the far corner.
        const QRect screen = window.screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(window.frameGeometry()));
        EXPECT_GE(grid.width(), m.blockWidth() + 2 * m.margin);
        EXPECT_EQ(window.Scroll->horizontalScrollBar()->maximum() > 0,
                  window.Scroll->viewport()->width() < grid.width());
        if (count == 256) {
            EXPECT_GT(window.Scroll->verticalScrollBar()->maximum(), 0);
        }
        if (screen.width() >= 1920) {
            EXPECT_EQ(window.Scroll->verticalScrollBar()->maximum() > 0, count == 256);
            EXPECT_GE(window.Scroll->viewport()->width(), grid.width());
            const QRect unfolded(form->frameGeometry().topLeft(),
                                 QSize(ui::WideOuterWidth, ui::TallOuterHeight));
            EXPECT_FALSE(window.frameGeometry().intersects(unfolded));
        }
        EXPECT_EQ(caption(window), QStringLiteral("Start measures processor %1").arg(count - 1));
        form.reset();
    }
}

TEST_F(ProcessorsTest, DuringARunTheMeasuredRowIsMarkedAndShowsTheMainWindowsFiguresTickByTick) {
    machine(3, 1);
    ui::ProcessorsWindow& window = open();
    const ui::ProcessorGrid& grid = *window.Grid;
    form->BitBtn1->click();
    EXPECT_EQ(caption(window), QStringLiteral("The run measures processor 1"));
    for (int t = 0; t < 4; ++t) {
        tick();
        SCOPED_TRACE(t);
        EXPECT_TRUE(shownOf(grid, 1).measured);
        EXPECT_FALSE(shownOf(grid, 0).measured || shownOf(grid, 2).measured);
        if (t == 0) {
            continue;  // the main window's first tick shows no interval's figures yet
        }
        // The row's details are the main window's read-outs: the same single-precision figures to the bit
        // (written without the digits single precision does not have), the frequency text for text.
        const QString detail = grid.detail(grid.rowOf(1));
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
        EXPECT_EQ(shownOf(grid, 0).usage, QStringLiteral("75.0"));
        EXPECT_EQ(shownOf(grid, 0).ipc, QStringLiteral("1.50"));
        EXPECT_EQ(shownOf(grid, 0).bar, 75);
        // The clock of a processor three quarters busy at turbo 1 on the 2.9 GHz machine, beside the
        // time-stamp rate, which is the same busy or idle.
        for (const int row : {0, 2}) {
            EXPECT_EQ(shownOf(grid, row).clock.toStdString(), "2175") << row;
            EXPECT_EQ(shownOf(grid, row).tsc.toStdString(), "2900") << row;
        }
        // The fully busy measured processor's clock is the full rate; not at the run's second tick, whose
        // counts run from Start over two intervals, as the engine's own (its Turbo then reads 2).
        if (t > 1) {
            EXPECT_EQ(shownOf(grid, 1).clock.toStdString(), "2900");
        }
        EXPECT_NE(grid.detail(grid.rowOf(0)).indexOf(QStringLiteral("\nAverage clock, MHz: 2175")), -1)
            << grid.detail(grid.rowOf(0)).toStdString();
    }
    // A processor taken offline says so; the others go on.
    ASSERT_TRUE(sim::setProcessorOnline(2, false));
    tick();
    EXPECT_FALSE(shownOf(grid, 2).online);
    EXPECT_EQ(shownOf(grid, 2).bar, 0);
    EXPECT_EQ(shownOf(grid, 0).usage, QStringLiteral("75.0"));
    EXPECT_TRUE(shownOf(grid, 1).measured);
    ASSERT_TRUE(sim::setProcessorOnline(2, true));
    tick();
    tick();
    EXPECT_TRUE(shownOf(grid, 2).online);
    EXPECT_EQ(shownOf(grid, 2).usage, QStringLiteral("75.0"));

    form->BitBtn2->click();
    EXPECT_FALSE(shownOf(grid, 1).measured);
    EXPECT_TRUE(shownOf(grid, 1).wouldMeasure);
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
    const QString detail = window.Grid->detail(window.Grid->rowOf(0));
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

// Widened, the rows stretch: the bars and the strips grow, a strip shows more of the past at a column a half
// second (its header says how much), and taller rows take the height while every row fits; narrowed below a
// block, the window scrolls sideways rather than cut the row.
TEST_F(ProcessorsTest, TheRowsStretchWithTheWindowAndANarrowWindowScrollsSideways) {
    machine(2, 0);
    ui::ProcessorsWindow& window = open();
    ui::ProcessorGrid& grid = *window.Grid;
    const ui::GridMetrics& m = grid.metrics();
    const auto cellsOf = [&](int row) { return ui::rowCells(grid.rowRect(row), m); };
    struct Case {
        QSize size;
        bool sideways;  // scrolls sideways
    };
    int lastStrip = 0;
    for (const Case& c : {Case{{700, 300}, false}, Case{{1200, 300}, false}, Case{{1800, 700}, false},
                          Case{{200, 300}, true}}) {
        SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
        window.resize(c.size);
        QApplication::processEvents();
        const ui::RowCells cells = cellsOf(0);
        const QRect viewport = window.Scroll->viewport()->rect();
        EXPECT_EQ(window.Scroll->horizontalScrollBar()->maximum() > 0, c.sideways);
        if (c.sideways) {
            EXPECT_EQ(cells.strip.width(), m.stripWidth);  // the least row, whole, and the bar to reach it
            EXPECT_EQ(grid.width(), m.blockWidth() + 2 * m.margin);
            continue;
        }
        // The rows reach across the viewport but for its margin and the room kept for a vertical scroll bar.
        const int right = grid.rowRect(1).right() + m.margin;
        EXPECT_GE(right,
                  viewport.width() - window.Scroll->verticalScrollBar()->sizeHint().width() - 2 * m.margin);
        EXPECT_LE(right, viewport.width());
        EXPECT_GT(cells.strip.width(), lastStrip);
        lastStrip = cells.strip.width();
        EXPECT_GE(cells.bar.width(), m.barWidth);
        EXPECT_EQ(grid.stripPicture(0).width(), cells.strip.width());
        EXPECT_EQ(grid.stripCaption(), cells.strip.width() / 2 < 180
                                           ? QStringLiteral("Last %1 s").arg(cells.strip.width() / 2)
                                           : QStringLiteral("Last %1 min").arg(cells.strip.width() / 120));
        // Both rows shown without scrolling, as tall as the height allows up to three times the least.
        EXPECT_EQ(window.Scroll->verticalScrollBar()->maximum(), 0);
        EXPECT_GE(grid.gridLayout().rowHeight, m.rowHeight);
        EXPECT_LE(grid.gridLayout().rowHeight, 3 * m.rowHeight);
    }
    EXPECT_EQ(grid.gridLayout().rowHeight, 3 * m.rowHeight);  // the tallest window's, from the last wide case
}

// The strips go on across Start and Stop without an empty column: the first reading of a new sampler covers
// no time, so it adds no column.
TEST_F(ProcessorsTest, TheStripsHaveNoEmptyColumnAtStartOrStop) {
    machine(2, 0);
    ui::ProcessorsWindow& window = open();
    const ui::ProcessorGrid& grid = *window.Grid;
    EXPECT_EQ(grid.strip(0).kept(), 0);  // the opening's reading: no column yet
    form->BitBtn1->click();
    for (int t = 0; t < 8; ++t) {
        tick();
    }
    form->BitBtn2->click();
    form->BitBtn1->click();
    for (int t = 0; t < 4; ++t) {
        tick();
    }
    for (const int row : {0, 1}) {
        SCOPED_TRACE(row);
        const ui::UsageStrip& strip = grid.strip(row);
        ASSERT_GE(strip.kept(), 10);
        for (int i = 0; i < strip.kept(); ++i) {
            EXPECT_NE(strip.column(i), ui::UsageStrip::Empty) << i;
        }
    }
}

// A row's menu or a double click on it chooses the processor the next Start measures, as taskset -c would:
// the hollow mark and the caption move there at once, Start keeps the thread there, and during a run the
// choice waits for the next Start. Unchecking the entry gives the choice back to where the thread runs.
TEST_F(ProcessorsTest, ARowsMenuOrDoubleClickChoosesTheProcessorTheNextStartMeasures) {
    machine(4, 0);
    ui::ProcessorsWindow& window = open();
    ui::ProcessorGrid& grid = *window.Grid;
    const auto centre = [&](int processor) { return grid.rowRect(grid.rowOf(processor)).center(); };
    const auto marked = [&] {
        std::vector<int> hollow;
        for (int i = 0; i < grid.rows(); ++i) {
            if (grid.shown(i).wouldMeasure) {
                hollow.push_back(grid.shown(i).processor);
            }
        }
        std::sort(hollow.begin(), hollow.end());
        return hollow;
    };
    // The row's menu: its one entry, checked once chosen.
    const auto chooseInMenu = [&](int processor, const QString& entry, bool checkedBefore) {
        QTimer::singleShot(0, [=] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            ASSERT_EQ(menu->actions().size(), 1);
            EXPECT_EQ(menu->actions()[0]->text(), entry);
            EXPECT_EQ(menu->actions()[0]->isChecked(), checkedBefore);
            menu->actions()[0]->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, centre(processor),
                                grid.mapToGlobal(centre(processor)));
        QApplication::sendEvent(&grid, &event);
    };
    EXPECT_EQ(marked(), std::vector<int>{0});

    support::doubleClick(grid, centre(2));
    EXPECT_EQ(form->chosenProcessor(), 2);
    EXPECT_EQ(marked(), std::vector<int>{2});
    EXPECT_EQ(caption(window), QStringLiteral("Start measures processor 2"));
    form->BitBtn1->click();
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{2}));
    EXPECT_EQ(caption(window), QStringLiteral("The run measures processor 2"));
    tick();
    EXPECT_TRUE(shownOf(grid, 2).measured);
    EXPECT_EQ(marked(), std::vector<int>{});

    // During the run: for the next Start; this run goes on where it is.
    chooseInMenu(3, QStringLiteral("Measure processor 3 from the next Start"), false);
    EXPECT_EQ(marked(), std::vector<int>{3});
    EXPECT_NE(window.Note->text().indexOf(QStringLiteral("The next Start measures processor 3")), -1)
        << window.Note->text().toStdString();
    tick();
    EXPECT_TRUE(shownOf(grid, 2).measured);
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{2}));
    form->BitBtn2->click();
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{0, 1, 2, 3}));
    form->BitBtn1->click();
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{3}));
    form->BitBtn2->click();

    // Taken back: Start measures where the thread runs again.
    chooseInMenu(3, QStringLiteral("Measure processor 3 at Start"), true);
    EXPECT_EQ(form->chosenProcessor(), -1);
    ASSERT_TRUE(sim::moveThread(1));
    form->BitBtn1->click();
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{1}));
    form->BitBtn2->click();
    EXPECT_TRUE(boxes.boxes().empty());
}

// The processor Start would measure changes whenever the idle thread moves: only its number and the two
// rows' marks are drawn again, and nothing in the window is laid out anew.
TEST_F(ProcessorsTest, AMovingThreadChangesTheNumberAndTheMarksWithoutLayingOutTheWindow) {
    machine(4, 0);
    ui::ProcessorsWindow& window = open();
    QApplication::processEvents();
    struct LayoutRequests : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
                     event->type() == QEvent::Move;
            return false;
        }
    } requests;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        widget->installEventFilter(&requests);
    }
    window.installEventFilter(&requests);
    const QRect caption = window.Caption->geometry();
    const QRect number = window.Number->geometry();
    for (const int cpu : {3, 1, 2}) {
        ASSERT_TRUE(sim::moveThread(cpu));
        // The window's own idle sampling, once a second.
        const std::uint64_t before = window.samplings();
        QDeadlineTimer patience(10'000);
        while (window.samplings() == before && !patience.hasExpired()) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        ASSERT_GT(window.samplings(), before);
        QApplication::processEvents();
        EXPECT_EQ(window.Number->text(), QString::number(cpu));
        EXPECT_TRUE(shownOf(*window.Grid, cpu).wouldMeasure);
    }
    EXPECT_EQ(requests.count, 0);
    EXPECT_EQ(window.Caption->geometry(), caption);
    EXPECT_EQ(window.Number->geometry(), number);
}

// The rows follow the machine's shape: each package under its header, the two threads of a core together,
// and the row's tooltip names its place; numbered as Linux numbers an Intel machine's processors, the
// threads of core 0 of package 0 are processors 0 and 4.
TEST_F(ProcessorsTest, TheRowsStandInPackagesWithTheThreadsOfACoreTogether) {
    machine(8, 0, {2, 2, 2});
    ui::ProcessorsWindow& window = open();
    const ui::ProcessorGrid& grid = *window.Grid;
    ASSERT_EQ(grid.rows(), 8);
    std::vector<int> order;
    for (int i = 0; i < grid.rows(); ++i) {
        order.push_back(grid.shown(i).processor);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 4, 1, 5, 2, 6, 3, 7}));
    // The lines of the layout: a header, then its package's rows.
    std::vector<int> headers;
    for (int line = 0; line < grid.lines(); ++line) {
        headers.push_back(grid.headerAt(line));
    }
    EXPECT_EQ(headers, (std::vector<int>{0, -1, -1, -1, -1, 1, -1, -1, -1, -1}));
    const QRect firstOfPackage1 = grid.rowRect(grid.rowOf(2));
    const QRect header1 = grid.gridLayout().row(5, grid.metrics());
    EXPECT_EQ(header1.bottom() + 1, firstOfPackage1.top());
    EXPECT_NE(grid.detail(grid.rowOf(6)).indexOf(QStringLiteral("Processor 6\nPackage 1, core 0, thread 1")),
              -1)
        << grid.detail(grid.rowOf(6)).toStdString();

    // A run on processor 5 marks its row wherever the shape puts it, and its figures are its own.
    ASSERT_TRUE(sim::moveThread(5));
    form->BitBtn1->click();
    tick();
    tick();
    EXPECT_TRUE(shownOf(grid, 5).measured);
    EXPECT_EQ(grid.shown(3).processor, 5);
    EXPECT_EQ(shownOf(grid, 1).usage, QStringLiteral("100.0"));  // the busy one, among the 75 % ones
    EXPECT_EQ(shownOf(grid, 4).usage, QStringLiteral("75.0"));
    form->BitBtn2->click();
}

}  // namespace
