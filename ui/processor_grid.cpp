#include "ui/processor_grid.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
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
#include "ui/performance_graph.h"
#include "ui/window_font.h"

namespace ui {
namespace {

// The counters were shared with another program: the interval was left out, and the next one counts.
bool countersShared(const std::string& problem) {
    return problem == platform::CountersShared || problem == platform::SharedInterval;
}

// A number's text with the window's decimal separator in place of the point.
QString withSeparator(QString text) {
    // Compared as it is kept: every figure of every row passes here on every sampling.
    const std::string& separator = measure::decimalSeparator();
    if (!separator.empty() && separator != ".") {
        text.replace(QLatin1Char('.'), QString::fromStdString(separator));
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

// The sensors' figures of a row, each with its reason where the machine does not give it.
QString sensorDetail(const measure::ProcessorFigures& row, const platform::SensorColumns& columns) {
    const auto line = [](const char* what, const std::string& problem, double value, int decimals) {
        QString text = QLatin1Char('\n') + QString::fromUtf8(what) + QStringLiteral(": ");
        if (!problem.empty()) {
            return text + QString::fromStdString(problem);
        }
        return text + (std::isnan(value) ? QStringLiteral("-")
                                         : withSeparator(QString::number(value, 'f', decimals)));
    };
    QString text = line("Busy clock, MHz", columns.busyClockProblem, row.busyClock, 0);
    if (columns.coreStates.empty()) {
        text += line("Core idle states, %", columns.coreStateProblem, 0, 0);
    }
    for (std::size_t i = 0; i < columns.coreStates.size(); ++i) {
        const std::string what = "Core in " + columns.coreStates[i] + ", %";
        text += line(what.c_str(), columns.coreStateProblem, row.residency[i], 2);
    }
    text += line("Core temperature, °C", columns.coreTemperatureProblem, row.celsius, 1);
    // The package line has no tooltip of its own: why it shows no power is told here.
    if (!columns.energyProblem.empty()) {
        text += QStringLiteral("\nPackage power: ") + QString::fromStdString(columns.energyProblem);
    }
    return text;
}

// A package's line over its rows: its power, temperature and deepest idle state, where the machine gives
// them.
QString packageText(int package, const measure::PackageSampling* p, const platform::SensorColumns* columns) {
    QString text = QStringLiteral("Package %1").arg(package);
    if (p == nullptr || columns == nullptr) {
        return text;
    }
    const auto number = [](double value, int decimals) {
        return withSeparator(QString::number(value, 'f', decimals));
    };
    QStringList parts;
    if (!std::isnan(p->watts)) {
        parts << number(p->watts, 1) + QStringLiteral(" W");
    } else if (!columns->energyProblem.empty()) {
        parts << QStringLiteral("no power");
    }
    if (!std::isnan(p->ramWatts)) {
        parts << QStringLiteral("memory ") + number(p->ramWatts, 1) + QStringLiteral(" W");
    }
    if (!std::isnan(p->celsius)) {
        parts << number(p->celsius, 0) + QStringLiteral(" °C");
    }
    if (!columns->packageStates.empty()) {
        const std::size_t deepest = columns->packageStates.size() - 1;
        if (!std::isnan(p->residency[deepest])) {
            parts << QStringLiteral("P") + QString::fromStdString(columns->packageStates[deepest]).toUpper() +
                         QLatin1Char(' ') + number(p->residency[deepest], 1) + QStringLiteral(" %");
        }
    }
    return parts.isEmpty() ? text : text + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

bool operator==(const ProcessorGrid::Shown& a, const ProcessorGrid::Shown& b) {
    return a.processor == b.processor && a.online == b.online && a.measured == b.measured &&
           a.wouldMeasure == b.wouldMeasure && a.bar == b.bar && a.usage == b.usage && a.ipc == b.ipc &&
           a.clock == b.clock && a.tsc == b.tsc && a.busy == b.busy && a.idle == b.idle && a.temp == b.temp &&
           a.note == b.note;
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
    m.busyWidth = std::max(mhz, fm.horizontalAdvance(QStringLiteral("Busy"))) + 4;
    m.idleWidth = std::max(fm.horizontalAdvance(QStringLiteral("100.0")),
                           fm.horizontalAdvance(QStringLiteral("C10 %"))) +
                  4;
    m.tempWidth =
        std::max(fm.horizontalAdvance(QStringLiteral("100")), fm.horizontalAdvance(QStringLiteral("°C"))) + 4;
    m.stripWidth = std::max(120, fm.horizontalAdvance(QStringLiteral("Last 34 min")));
    return m;
}

// The cells left of the strip: what a change of figures or marks repaints.
QRect figuresArea(const QRect& row, const RowCells& cells) {
    return QRect(row.left(), row.top(), cells.strip.left() - row.left(), row.height());
}

}  // namespace

ProcessorGrid::ProcessorGrid(QWidget* parent) : QWidget(parent), metrics_(metricsFor(windowFont())) {
    setFont(windowFont());
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void ProcessorGrid::fitRoom(const QSize& room) {
    room_ = room;
    layOutRows();
}

void ProcessorGrid::layOutRows() {
    const GridLayout before = layout_;
    layout_ = layOutGrid(static_cast<int>(lines_.size()), room_, metrics_);
    if (layout_.size != before.size) {
        setFixedSize(layout_.size);
    }
    QWidget::update();
}

void ProcessorGrid::setShape(std::vector<platform::ProcessorPlace> places) {
    shape_ = std::move(places);
    newShape_ = true;
}

void ProcessorGrid::arrange(const measure::ProcessorSampling& sampling) {
    newShape_ = false;
    const std::size_t count = sampling.processors.size();
    // The shape's order first, then any processor it does not know, in the sampling's order.
    std::vector<std::size_t> order;
    std::vector<platform::ProcessorPlace> places;
    std::vector<bool> taken(count, false);
    for (const platform::ProcessorPlace& place : shape_) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!taken[i] && sampling.processors[i].processor == place.processor) {
                taken[i] = true;
                order.push_back(i);
                places.push_back(place);
                break;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!taken[i]) {
            order.push_back(i);
            platform::ProcessorPlace unknown;
            unknown.processor = sampling.processors[i].processor;
            places.push_back(unknown);
        }
    }
    // The strips' history goes with its processor.
    std::vector<Row> before = std::move(rows_);
    rows_.assign(count, Row{});
    for (Row& old : before) {
        for (std::size_t k = 0; k < count; ++k) {
            if (places[k].processor == old.shown.processor && old.shown.processor >= 0) {
                rows_[k].strip = old.strip;
                break;
            }
        }
    }
    lines_.clear();
    for (std::size_t k = 0; k < count; ++k) {
        Row& row = rows_[k];
        row.source = order[k];
        row.place = places[k];
        const platform::ProcessorPlace* above = k > 0 ? &places[k - 1] : nullptr;
        if (row.place.known() && (above == nullptr || above->package != row.place.package)) {
            lines_.push_back(-1 - row.place.package);
        }
        row.newCore = above != nullptr && row.place.known() && above->package == row.place.package &&
                      above->core != row.place.core;
        row.line = static_cast<int>(lines_.size());
        lines_.push_back(static_cast<int>(k));
    }
    layOutRows();
}

int ProcessorGrid::rowOf(int processor) const {
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        if (rows_[k].place.processor == processor) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

QRect ProcessorGrid::rowRect(int row) const {
    return layout_.row(rows_[static_cast<std::size_t>(row)].line, metrics_);
}

int ProcessorGrid::headerAt(int line) const {
    const int entry = lines_[static_cast<std::size_t>(line)];
    return entry < 0 ? -1 - entry : -1;
}

void ProcessorGrid::restartStrips() {
    for (Row& row : rows_) {
        row.strip.restart();
    }
}

void ProcessorGrid::setChoice(bool running, int chosen) {
    running_ = running;
    chosen_ = chosen;
}

int ProcessorGrid::rowAt(const QPoint& point) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rowRect(static_cast<int>(i)).contains(point)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ProcessorGrid::markWouldMeasure(int processor) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Shown& s = rows_[i].shown;
        const bool would = !s.measured && s.processor == processor;
        if (would != s.wouldMeasure) {
            s.wouldMeasure = would;
            const QRect area = rowRect(static_cast<int>(i));
            QWidget::update(figuresArea(area, rowCells(area, metrics_)));
        }
    }
}

void ProcessorGrid::showSampling(const measure::ProcessorSampling& sampling, int intervalMilliseconds,
                                 int wouldMeasure) {
    const bool newRows = sampling.processors.size() != rows_.size() || newShape_;
    if (newRows) {
        arrange(sampling);
    }
    // One rectangle a block around what changed in it: the figures of the rows between the first and the
    // last that changed, and the strips when they took columns.
    const int perBlock = std::max(1, layout_.rowsPerBlock);
    std::vector<QRect> changed(static_cast<std::size_t>(std::max(1, layout_.blocks)));
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        const measure::ProcessorFigures& f = sampling.processors[row.source];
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
            if (sampling.sensors) {
                const std::size_t states = sampling.sensors->coreStates.size();
                now.busy = std::isnan(f.busyClock) ? QString() : figure(f.busyClock, 0, false);
                now.idle = states == 0 || std::isnan(f.residency[states - 1])
                               ? QString()
                               : figure(f.residency[states - 1], 1, false);
                now.temp = std::isnan(f.celsius) ? QString() : figure(f.celsius, 0, false);
            }
            if (!f.problem.empty() && noFigures) {
                now.note = countersShared(f.problem) ? QStringLiteral("shared") : QStringLiteral("error");
            }
        }
        row.figures = f;
        // A first reading covers no time: it leaves the strip as it is, so a new sampler (a Start, a Stop)
        // does not put an empty column into it.
        const bool firstReading = f.online && noFigures && f.problem.empty();
        const long long closedBefore = row.strip.closed();
        const bool columns =
            !firstReading &&
            row.strip.feed(f.online && noFigures ? std::numeric_limits<double>::quiet_NaN() : now.bar,
                           intervalMilliseconds);
        const bool figures = newRows || !(now == row.shown);
        if (figures) {
            row.shown = std::move(now);
        }
        if (columns) {
            row.added += static_cast<int>(std::min<long long>(row.strip.closed() - closedBefore, 1 << 20));
        }
        if (figures || columns) {
            const QRect area = rowRect(static_cast<int>(i));
            const RowCells cells = rowCells(area, metrics_);
            QRect& block =
                changed[std::min(changed.size() - 1, static_cast<std::size_t>(row.line / perBlock))];
            block |= figures ? (columns ? area : figuresArea(area, cells)) : cells.strip;
        }
    }
    showSensors(sampling);
    for (const QRect& rect : changed) {
        if (!rect.isEmpty()) {
            QWidget::update(rect);
        }
    }
}

