#include "ui/processors_window.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "measure/engine.h"
#include "platform/affinity.h"
#include "ui/application.h"
#include "ui/window_font.h"

namespace ui {
namespace {

ProcessorSource& processorSource() {
    static ProcessorSource source;
    return source;
}

}  // namespace

void setProcessorSource(ProcessorSource source) {
    processorSource() = std::move(source);
}

ProcessorsWindow::ProcessorsWindow(QWidget* mainWindow) : QWidget(mainWindow, Qt::Window) {
    setObjectName(QStringLiteral("Processors"));
    setWindowTitle(QString::fromLatin1(ProcessorsCaption));
    applyWindowLook(*this);
    // Closing the main window ends the program, this window open or not.
    setAttribute(Qt::WA_QuitOnClose, false);

    Caption = new QLabel(this);
    Caption->setObjectName(QStringLiteral("ProcessorsCaption"));
    Caption->setWordWrap(true);
    Caption->setTextFormat(Qt::PlainText);
    Grid = new ProcessorGrid;
    Scroll = new QScrollArea(this);
    Scroll->setWidget(Grid);
    Scroll->setWidgetResizable(false);
    Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Scroll->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(Caption);
    layout->addWidget(Scroll, 1);

    timer_.setInterval(IdleSamplingMilliseconds);
    connect(&timer_, &Timer::timeout, this, [this] { guarded([this] { sampleNow(); }); });
}

ProcessorsWindow::~ProcessorsWindow() = default;

void ProcessorsWindow::followRun(const RunState& run) {
    run_ = run;
    if (sampling()) {
        begin();  // a new sampler for the new interval, and for the run's processor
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
    sampler_ = measure::makeProcessorSampler(processorSource()(userMode, osMode), options);
    Grid->restartStrips();
    // During a run the main window's ticks drive it, the next one its first sampling (the measured row goes
    // on from the engine's record); otherwise its own timer, started after a first sampling now, the
    // reference, so that the first interval is a whole period as the frequency's formula assumes.
    timer_.setEnabled(false);
    if (run_.running) {
        describe(-1);
    } else {
        sampleNow();
        timer_.setEnabled(true);
    }
}

void ProcessorsWindow::end() {
    timer_.setEnabled(false);
    sampler_.reset();
}

void ProcessorsWindow::sampleNow() {
    if (!sampler_) {
        return;
    }
    const measure::ProcessorSampling& sampling = sampler_->sample();
    ++samplings_;
    const int interval =
        run_.running ? run_.position * measure::MillisecondsPerPosition : IdleSamplingMilliseconds;
    const int wouldMeasure = run_.running ? -1 : platform::threadPlacement().currentProcessor();
    const int rowsBefore = Grid->rows();
    Grid->showSampling(sampling, interval, wouldMeasure);
    describe(wouldMeasure);
    if (Grid->rows() != rowsBefore) {
        fit();
    }
}

void ProcessorsWindow::fit() {
    // Room for the vertical scroll bar is kept, so the blocks do not change when it comes and goes.
    Grid->fitWidth(Scroll->width() - Scroll->verticalScrollBar()->sizeHint().width());
}

void ProcessorsWindow::sizeToRows() {
    const QRect screen =
        this->screen() != nullptr ? this->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const GridMetrics& m = Grid->metrics();
    const int rows = std::max(1, Grid->rows());
    const int chrome = 2 * 6 + Scroll->verticalScrollBar()->sizeHint().width();
    // Sixteen rows a block at most, as many blocks as the screen holds.
    const int fitting = std::max(
        1, (screen.width() * 9 / 10 - chrome - 2 * m.margin + m.blockGap) / (m.blockWidth() + m.blockGap));
    const int blocks = std::clamp((rows + 15) / 16, 1, fitting);
    const GridLayout wanted = layOutGrid(rows, 2 * m.margin + blocks * (m.blockWidth() + m.blockGap), m);
    const int captionHeight = Caption->heightForWidth(wanted.size.width()) + 4 + 2 * 6;
    const int height = std::min(wanted.size.height() + captionHeight, screen.height() * 8 / 10);
    resize(wanted.size.width() + chrome, height);
    fit();
    // Beside the main window, on its right where the screen has room, else on its left, else at the
    // screen's corner; a window manager may place it otherwise.
    if (const QWidget* main = parentWidget()) {
        const QRect beside = main->frameGeometry();
        const int gap = 8;
        int left = beside.right() + 1 + gap;
        if (left + width() > screen.right() + 1) {
            left = beside.left() - gap - width();
        }
        const int lowest = std::max(screen.top(), screen.bottom() + 1 - this->height());
        move(std::max(screen.left(), left), std::clamp(beside.top(), screen.top(), lowest));
    }
}

void ProcessorsWindow::describe(int wouldMeasure) {
    QString text;
    if (run_.running) {
        text = QStringLiteral(
                   "The run measures processor %1 (the filled mark): the window's thread is kept there "
                   "until Stop.")
                   .arg(run_.processor);
    } else if (wouldMeasure >= 0) {
        text = QStringLiteral(
                   "No run. Start measures processor %1 (the hollow mark), where the window runs now; "
                   "start the program with taskset -c N to choose processor N.")
                   .arg(wouldMeasure);
    } else {
        text = QStringLiteral("No run. Start measures the processor the window runs on then.");
    }
    const std::string limitation = sampler_ ? sampler_->limitation() : std::string();
    if (!limitation.empty()) {
        text += QLatin1Char('\n') + QString::fromStdString(limitation);
    }
    if (text != captionText_) {
        captionText_ = text;
        Caption->setText(text);
    }
}

void ProcessorsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    if (!sampling()) {
        guarded([this] { begin(); });
    }
    if (!sized_) {
        sized_ = true;
        sizeToRows();
    }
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
