#include "ui/processors_window.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <stdexcept>

#include "measure/engine.h"
#include "platform/affinity.h"
#include "platform/topology.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/processors_placement.h"
#include "ui/window_font.h"

namespace ui {
namespace {

ProcessorSource& processorSource() {
    static ProcessorSource source;
    return source;
}

SensorSource& sensorSource() {
    static SensorSource source;
    return source;
}

}  // namespace

void setProcessorSource(ProcessorSource source) {
    processorSource() = std::move(source);
}

void setSensorSource(SensorSource source) {
    sensorSource() = std::move(source);
}

ProcessorsWindow::ProcessorsWindow(QWidget* mainWindow) : QWidget(mainWindow, Qt::Window) {
    setObjectName(QStringLiteral("Processors"));
    setWindowTitle(QString::fromLatin1(ProcessorsCaption));
    applyWindowLook(*this);
    // Closing the main window ends the program, this window open or not.
    setAttribute(Qt::WA_QuitOnClose, false);

    Caption = new QLabel(this);
    Caption->setObjectName(QStringLiteral("ProcessorsCaption"));
    Caption->setTextFormat(Qt::PlainText);
    Number = new QLabel(this);
    Number->setObjectName(QStringLiteral("ProcessorsNumber"));
    Number->setTextFormat(Qt::PlainText);
    QFont bold = Number->font();
    bold.setBold(true);
    Number->setFont(bold);
    const QFontMetrics fm(bold);
    Number->setFixedSize(fm.horizontalAdvance(QStringLiteral("88888")), fm.height());
    Note = new QLabel(this);
    Note->setObjectName(QStringLiteral("ProcessorsNote"));
    Note->setWordWrap(true);
    Note->setTextFormat(Qt::PlainText);
    // Two lines whatever it says, so that the rows below do not move when a run begins or ends.
    Note->setMinimumHeight(2 * Note->fontMetrics().lineSpacing());
    Grid = new ProcessorGrid;
    Scroll = new QScrollArea(this);
    Scroll->setWidget(Grid);
    Scroll->setWidgetResizable(false);
    Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Scroll->setFrameShape(QFrame::NoFrame);
    auto* line = new QHBoxLayout;
    line->setSpacing(fm.horizontalAdvance(QLatin1Char(' ')));
    line->addWidget(Caption);
    line->addWidget(Number);
    line->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addLayout(line);
    layout->addWidget(Note);
    layout->addWidget(Scroll, 1);
    connect(Grid, &ProcessorGrid::processorChosen, this, &ProcessorsWindow::processorChosen);

    timer_.setInterval(IdleSamplingMilliseconds);
    connect(&timer_, &Timer::timeout, this, [this] { guarded([this] { sampleNow(); }); });
}

ProcessorsWindow::~ProcessorsWindow() = default;

void ProcessorsWindow::followRun(const RunState& run) {
    const bool newRun = run.running != run_.running || run.position != run_.position ||
                        run.userMode != run_.userMode || run.osMode != run_.osMode ||
                        run.processor != run_.processor;
    run_ = run;
    Grid->setChoice(run_.running, run_.chosen);
    if (!sampling()) {
        return;
    }
    if (newRun) {
        begin();  // a new sampler for the new interval, and for the run's processor
    } else {
        // Only the choice changed: the hollow mark moves now, the sampling goes on.
        Grid->markWouldMeasure(wouldMeasure());
        describe(wouldMeasure());
    }
}

void ProcessorsWindow::engineTick(const TickReadings& readings) {
    if (!sampling() || !run_.running) {
        return;
    }
    if (readings) {
        sampler_->takeEngineReadings(*readings);
    }
    sampleNow();
}

void ProcessorsWindow::begin() {
    measure::SamplerOptions options;
    const bool userMode = run_.running ? run_.userMode : true;
    const bool osMode = run_.running ? run_.osMode : true;
    if (run_.running) {
        options.measuredProcessor = run_.processor;
        options.position = run_.position;
        options.engineReadings = true;
        if (run_.engine != nullptr) {
            options.fillRate = run_.engine->fillRate;
            options.memoryBandwidth = run_.engine->memoryBandwidth;
            options.engineState = run_.engine;
        }
    }
    sampler_.reset();  // its counting groups close before new ones open
    if (!processorSource()) {
        throw std::logic_error("The Processors window has no source of readings");
    }
    sampler_ = measure::makeProcessorSampler(processorSource()(userMode, osMode), options,
                                             sensorSource() ? sensorSource()() : nullptr);
    Grid->setShape(platform::processorTopology());
    Grid->restartStrips();
    // During a run the main window's ticks drive it, the next one its first sampling (the measured row goes
    // on from the engine's record); otherwise its own timer, started after a first sampling now, the
    // reference, so that the first interval is a whole period as the frequency's formula assumes.
    timer_.setEnabled(false);
    if (run_.running) {
        describe(wouldMeasure());
    } else {
        sampleNow();
        timer_.setEnabled(true);
    }
}

void ProcessorsWindow::end() {
    timer_.setEnabled(false);
    sampler_.reset();
}

int ProcessorsWindow::wouldMeasure() const {
    if (run_.running) {
        return run_.chosen != run_.processor ? run_.chosen : -1;
    }
    return run_.chosen >= 0 ? run_.chosen : platform::threadPlacement().currentProcessor();
}

void ProcessorsWindow::sampleNow() {
    if (!sampler_) {
        return;
    }
    const measure::ProcessorSampling& sampling = sampler_->sample();
    ++samplings_;
    const int interval =
        run_.running ? run_.position * measure::MillisecondsPerPosition : IdleSamplingMilliseconds;
    const int would = wouldMeasure();
    const int rowsBefore = Grid->rows();
    Grid->showSampling(sampling, interval, would);
    describe(would);
    if (Grid->rows() != rowsBefore) {
        fit();
    }
}

void ProcessorsWindow::fit() {
    // Room for the vertical scroll bar is kept, so the blocks do not change when it comes and goes; a grid
    // narrower than its least width scrolls sideways, and that bar takes its height.
    const int bar = Scroll->verticalScrollBar()->sizeHint().width();
    QSize room(Scroll->width() - bar, Scroll->height());
    if (room.width() < Grid->metrics().blockWidth() + 2 * Grid->metrics().margin) {
        room.rheight() -= Scroll->horizontalScrollBar()->sizeHint().height();
    }
    Grid->fitRoom(room);
}

void ProcessorsWindow::place() {
    QScreen* screen = this->screen();
    const QWidget* main = parentWidget();
    if (main != nullptr && main->screen() != nullptr) {
        screen = main->screen();
    }
    QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Under Wayland the screen's available area is the whole screen: the compositor tells no client of its
    // panels. A window as tall as the screen would reach under them, so it leaves them room.
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (wayland) {
        available.setHeight(available.height() * 9 / 10);
    }
    const GridMetrics& m = Grid->metrics();
    const int bar = Scroll->verticalScrollBar()->sizeHint().width();
    const int margins = 2 * 6;
    const QSize grid =
        wantedGridSize(Grid->rows(), Grid->lines(), m, available.width() * 9 / 10 - margins - bar);
    const int captionHeight = std::max(Caption->sizeHint().height(), Number->height());
    // What the window needs around the grid at a width: the caption, the note as it wraps there, and a
    // scroll bar below the grid when the grid is wider.
    const auto chromeAt = [&](int width) {
        const int sideways =
            width < grid.width() + margins + bar ? Scroll->horizontalScrollBar()->sizeHint().height() : 0;
        return margins + captionHeight + 4 + Note->heightForWidth(width - margins) + 4 + sideways;
    };
    const int width = grid.width() + margins + bar;
    QSize wanted(width, chromeAt(width) + grid.height());
    // Four rows' numbers and bars, or all there is when that is less; the rest scrolls.
    const int leastWidth =
        std::min(wanted.width(), m.numberWidth + m.gap + m.barWidth + 2 * m.margin + margins + bar);
    const QSize least(leastWidth, std::min(wanted.height(), chromeAt(leastWidth) + 2 * m.margin +
                                                                m.headerHeight + 4 * m.rowHeight));

    // The main window as large as its panels unfold, and its frame, which this window's is taken to match.
    QRect keep = main != nullptr ? main->frameGeometry() : QRect(available.topLeft(), QSize(0, 0));
    QSize frame = main != nullptr ? main->frameGeometry().size() - main->size() : QSize(0, 0);
    if (const auto* form = qobject_cast<const TForm1*>(main)) {
        keep.setWidth(keep.width() + std::max(0, WideOuterWidth - form->outerWidth()));
        keep.setHeight(keep.height() + std::max(0, TallOuterHeight - form->outerHeight()));
    }
    // Under Wayland no window learns where it is, and the compositor places it: the size is chosen as if the
    // main window stood in the screen's corner.
    if (wayland) {
        keep.moveTopLeft(available.topLeft());
    }
    Placement placement = placeProcessors(available, keep, wanted + frame, least + frame);
    // Narrower than it wanted, the note wraps to more lines and a scroll bar comes below the grid: the
    // height they take is asked for again, in the same room.
    if (placement.frame.width() < wanted.width() + frame.width()) {
        wanted = QSize(placement.frame.width() - frame.width(),
                       chromeAt(placement.frame.width() - frame.width()) + grid.height());
        placement = placeProcessors(available, keep, wanted + frame, least + frame);
    }
    layout()->activate();
    resize(placement.frame.size() - frame);
    // The window's least size (its caption's line) may be more than the room's: it stays on the screen.
    QRect placed(placement.frame.topLeft(), size() + frame);
    placed.moveLeft(
        std::max(available.left(), std::min(placed.left(), available.right() + 1 - placed.width())));
    placed.moveTop(
        std::max(available.top(), std::min(placed.top(), available.bottom() + 1 - placed.height())));
    move(placed.topLeft());
    fit();
}

void ProcessorsWindow::describe(int wouldMeasure) {
    const int shown = run_.running ? run_.processor : wouldMeasure;
    Caption->setText(run_.running ? QStringLiteral("The run measures processor")
                                  : QStringLiteral("Start measures processor"));
    Number->setText(shown >= 0 ? QString::number(shown) : QStringLiteral("?"));
    QString text;
    if (run_.running) {
        text = QStringLiteral("Filled mark: the thread is kept there until Stop. ");
        text += run_.chosen >= 0 && run_.chosen != run_.processor
                    ? QStringLiteral("The next Start measures processor %1 (hollow mark).").arg(run_.chosen)
                    : QStringLiteral("Double-click a row to choose the next Start's.");
    } else if (run_.chosen >= 0) {
        text = QStringLiteral("Hollow mark: the processor chosen. Its row's menu takes the choice back.");
    } else {
        text = QStringLiteral(
            "Hollow mark: where the window runs now (or taskset -c put it). Double-click a "
            "row or use its menu to choose another.");
    }
    const std::string limitation = sampler_ ? sampler_->limitation() : std::string();
    if (!limitation.empty()) {
        text += QLatin1Char('\n') + QString::fromStdString(limitation);
    }
    if (text != noteText_) {
        noteText_ = text;
        Note->setText(text);
    }
}

void ProcessorsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    // Under Wayland a parent does not choose where this window opens (the compositor does); it would only
    // keep it above the main window, so that where the compositor opened it over Start a click on the main
    // window could not bring Start back.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && windowHandle() != nullptr) {
        windowHandle()->setTransientParent(nullptr);
    }
    if (!sampling()) {
        guarded([this] { begin(); });
    }
    // Each opening: the main window may have moved or unfolded since.
    place();
}

void ProcessorsWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        end();  // closed: nothing samples, and the counting groups close
    }
}

void ProcessorsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

}  // namespace ui