void ProcessorGrid::showSensors(const measure::ProcessorSampling& sampling) {
    if (sampling.sensors != sensors_) {
        sensors_ = sampling.sensors;
        QString caption;
        if (sensors_ && !sensors_->coreStates.empty()) {
            caption = QString::fromStdString(sensors_->coreStates.back()).toUpper() + QStringLiteral(" %");
        }
        if (caption != idleCaption_) {
            idleCaption_ = caption;
            QWidget::update();
        }
    }
    // Each package's line, repainted when its text changes.
    for (std::size_t line = 0; line < lines_.size(); ++line) {
        const int package = headerAt(static_cast<int>(line));
        if (package < 0) {
            continue;
        }
        const measure::PackageSampling* found = nullptr;
        for (const measure::PackageSampling& p : sampling.packages) {
            if (p.package == package) {
                found = &p;
            }
        }
        QString text = packageText(package, found, sampling.sensors.get());
        auto it = std::find_if(packageTexts_.begin(), packageTexts_.end(),
                               [package](const auto& entry) { return entry.first == package; });
        if (it == packageTexts_.end()) {
            packageTexts_.emplace_back(package, QString());
            it = packageTexts_.end() - 1;
        }
        if (it->second != text) {
            it->second = std::move(text);
            QWidget::update(layout_.row(static_cast<int>(line), metrics_));
        }
    }
}

