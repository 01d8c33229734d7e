#include "ui/processor_grid.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "measure/display.h"
#include "measure/engine.h"
#include "measure/figure_text.h"
#include "platform/perf_events.h"
#include "platform/processor.h"
#include "ui/window_font.h"

namespace ui {
namespace {

constexpr int StripMillisecondsPerColumn = 500;

// The counters were shared with another program: the interval was left out, and the next one counts.
bool countersShared(const std::string& problem) {
    return problem == platform::CountersShared || problem == platform::SharedInterval;
}

// A number's text with the window's decimal separator in place of the point.
QString withSeparator(QString text) {
    const QString separator = QString::fromStdString(measure::decimalSeparator());
    if (!separator.isEmpty() && separator != QLatin1String(".")) {
        text.replace(QLatin1Char('.'), separator);
    }
    return text;
}

QString figure(double value, int decimals, bool noFigures) {
    if (noFigures) {
        return {};  // the first sampling, an interval left out, a processor not read
    }
    if (std::isnan(value)) {
        return QStringLiteral("NAN");
    }
    return withSeparator(QString::number(value, 'f', decimals));
}

QString fullText(double value) {
    return QString::fromStdString(measure::figureText(value));
}

// A single-precision figure (or one that comes from one, as the turbo ratio does): the shortest text that
// reads back to it, with the window's decimal separator. Its digits beyond single precision say nothing.
QString singleText(float value) {
    if (std::isnan(value)) {
        return QStringLiteral("NAN");
    }
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return withSeparator(QString::fromLatin1(text, static_cast<int>(end.ptr - text)));
}

// Every figure of the row as the main window writes its read-outs, or what went wrong.
QString detailOf(const measure::ProcessorFigures& row) {
    QString text = QStringLiteral("Processor %1").arg(row.processor);
    if (row.measured) {
        text += QStringLiteral(" (measured)");
    }
    if (!row.online) {
        return text + QStringLiteral("\noffline");
    }
    if (!row.problem.empty()) {
        text += QLatin1Char('\n') + QString::fromStdString(row.problem);
    }
    if (row.tscDelta == 0) {
        return text;
    }
    text += QStringLiteral("\nCPU usage, %: ") + singleText(row.usage);
    text += QStringLiteral("\nCode repeatability: ") + singleText(row.repeatability);
    text += QStringLiteral("\nCPU rate, %(instructions): ") + singleText(row.cpuRate);
    text += QStringLiteral("\nTurbo: ") + singleText(static_cast<float>(row.turbo));
    text += QStringLiteral("\nAverage clock, MHz: ") + fullText(row.averageClock);
    text += QStringLiteral("\nCPU frequency Mhz (time-stamp counter): ") + fullText(row.frequency);
    text += QStringLiteral("\nInstructions per cycle: ") + fullText(row.ipc);
    return text;
}

bool operator==(const ProcessorGrid::Shown& a, const ProcessorGrid::Shown& b) {
    return a.processor == b.processor && a.online == b.online && a.measured == b.measured &&
           a.wouldMeasure == b.wouldMeasure && a.bar == b.bar && a.usage == b.usage && a.ipc == b.ipc &&
           a.clock == b.clock && a.tsc == b.tsc && a.note == b.note;
}

GridMetrics metricsFor(const QFont& font) {
    const QFontMetrics fm(font);
    GridMetrics m;
    m.rowHeight = std::max(16, fm.height() + 6);
    m.headerHeight = m.rowHeight;
    const int marker = m.rowHeight / 2;
    m.numberWidth = marker + 4 + fm.horizontalAdvance(QStringLiteral("8888"));
    m.barWidth = std::max(60, fm.horizontalAdvance(QStringLiteral("Usage, %")));
    m.usageWidth = fm.horizontalAdvance(QStringLiteral("100.0")) + 4;
    m.ipcWidth =
        std::max(fm.horizontalAdvance(QStringLiteral("88.88")), fm.horizontalAdvance(QStringLiteral("IPC"))) +
        4;
    // Four digits: no processor's clock or time stamp runs at 10 GHz.
    const int mhz = fm.horizontalAdvance(QStringLiteral("8888"));
    m.clockWidth = std::max(mhz, fm.horizontalAdvance(QStringLiteral("MHz"))) + 4;
    m.tscWidth = std::max(mhz, fm.horizontalAdvance(QStringLiteral("TSC"))) + 4;
    m.stripWidth = std::max(120, fm.horizontalAdvance(QStringLiteral("Last minute")));
    return m;
}

}  // namespace

QRect GridLayout::row(int index, const GridMetrics& m) const {
    const int perBlock = std::max(1, rowsPerBlock);
    const int block = index / perBlock;
    const int line = index % perBlock;
    return QRect(m.margin + block * (m.blockWidth() + m.blockGap),
                 m.margin + m.headerHeight + line * m.rowHeight, m.blockWidth(), m.rowHeight);
}

GridLayout layOutGrid(int rows, int width, const GridMetrics& m) {
    GridLayout layout;
    const int fit = (width - 2 * m.margin + m.blockGap) / (m.blockWidth() + m.blockGap);
    layout.blocks = std::clamp(fit, 1, std::max(1, rows));
    layout.rowsPerBlock = (rows + layout.blocks - 1) / layout.blocks;
    // No empty block at the end: 5 rows in 4 blocks of 2 are 3 blocks.
    if (layout.rowsPerBlock > 0) {
        layout.blocks = (rows + layout.rowsPerBlock - 1) / layout.rowsPerBlock;
    }
    layout.size = QSize(2 * m.margin + layout.blocks * m.blockWidth() + (layout.blocks - 1) * m.blockGap,
                        2 * m.margin + m.headerHeight + layout.rowsPerBlock * m.rowHeight);
    return layout;
}

RowCells rowCells(const QRect& row, const GridMetrics& m) {
    RowCells c;
    int x = row.left();
    const auto next = [&](int width, int inset) {
        const QRect cell(x, row.top() + inset, width, row.height() - 2 * inset);
        x += width + m.gap;
        return cell;
    };
    c.number = next(m.numberWidth, 0);
    c.bar = next(m.barWidth, 4);
    c.usage = next(m.usageWidth, 0);
    c.ipc = next(m.ipcWidth, 0);
    c.clock = next(m.clockWidth, 0);
    c.tsc = next(m.tscWidth, 0);
    c.strip = next(m.stripWidth, 2);
    return c;
}

ProcessorGrid::ProcessorGrid(QWidget* parent) : QWidget(parent), metrics_(metricsFor(windowFont())) {
    setFont(windowFont());
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void ProcessorGrid::fitWidth(int width) {
    width_ = width;
    layOutRows();
}

void ProcessorGrid::setRowCount(std::size_t count) {
    while (rows_.size() > count) {
        delete rows_.back().strip;
        rows_.pop_back();
    }
    while (rows_.size() < count) {
        Row row;
        row.strip = new TPerformanceGraph(this);
        row.strip->setKind(pgBar);
        row.strip->setGridSize(20);  // a line every ten seconds
        row.strip->setGradient(100);
        row.strip->setStepSize(1);
        row.strip->setAttribute(Qt::WA_TransparentForMouseEvents);  // the row's tooltip is the grid's
        row.strip->show();
        rows_.push_back(std::move(row));
    }
    layOutRows();
}

void ProcessorGrid::layOutRows() {
    layout_ = layOutGrid(static_cast<int>(rows_.size()), width_, metrics_);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        rows_[i].strip->setGeometry(rowCells(layout_.row(static_cast<int>(i), metrics_), metrics_).strip);
    }
    setFixedSize(layout_.size);
    QWidget::update();
}

void ProcessorGrid::restartStrips() {
    for (Row& row : rows_) {
        row.elapsed = 0;
        row.columns = 0;
        row.sum = 0;
        row.count = 0;
    }
}

// A column every half second of samplings, the mean usage of the samplings in it: a minute is the strip's
// width whatever the interval. An interval without figures (NaN) takes its time but not a share of the
// mean: a left-out interval was not an idle one. A column with none that counted is empty.
void ProcessorGrid::feedStrip(Row& row, double usage, int intervalMilliseconds) {
    if (!std::isnan(usage)) {
        row.sum += usage;
        ++row.count;
    }
    row.elapsed += std::max(1, intervalMilliseconds);
    const long long due = row.elapsed / StripMillisecondsPerColumn;
    if (due <= row.columns) {
        return;
    }
    const int value = row.count > 0 ? measure::barValue(static_cast<float>(row.sum / row.count)) : 0;
    for (; row.columns < due; ++row.columns) {
        row.strip->DataPoint(measure::UsageColour, value);
        row.strip->Update();
    }
    row.sum = 0;
    row.count = 0;
}

void ProcessorGrid::showSampling(const measure::ProcessorSampling& sampling, int intervalMilliseconds,
                                 int wouldMeasure) {
    const bool newRows = sampling.processors.size() != rows_.size();
    if (newRows) {
        setRowCount(sampling.processors.size());
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const measure::ProcessorFigures& f = sampling.processors[i];
        Row& row = rows_[i];
        Shown now;
        now.processor = f.processor;
        now.online = f.online;
        now.measured = f.measured;
        now.wouldMeasure = !f.measured && f.processor == wouldMeasure;
        // The first sampling, an interval left out or a processor that could not be read: no figures.
        const bool noFigures = f.tscDelta == 0;
        now.bar = f.online && !noFigures ? std::clamp(measure::barValue(f.usage), 0, 100) : 0;
        if (f.online) {
            now.usage = figure(f.usage, 1, noFigures);
            now.ipc = figure(f.ipc, 2, noFigures);
            now.clock = figure(f.averageClock, 0, noFigures);
            now.tsc = figure(f.frequency, 0, noFigures);
            if (!f.problem.empty() && noFigures) {
                now.note = countersShared(f.problem) ? QStringLiteral("shared") : QStringLiteral("error");
            }
        }
        row.figures = f;
        feedStrip(row, f.online && noFigures ? std::numeric_limits<double>::quiet_NaN() : now.bar,
                  intervalMilliseconds);
        if (newRows || !(now == row.shown)) {
            row.shown = std::move(now);
            QRect area = layout_.row(static_cast<int>(i), metrics_);
            area.setRight(rowCells(area, metrics_).strip.left() - 1);
            QWidget::update(area);
        }
    }
}

QString ProcessorGrid::detail(int index) const {
    return detailOf(rows_[static_cast<std::size_t>(index)].figures);
}

void ProcessorGrid::drawText(QPainter& painter, const QRect& cell, const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    auto found = texts_.find(text);
    if (found == texts_.end()) {
        if (texts_.size() > 4096) {
            texts_.clear();  // figures that came and went
        }
        QStaticText laid(text);
        laid.setTextFormat(Qt::PlainText);
        laid.prepare(QTransform(), painter.font());
        found = texts_.insert(text, laid);
    }
    const QSizeF size = found->size();
    painter.drawStaticText(
        QPointF(cell.right() + 1 - size.width(), cell.top() + (cell.height() - size.height()) / 2), *found);
}

bool ProcessorGrid::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (layout_.row(static_cast<int>(i), metrics_).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), detail(static_cast<int>(i)), this);
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void ProcessorGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QPalette& p = palette();
    painter.fillRect(event->rect(), p.window());
    const GridMetrics& m = metrics_;
    const QColor usageColour = colorFromTColor(measure::UsageColour);
    const int marker = m.rowHeight / 2;

    // The captions over each block.
    painter.setPen(p.color(QPalette::WindowText));
    for (int block = 0; block < layout_.blocks; ++block) {
        QRect top = layout_.row(block * std::max(1, layout_.rowsPerBlock), m);
        top.translate(0, -m.headerHeight);
        if (!event->rect().intersects(top)) {
            continue;
        }
        const RowCells c = rowCells(top, m);
        const auto caption = [&](const QRect& cell, const char* text, Qt::Alignment align) {
            painter.drawText(cell, align | Qt::AlignVCenter, QString::fromLatin1(text));
        };
        caption(c.number, "CPU", Qt::AlignRight);
        caption(c.bar.united(c.usage).adjusted(0, -4, 0, 4), "Usage, %", Qt::AlignLeft);
        caption(c.ipc, "IPC", Qt::AlignRight);
        caption(c.clock, "MHz", Qt::AlignRight);
        caption(c.tsc, "TSC", Qt::AlignRight);
        caption(c.strip.adjusted(0, -2, 0, 2), "Last minute", Qt::AlignLeft);
    }

    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const QRect area = layout_.row(static_cast<int>(i), m);
        if (!event->rect().intersects(area)) {
            continue;
        }
        const Shown& s = rows_[i].shown;
        const RowCells c = rowCells(area, m);
        if (s.measured) {
            QColor band = p.color(QPalette::Highlight);
            band.setAlpha(60);
            painter.fillRect(
                QRect(area.left(), area.top(), c.strip.left() - area.left() - m.gap, area.height()), band);
        }
        // The mark: filled for the processor a run measures, hollow for the one Start would measure.
        if (s.measured || s.wouldMeasure) {
            const QRect dot(c.number.left() + 1, area.top() + (area.height() - marker) / 2, marker - 2,
                            marker - 2);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(QPen(p.color(QPalette::WindowText), 1.2));
            painter.setBrush(s.measured ? QBrush(p.color(QPalette::WindowText)) : QBrush(Qt::NoBrush));
            painter.drawEllipse(dot);
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setBrush(Qt::NoBrush);
        }
        painter.setPen(p.color(s.online ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        if (s.measured) {
            QFont bold = font();
            bold.setBold(true);
            painter.setFont(bold);
            painter.drawText(c.number, Qt::AlignRight | Qt::AlignVCenter, QString::number(s.processor));
            painter.setFont(font());
        } else {
            drawText(painter, c.number, QString::number(s.processor));
        }

        // The level bar: a frame and the usage in the usage chart's colour.
        painter.fillRect(c.bar, p.base());
        if (s.bar > 0) {
            painter.fillRect(QRect(c.bar.left(), c.bar.top(), c.bar.width() * s.bar / 100, c.bar.height()),
                             usageColour);
        }
        painter.setPen(p.color(QPalette::Mid));
        painter.drawRect(c.bar.adjusted(0, 0, -1, -1));

        if (!s.online) {
            painter.setPen(p.color(QPalette::Disabled, QPalette::WindowText));
            painter.drawText(c.usage.united(c.tsc), Qt::AlignCenter, QStringLiteral("offline"));
            continue;
        }
        painter.setPen(p.color(QPalette::WindowText));
        if (!s.note.isEmpty()) {
            painter.drawText(c.usage.united(c.tsc), Qt::AlignCenter, s.note);
            continue;
        }
        drawText(painter, c.usage, s.usage);
        drawText(painter, c.ipc, s.ipc);
        drawText(painter, c.clock, s.clock);
        drawText(painter, c.tsc, s.tsc);
    }
}

}  // namespace ui
