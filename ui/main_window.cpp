/*
 * Builds the measuring window and holds its run state. The constructor creates every control at a
 * fixed place through the small factory helpers, then sets the keyboard order and wires the
 * buttons, the timer, the F2 shortcut and the charts' context menus to the window's handlers,
 * whose bodies run inside guarded. run_ is filled by runTimerSet when a run starts and by
 * chooseProcessor, and is handed to the processors window whenever that window exists. The window
 * also switches between fixed outer sizes, can hold back all input aimed at itself through an
 * application-wide event filter, and centres itself on its first show.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <algorithm>
#include <iterator>

#include "measure/measurement_state.h"
#include "ui/application.h"
#include "ui/splash_window.h"
#include "ui/stock_glyph.h"
#include "ui/window_font.h"

namespace ui {

// Null until something assigns a window to it; the constructor here does not.
TForm1* Form1 = nullptr;

// Integer halves of the spare room: an area at (0,0) of 1920x1040 and an outer size of 800x600
// give (560,220). A window larger than the area gets a negative offset and starts above or left of
// the area.
QPoint centredTopLeft(const QRect& area, const QSize& outer) {
    return area.topLeft() + QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2);
}

namespace {

// Names the control and returns the same pointer with its own type, so creation, naming and
// assignment fit in one expression.
template <class Control>
Control* named(Control* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

// Geometry is in the parent's coordinates; strong focus lets both Tab and a click focus the
// button.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                        int height) {
    auto* button = named(new QPushButton(text, parent), name);
    button->setGeometry(left, top, width, height);
    button->setFocusPolicy(Qt::StrongFocus);
    // A focused button takes Enter for itself.
    button->setAutoDefault(true);
    return button;
}

// Every such button is 25 high. Its icon comes from the parent's style, so the parent's look must
// be applied before the button is made.
QPushButton* makeBitBtn(QWidget* parent, const char* name, const QString& text, QStyle::StandardPixmap glyph,
                        int left, int top, int width) {
    QPushButton* button = makeButton(parent, name, text, left, top, width, 25);
    button->setIcon(stockGlyph(*parent->style(), glyph));
    return button;
}

// The three charts differ only in their left edge: each is 153x200 at top 24, drawn as bars with
// grid 10, step 1 and gradient 100.
TPerformanceGraph* makeGraph(QWidget* parent, const char* name, int left) {
    auto* graph = named(new TPerformanceGraph(parent), name);
    graph->setGeometry(left, 24, 153, 200);
    graph->setKind(pgBar);
    graph->setGridSize(10);
    graph->setStepSize(1);
    graph->setGradient(100);
    return graph;
}

// Only the position is set here; the width and height follow the text and font through
// sizeLabelToText.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* label = named(new QLabel(text, parent), name);
    label->move(left, top);
    sizeLabelToText(*label);
    return label;
}

// A 9-pixel bar at the charts' top and height, placed in the gap after each chart (the chart at 8
// ends at 161, its bar starts at 168). Without text and focus it stays out of the keyboard order.
TLevelBar* makeLevelBar(QWidget* parent, const char* name, int left) {
    auto* bar = named(new TLevelBar(parent), name);
    bar->setGeometry(left, 24, 9, 200);
    bar->setOrientation(Qt::Vertical);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFocusPolicy(Qt::NoFocus);
    return bar;
}

// The label's name derives from the edit's: "LabeledEdit1" gives "LabeledEdit1Label". Each edit is
// 153x21, placed together with its label.
TLabeledEdit* makeEdit(QWidget* parent, const char* name, const QString& caption, int left, int top) {
    auto* edit = named(new TLabeledEdit(caption, parent), name);
    edit->EditLabel->setObjectName(edit->objectName() + QStringLiteral("Label"));
    edit->setGeometryWithLabel(left, top, 153, 21);
    edit->setFocusPolicy(Qt::StrongFocus);
    return edit;
}

// Every box starts checked, so OS and user modes are both on until the user clears one.
QCheckBox* makeCheckBox(QWidget* parent, const char* name, const QString& text, int left, int top,
                        int width) {
    auto* box = named(new QCheckBox(text, parent), name);
    box->setGeometry(left, top, width, 17);
    box->setChecked(true);
    box->setFocusPolicy(Qt::StrongFocus);
    return box;
}

}  // namespace

// The hints give a title bar with the system menu, minimise and close buttons but no maximise
// button, and the fixed size keeps the window from being resized by hand.
TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(MainCaption));
    applyWindowLook(*this);
    setFixedSize(InitialClientWidth, InitialClientHeight);

    // The timer starts stopped, with a one-second interval.
    Timer1 = named(new Timer(this), "Timer1");
    Timer1->setEnabled(false);
    Timer1->setInterval(1000);

    // Start is the default button; Stop stays disabled until setMeasuring enables it.
    BitBtn1 = makeBitBtn(this, "BitBtn1", QStringLiteral("Start"), QStyle::SP_DialogYesButton, 360, 280, 57);
    BitBtn1->setDefault(true);
    BitBtn2 =
        makeBitBtn(this, "BitBtn2", QStringLiteral("Stop"), QStyle::SP_DialogCancelButton, 424, 280, 57);
    BitBtn2->setEnabled(false);

    // Range 1 to 10, starting at 10; runTimerSet copies its value into run_.position when a run
    // starts.
    TrackBar1 = named(new QSlider(Qt::Horizontal, this), "TrackBar1");
    TrackBar1->setGeometry(592, 208, 73, 17);
    TrackBar1->setRange(1, 10);
    TrackBar1->setValue(10);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(2);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(1);
    TrackBar1->setFocusPolicy(Qt::StrongFocus);

    // Only its icon shows: the text is a single space.
    BitBtn3 = makeBitBtn(this, "BitBtn3", QStringLiteral(" "), QStyle::SP_DialogHelpButton, 488, 280, 25);

    PerformanceGraph1 = makeGraph(this, "PerformanceGraph1", 8);
    PerformanceGraph2 = makeGraph(this, "PerformanceGraph2", 184);
    Label1 = makeLabel(this, "Label1", QStringLiteral("CPU usage, %"), 8, 8);
    Label2 = makeLabel(this, "Label2", QStringLiteral("Code repeatability x 10"), 184, 8);
    ProgressBar1 = makeLevelBar(this, "ProgressBar1", 168);
    ProgressBar2 = makeLevelBar(this, "ProgressBar2", 344);
    LabeledEdit1 = makeEdit(this, "LabeledEdit1", QStringLiteral("CPU usage, %"), 8, 240);
    LabeledEdit2 = makeEdit(this, "LabeledEdit2", QStringLiteral("Code repeatability"), 184, 240);
    PerformanceGraph3 = makeGraph(this, "PerformanceGraph3", 360);
    LabeledEdit3 = makeEdit(this, "LabeledEdit3", QStringLiteral("CPU rate, %(instructions)"), 360, 240);
    LabeledEdit5 = makeEdit(this, "LabeledEdit5", QStringLiteral("CPU frequency Mhz"), 184, 280);
    ProgressBar3 = makeLevelBar(this, "ProgressBar3", 520);
    Label3 = makeLabel(this, "Label3", QStringLiteral("CPU rate, %(instructions)"), 360, 8);
    LabeledEdit4 = makeEdit(this, "LabeledEdit4", QStringLiteral("Turbo"), 8, 280);
    LabeledEdit6 = makeEdit(this, "LabeledEdit6", QStringLiteral("Memory bandwidth Mbyte/sec"), 8, 376);
    LabeledEdit7 = makeEdit(this, "LabeledEdit7", QStringLiteral("Peac GIPS (per second)"), 8, 416);
    LabeledEdit8 = makeEdit(this, "LabeledEdit8", QStringLiteral("Unhalted clk"), 360, 416);
    LabeledEdit9 = makeEdit(this, "LabeledEdit9", QStringLiteral("Instructions"), 184, 376);
    LabeledEdit10 =
        makeEdit(this, "LabeledEdit10", QStringLiteral("Real GIPS (Giga Instruction Retired)"), 184, 416);
    LabeledEdit11 = makeEdit(this, "LabeledEdit11", QStringLiteral("TSC clk"), 360, 376);

    RadioGroup1 = named(new TRadioGroup(QStringLiteral(" "), this), "RadioGroup1");
    RadioGroup1->setGeometry(592, 88, 105, 57);
    CheckBox1 = makeCheckBox(this, "CheckBox1", QStringLiteral("OS mode"), 592, 152, 97);
    CheckBox2 = makeCheckBox(this, "CheckBox2", QStringLiteral("User mode"), 592, 168, 97);
    // Children of the window, placed inside RadioGroup1's frame.
    CheckBox3 = makeCheckBox(this, "CheckBox3", QStringLiteral(" "), 600, 104, 81);
    CheckBox4 = makeCheckBox(this, "CheckBox4", QStringLiteral(" "), 600, 120, 81);
    // Both items must exist before the keyboard order below, which takes items()[0] and
    // items()[1].
    RadioGroup2 = named(new TRadioGroup(QStringLiteral(" "), this), "RadioGroup2");
    RadioGroup2->setGeometry(592, 24, 105, 57);
    RadioGroup2->addItem(QStringLiteral(" "));
    RadioGroup2->addItem(QStringLiteral(" "));
    RadioGroup2->setItemIndex(0);

    Button1 = makeButton(this, "Button1", QStringLiteral("show"), 232, 312, 75, 17);
    Button2 = makeButton(this, "Button2", QStringLiteral(">>"), 544, 112, 17, 49);
    // Plain text so that the count is shown as typed; it stays hidden until tickLeftOut reports a
    // tick.
    TicksLeftOut = named(new QLabel(this), "TicksLeftOut");
    TicksLeftOut->setGeometry(8, 312, 216, 17);
    TicksLeftOut->setTextFormat(Qt::PlainText);
    TicksLeftOut->setStyleSheet(QStringLiteral("color: #a00000"));
    TicksLeftOut->hide();

    // Keyboard order: Start, Stop, the track bar, the help button, the read-outs, the option panel, the
    // folds.
    const QList<QWidget*> tabOrder = {BitBtn1,
                                      BitBtn2,
                                      TrackBar1,
                                      BitBtn3,
                                      LabeledEdit1,
                                      LabeledEdit2,
                                      LabeledEdit3,
                                      LabeledEdit5,
                                      LabeledEdit4,
                                      LabeledEdit6,
                                      LabeledEdit7,
                                      LabeledEdit8,
                                      LabeledEdit9,
                                      LabeledEdit10,
                                      LabeledEdit11,
                                      CheckBox1,
                                      CheckBox2,
                                      CheckBox3,
                                      CheckBox4,
                                      RadioGroup2->items()[0],
                                      RadioGroup2->items()[1],
                                      Button1,
                                      Button2};
    // Each call places a widget right after the one before it, so the 23 widgets give 22 calls and
    // one chain.
    for (qsizetype i = 1; i < tabOrder.size(); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
    connect(Timer1, &Timer::timeout, this, &TForm1::Timer1Timer);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

    // Every processor at once, beside this window: F2 anywhere in it, or the charts' one context menu entry.
    auto* processors = new QShortcut(QKeySequence(Qt::Key_F2), this);
    processors->setObjectName(QStringLiteral("ProcessorsShortcut"));
    // The processors window opens through guarded, as every handler here does.
    connect(processors, &QShortcut::activated, this, [this] { guarded([this] { openProcessors(); }); });
    // The lambda keeps which chart asked, so the menu opens at that chart's point turned into
    // screen coordinates.
    for (TPerformanceGraph* chart : {PerformanceGraph1, PerformanceGraph2, PerformanceGraph3}) {
        chart->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(chart, &QWidget::customContextMenuRequested, this,
                [this, chart](const QPoint& at) { chartMenu(chart, at); });
    }
}

// The menu lives on the stack: exec returns only when the menu closes, and the menu, its action
// and the action's connection go with it.
void TForm1::chartMenu(TPerformanceGraph* chart, const QPoint& at) {
    guarded([&] {
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("ChartMenu"));
        QAction* open = menu.addAction(QStringLiteral("Processors"));
        // The action's F2 does not open anything by itself here; the window's QShortcut does.
        open->setShortcut(QKeySequence(Qt::Key_F2));  // shown beside the entry
        open->setShortcutVisibleInContextMenu(true);
        connect(open, &QAction::triggered, this, [this] { guarded([this] { openProcessors(); }); });
        menu.exec(chart->mapToGlobal(at));
    });
}

// Creates the window once, parented to this one, and connects its choice once; later calls only
// bring it to the front.
void TForm1::openProcessors() {
    if (processors_ == nullptr) {
        processors_ = new ProcessorsWindow(this);
        processors_->followRun(run_);
        connect(processors_, &ProcessorsWindow::processorChosen, this,
                [this](int processor) { guarded([this, processor] { chooseProcessor(processor); }); });
    }
    processors_->show();
    processors_->raise();
    processors_->activateWindow();
}

// Counts since the last run started (runTimerSet resets it). The third call shows "3 ticks left
// out"; the tooltip keeps only the latest reason.
void TForm1::tickLeftOut(const std::string& why) {
    ++ticksLeftOut_;
    TicksLeftOut->setText(ticksLeftOut_ == 1
                              ? QStringLiteral("Counters shared: 1 tick left out")
                              : QStringLiteral("Counters shared: %1 ticks left out").arg(ticksLeftOut_));
    TicksLeftOut->setToolTip(QString::fromStdString(why));
    TicksLeftOut->show();
}

// The window is told only if it was ever opened; otherwise the choice waits in run_ until
// openProcessors hands it over.
void TForm1::chooseProcessor(int processor) {
    run_.chosen = processor;
    if (processors_ != nullptr) {
        processors_->followRun(run_);
    }
}

// Only starting a run takes a fresh snapshot of the controls and processor; stopping clears
// running and leaves the other fields from the last run.
void TForm1::runTimerSet(bool enabled) {
    run_.running = enabled;
    if (enabled) {
        ticksLeftOut_ = 0;
        TicksLeftOut->hide();
        run_.position = TrackBar1->value();
        run_.osMode = CheckBox1->isChecked();
        run_.userMode = CheckBox2->isChecked();
        // A processor set for the run wins; otherwise the one the calling thread is on now.
        run_.processor =
            runProcessor_ ? runProcessor_->processor() : platform::threadPlacement().currentProcessor();
        run_.engine = &measure::measurementState;
    }
    if (processors_ != nullptr) {
        processors_->followRun(run_);
    }
}

// Enables the next button first so that the focus can move to it before the leaving controls are
// disabled.
void TForm1::setMeasuring(bool measuring) {
    QPushButton* const next = measuring ? BitBtn2 : BitBtn1;
    QWidget* const leaving[] = {measuring ? BitBtn1 : BitBtn2, BitBtn3, TrackBar1};
    next->setEnabled(true);
    // A control about to be disabled hands the focus on; left to itself the focus would move on to a
    // read-out and blink its cursor. During a run the window itself takes it, so that no control holds the
    // focus: Enter and Space, pressed again right after Start, do nothing (Stop is not the default button),
    // while Esc still clicks Stop. After a run Start takes it back.
    QWidget* const focus = focusWidget();
    // Example: when a run starts with the focus on Start, the window takes it; when it ends with
    // the focus on the window, Start takes it.
    if (std::find(std::begin(leaving), std::end(leaving), focus) != std::end(leaving) ||
        (!measuring && focus == this)) {
        (measuring ? static_cast<QWidget*>(this) : next)->setFocus(Qt::OtherFocusReason);
    }
    (measuring ? BitBtn1 : BitBtn2)->setEnabled(false);
    // Help and the track bar are usable only between runs, as the run's settings were taken at its
    // start.
    BitBtn3->setEnabled(!measuring);
    TrackBar1->setEnabled(!measuring);
}

// Outer sizes are turned into the fixed client size by taking off the frame constants.
void TForm1::setOuterSize(int outerWidthValue, int outerHeightValue) {
    // Qt keeps the top-left corner when a window changes size.
    setFixedSize(outerWidthValue - FrameWidth, outerHeightValue - FrameHeight);
}

// Any width other than the wide one counts as narrow, so the first click always widens.
void TForm1::Button2Click() {
    guarded([this] {
        if (outerWidth() == WideOuterWidth) {
            setOuterSize(NarrowOuterWidth, outerHeight());
            Button2->setText(QStringLiteral(">>"));
        } else {
            setOuterSize(WideOuterWidth, outerHeight());
            Button2->setText(QStringLiteral("<<"));
        }
    });
}

// Same toggle for the height, between the tall and short outer heights, with the button's text
// naming the next action.
void TForm1::Button1Click() {
    guarded([this] {
        if (outerHeight() == TallOuterHeight) {
            setOuterSize(outerWidth(), ShortOuterHeight);
            Button1->setText(QStringLiteral("show"));
        } else {
            setOuterSize(outerWidth(), TallOuterHeight);
            Button1->setText(QStringLiteral("hide"));
        }
    });
}

// The check makes repeated calls with the same value do nothing, so the filter is installed and
// removed in pairs.
void TForm1::setInputEnabled(bool enabled) {
    if (enabled == inputEnabled_) {
        return;
    }
    inputEnabled_ = enabled;
    // Qt's own disabled state would grey every control; the input is held back before it reaches them.
    if (enabled) {
        qApp->removeEventFilter(this);
    } else {
        qApp->installEventFilter(this);
    }
}

// Only widgets in this window are filtered, so other windows such as Form2 keep their input.
// Returning true drops pointer, key, shortcut, hover and touch events; painting, timers and the
// rest pass through.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (!inputEnabled_ && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::HoverEnter:
            case QEvent::HoverLeave:
            case QEvent::HoverMove:
            case QEvent::Enter:
            case QEvent::Leave:
            case QEvent::TabletPress:
            case QEvent::TabletMove:
            case QEvent::TabletRelease:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TouchCancel:
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Input is held back before Form2 appears; nothing in this file gives it back, only a later
// setInputEnabled(true).
void TForm1::FormDblClick() {
    guarded([this] {
        setInputEnabled(false);
        if (Form2 != nullptr) {
            Form2->show();
        }
    });
}

// Only a double click on the bare surface is the window's; one on a control, a label or a chart that the
// control lets through is ignored here.
void TForm1::mouseDoubleClickEvent(QMouseEvent* event) {
    // childAt gives null only where no child lies under the point; a double click anywhere else,
    // or with another button, goes on to the parent.
    if (event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr) {
        event->accept();
        FormDblClick();
        return;
    }
    event->ignore();
}

// Start is the default button and Stop the cancel button: Enter and Esc reach here when the focused control
// does not take them (a focused button takes Enter itself).
void TForm1::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter carries the keypad modifier, which the mask leaves out, so it counts as plain.
    const bool plain =
        (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
    const int key = event->key();
    // The key is accepted even when Start is disabled, so it never reaches a parent.
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (BitBtn1->isEnabled()) {
            BitBtn1->click();
        }
        event->accept();
        return;
    }
    if (plain && key == Qt::Key_Escape) {
        if (BitBtn2->isEnabled()) {
            BitBtn2->click();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Centres once, on the first show the program asks for; shows from the window system, such as
// restoring a minimised window, leave the place alone. The outer size is used so that the frame is
// centred too.
void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centred_ || event->spontaneous()) {
        return;
    }
    centred_ = true;
    if (QScreen* screen = this->screen()) {
        move(centredTopLeft(screen->availableGeometry(), QSize(outerWidth(), outerHeight())));
    }
}

}  // namespace ui