QString ProcessorGrid::detail(int index) const {
    const Row& row = rows_[static_cast<std::size_t>(index)];
    QString text = detailOf(row.figures);
    if (sensors_ && row.figures.online) {
        text += sensorDetail(row.figures, *sensors_);
    }
    if (row.place.known()) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'));
        text.insert(end < 0 ? text.size() : end, QStringLiteral("\nPackage %1, core %2, thread %3")
                                                     .arg(row.place.package)
                                                     .arg(row.place.core)
                                                     .arg(row.place.thread));
    }
    return text;
}

QString ProcessorGrid::stripCaption() const {
    const int columns = rows_.empty() ? metrics_.stripWidth : rowCells(rowRect(0), metrics_).strip.width();
    const int seconds = columns * UsageStrip::MillisecondsPerColumn / 1000;
    if (seconds < 180) {
        return QStringLiteral("Last %1 s").arg(seconds);
    }
    return QStringLiteral("Last %1 min").arg(seconds / 60);
}

const QImage& ProcessorGrid::picture(Row& row, const QSize& size) {
    const QRgb bar = colorFromTColor(measure::UsageColour).rgb();
    if (row.picture.size() != size) {
        row.picture = QImage(size, QImage::Format_RGB32);
        row.strip.render(row.picture, bar, qRgb(0, 0, 0), qRgb(0, 128, 0));
    } else if (row.added > 0) {
        // Only the new columns are drawn; what was there moves left.
        row.strip.renderAdded(row.picture, row.added, bar, qRgb(0, 0, 0), qRgb(0, 128, 0));
    }
    row.added = 0;
    return row.picture;
}

QImage ProcessorGrid::stripPicture(int index) {
    Row& row = rows_[static_cast<std::size_t>(index)];
    return picture(row, rowCells(rowRect(index), metrics_).strip.size());
}

void ProcessorGrid::drawText(QPainter& painter, const QRect& cell, const QString& text, bool onWindow) {
    if (text.isEmpty()) {
        return;
    }
    auto found = texts_.find(text);
    if (found == texts_.end()) {
        if (texts_.size() > 2048) {
            texts_.clear();  // figures that came and went
        }
        LaidText laid;
        laid.text = QStaticText(text);
        laid.text.setTextFormat(Qt::PlainText);
        laid.text.prepare(QTransform(), painter.font());
        found = texts_.insert(text, laid);
    }
    const QSize size = found->text.size().toSize() + QSize(1, 1);
    const QPoint at(cell.right() + 1 - size.width(), cell.top() + (cell.height() - size.height()) / 2);
    // A text met once (a figure that came and went) is drawn as it is; one that comes back is kept.
    if (!onWindow || ++found->uses < 2) {
        painter.drawStaticText(at, found->text);
        return;
    }
    // On the window's own background a text is drawn once into a picture, which is then only copied: a row's
    // figures repeat, and copying opaque pixels costs far less than blending each glyph again.
    const qreal ratio = paintRatio_;
    const QColor ink = painter.pen().color();
    if (found->picture.isNull() || found->picture.devicePixelRatio() != ratio || found->ink != ink) {
        QImage picture(size * ratio, QImage::Format_RGB32);
        picture.setDevicePixelRatio(ratio);
        picture.fill(palette().color(QPalette::Window));
        QPainter into(&picture);
        into.setFont(painter.font());
        into.setPen(ink);
        into.drawStaticText(QPointF(0, 0), found->text);
        into.end();
        found->picture = std::move(picture);
        found->ink = ink;
    }
    painter.drawImage(at, found->picture);
}

bool ProcessorGrid::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int index = rowAt(help->pos());
        if (index >= 0) {
            QToolTip::showText(help->globalPos(), detail(index), this);
            return true;
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void ProcessorGrid::contextMenuEvent(QContextMenuEvent* event) {
    const int index = rowAt(event->pos());
    if (index < 0) {
        event->ignore();
        return;
    }
    const Shown& s = rows_[static_cast<std::size_t>(index)].shown;
    const int processor = s.processor;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("ProcessorMenu"));
    QAction* measure =
        menu.addAction(running_ ? QStringLiteral("Measure processor %1 from the next Start").arg(processor)
                                : QStringLiteral("Measure processor %1 at Start").arg(processor));
    measure->setCheckable(true);
    measure->setChecked(processor == chosen_);
    measure->setEnabled(s.online);
    connect(measure, &QAction::triggered, this,
            [this, processor](bool checked) { emit processorChosen(checked ? processor : -1); });
    menu.exec(event->globalPos());
}

void ProcessorGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    const int index = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    if (index < 0 || !rows_[static_cast<std::size_t>(index)].shown.online) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    emit processorChosen(rows_[static_cast<std::size_t>(index)].shown.processor);
}

void ProcessorGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Asked once a paint: the device answers through the widget's metrics, on every text of every row.
    paintRatio_ = painter.device()->devicePixelRatioF();
    const QPalette& p = palette();
    const QRegion& region = event->region();
    painter.fillRect(event->rect(), p.window());
    const GridMetrics& m = metrics_;

    // The captions over each block.
    painter.setPen(p.color(QPalette::WindowText));
    const QString last = stripCaption();
    for (int block = 0; block < layout_.blocks; ++block) {
        QRect top = layout_.row(block * std::max(1, layout_.rowsPerBlock), m);
        top.setHeight(m.headerHeight);
        top.translate(0, -m.headerHeight);
        if (!region.intersects(top)) {
            continue;
        }
        const RowCells c = rowCells(top, m);
        const auto caption = [&](const QRect& cell, const QString& text, Qt::Alignment align) {
            painter.drawText(cell, align | Qt::AlignVCenter, text);
        };
        caption(c.number, QStringLiteral("CPU"), Qt::AlignRight);
        caption(QRect(c.bar.left(), top.top(), c.usage.right() - c.bar.left() + 1, top.height()),
                QStringLiteral("Usage, %"), Qt::AlignLeft);
        caption(c.ipc, QStringLiteral("IPC"), Qt::AlignRight);
        caption(c.clock, QStringLiteral("MHz"), Qt::AlignRight);
        caption(c.tsc, QStringLiteral("TSC"), Qt::AlignRight);
        if (sensors_) {
            caption(c.busy, QStringLiteral("Busy"), Qt::AlignRight);
            caption(c.idle, idleCaption_, Qt::AlignRight);
            caption(c.temp, QStringLiteral("°C"), Qt::AlignRight);
        }
        caption(QRect(c.strip.left(), top.top(), c.strip.width(), top.height()), last, Qt::AlignLeft);
    }

    for (std::size_t line = 0; line < lines_.size(); ++line) {
        const QRect area = layout_.row(static_cast<int>(line), m);
        if (!region.intersects(area)) {
            continue;
        }
        const int entry = lines_[line];
        if (entry >= 0) {
            drawRow(painter, rows_[static_cast<std::size_t>(entry)], area);
            continue;
        }
        // A package's header: its name over its rows, and a line under it.
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.setPen(p.color(QPalette::WindowText));
        const int package = -1 - entry;
        const auto text = std::find_if(packageTexts_.begin(), packageTexts_.end(),
                                       [package](const auto& e) { return e.first == package; });
        painter.drawText(area.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         text != packageTexts_.end() && !text->second.isEmpty()
                             ? text->second
                             : QStringLiteral("Package %1").arg(package));
        painter.setFont(font());
        painter.setPen(p.color(QPalette::Mid));
        painter.drawLine(area.left(), area.bottom(), area.right(), area.bottom());
    }
}

namespace {

void strokeMark(QPainter& painter, const QRect& dot, bool filled, const QColor& ink) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(ink, 1.2));
    painter.setBrush(filled ? QBrush(ink) : QBrush(Qt::NoBrush));
    painter.drawEllipse(dot);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
}

}  // namespace

void ProcessorGrid::drawMark(QPainter& painter, const QRect& dot, bool filled, const QRect& under) {
    const QPalette& p = palette();
    const QColor ink = p.color(QPalette::WindowText);
    // The antialiased circle costs the raster engine's stroker many times what copying its pixels costs, on
    // every sampling that repaints its row: it is drawn once a look, on the plain ground it stands on, into a
    // picture then copied. A copy lands on whole device pixels only where a pixel of the grid is a whole
    // number of them, unturned (not at a fractional scale): elsewhere it is drawn each time.
    const QTransform& toDevice = painter.deviceTransform();
    const qreal ratio = toDevice.m11();
    const auto whole = [](qreal v) { return v == std::floor(v); };
    if (toDevice.type() > QTransform::TxScale || ratio < 1 || toDevice.m22() != ratio || !whole(ratio) ||
        !whole(toDevice.dx()) || !whole(toDevice.dy())) {
        strokeMark(painter, dot, filled, ink);
        return;
    }
    const QRect around = dot.adjusted(-2, -2, 2, 2).intersected(under);
    QColor band = p.color(QPalette::Highlight);
    band.setAlpha(60);
    Mark& mark = marks_[filled ? 1 : 0];
    const Mark::Look look{dot.topLeft() - around.topLeft(), dot.size(),  around.size(), ratio,
                          p.color(QPalette::Window).rgba(), band.rgba(), ink.rgba()};
    if (mark.picture.isNull() || !(mark.look == look)) {
        QImage picture(around.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(p.color(QPalette::Window));
        QPainter into(&picture);
        if (filled) {
            into.fillRect(QRect(QPoint(0, 0), around.size()), band);  // the measured row's band
        }
        strokeMark(into, dot.translated(-around.topLeft()), filled, ink);
        into.end();
        mark.picture = std::move(picture);
        mark.look = look;
    }
    painter.drawImage(around.topLeft(), mark.picture);
}

void ProcessorGrid::drawRow(QPainter& painter, Row& row, const QRect& area) {
    const QPalette& p = palette();
    const GridMetrics& m = metrics_;
    const Shown& s = row.shown;
    const RowCells c = rowCells(area, m);
    const int marker = m.rowHeight / 2;
    painter.drawImage(c.strip.topLeft(), picture(row, c.strip.size()));
    if (row.newCore) {
        // The threads of one core stand together; a thin line sets the next core apart. Opaque and filled:
        // a blended line costs the raster engine many times a filled rectangle, on every row.
        const QColor mid = p.color(QPalette::Mid);
        const QColor window = p.color(QPalette::Window);
        const QColor line((mid.red() + window.red()) / 2, (mid.green() + window.green()) / 2,
                          (mid.blue() + window.blue()) / 2);
        painter.fillRect(QRect(area.left(), area.top(), c.strip.left() - m.gap - area.left(), 1), line);
    }
    if (s.measured) {
        QColor band = p.color(QPalette::Highlight);
        band.setAlpha(60);
        painter.fillRect(QRect(area.left(), area.top(), c.strip.left() - area.left() - m.gap, area.height()),
                         band);
    }
    // The mark: filled for the processor a run measures, hollow for the one Start would measure.
    if (s.measured || s.wouldMeasure) {
        const QRect dot(c.number.left() + 1, area.top() + (area.height() - marker) / 2, marker - 2,
                        marker - 2);
        // What the mark stands on is plain: the band on the measured row, the window elsewhere (the line
        // between cores runs along the row's top, above it).
        QRect under(area.left(), area.top(), c.strip.left() - area.left() - m.gap, area.height());
        if (row.newCore) {
            under.setTop(area.top() + 1);
        }
        drawMark(painter, dot, s.measured, under);
    }
    painter.setPen(p.color(s.online ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    if (s.measured) {
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(c.number, Qt::AlignRight | Qt::AlignVCenter, QString::number(s.processor));
        painter.setFont(font());
    } else {
        drawText(painter, c.number, QString::number(s.processor), s.online);
    }

    // The level bar: a frame and the usage in the usage chart's colour, as filled rectangles.
    const QRect inside = c.bar.adjusted(1, 1, -1, -1);
    painter.fillRect(c.bar, p.color(QPalette::Mid));
    painter.fillRect(inside, p.base());
    if (s.bar > 0) {
        painter.fillRect(
            QRect(c.bar.left(), c.bar.top(), c.bar.width() * s.bar / 100, c.bar.height()).intersected(inside),
            colorFromTColor(measure::UsageColour));
    }

    if (!s.online) {
        painter.setPen(p.color(QPalette::Disabled, QPalette::WindowText));
        painter.drawText(c.usage.united(c.tsc), Qt::AlignCenter, QStringLiteral("offline"));
        return;
    }
    painter.setPen(p.color(QPalette::WindowText));
    if (!s.note.isEmpty()) {
        painter.drawText(c.usage.united(c.tsc), Qt::AlignCenter, s.note);
        return;
    }
    // The measured row's band lies under its texts; every other row has the window's background.
    const bool onWindow = !s.measured;
    drawText(painter, c.usage, s.usage, onWindow);
    drawText(painter, c.ipc, s.ipc, onWindow);
    drawText(painter, c.clock, s.clock, onWindow);
    drawText(painter, c.tsc, s.tsc, onWindow);
    drawText(painter, c.busy, s.busy, onWindow);
    drawText(painter, c.idle, s.idle, onWindow);
    drawText(painter, c.temp, s.temp, onWindow);
}

}  // namespace ui
