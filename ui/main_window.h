// TForm1, the main window: three charts with their level bars, eleven read-outs, Start and Stop, and the
// option panel and lower block that the two fold buttons show and hide.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPoint>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QSlider>
#include <QString>
#include <QWidget>
#include <optional>

#include "platform/affinity.h"
#include "ui/labeled_edit.h"
#include "ui/level_bar.h"
#include "ui/performance_graph.h"
#include "ui/processors_window.h"
#include "ui/radio_group.h"
#include "ui/timer.h"

namespace ui {

inline constexpr const char* MainCaption = "KORVALENT Intel RazeVI 0 https://kvt.example.org/";

// The outer size is the client size plus a fixed frame, so the fold sizes mean the same on every desktop.
inline constexpr int FrameWidth = 8;
inline constexpr int FrameHeight = 34;
inline constexpr int InitialClientWidth = 567;
inline constexpr int InitialClientHeight = 338;
inline constexpr int WideOuterWidth = 714;
inline constexpr int NarrowOuterWidth = 575;
inline constexpr int TallOuterHeight = 482;
inline constexpr int ShortOuterHeight = 372;

// Where a window of the given outer size goes to sit centred in an area: (area - outer) / 2 from the area's
// corner, in whole pixels.
QPoint centredTopLeft(const QRect& area, const QSize& outer);

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);

    Timer* Timer1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QSlider* TrackBar1;
    QPushButton* BitBtn3;
    TPerformanceGraph* PerformanceGraph1;
    TPerformanceGraph* PerformanceGraph2;
    QLabel* Label1;
    QLabel* Label2;
    TLevelBar* ProgressBar1;
    TLevelBar* ProgressBar2;
    TLabeledEdit* LabeledEdit1;
    TLabeledEdit* LabeledEdit2;
    TPerformanceGraph* PerformanceGraph3;
    TLabeledEdit* LabeledEdit3;
    TLabeledEdit* LabeledEdit5;
    TLevelBar* ProgressBar3;
    QLabel* Label3;
    TLabeledEdit* LabeledEdit4;
    TLabeledEdit* LabeledEdit6;
    TLabeledEdit* LabeledEdit7;
    TLabeledEdit* LabeledEdit8;
    TLabeledEdit* LabeledEdit9;
    TLabeledEdit* LabeledEdit10;
    TLabeledEdit* LabeledEdit11;
    TRadioGroup* RadioGroup1;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;
    QCheckBox* CheckBox4;
    TRadioGroup* RadioGroup2;
    QPushButton* Button1;
    QPushButton* Button2;
    // Below the read-outs, shown once a tick of the run was left out because another program shared the
    // counters: such a tick is no failure, so it raises no box and the run goes on.
    QLabel* TicksLeftOut;

    // The window's size with its frame: what the folds test and set.
    int outerWidth() const { return width() + FrameWidth; }
    int outerHeight() const { return height() + FrameHeight; }

    // The controls' states while measuring (Start) or idle (before the first Start and after Stop).
    void setMeasuring(bool measuring);
    // The driver connection is gone for good (the privileged helper ended): a run ends as Stop ends it,
    // without the register writes, and nothing can start again.
    void driverLost();

    // The window disabled while the splash shows: it ignores every input (mouse, keys, wheel, hover) but
    // keeps its look, every control drawn as it was; a run goes on meanwhile.
    void setInputEnabled(bool enabled);
    bool inputEnabled() const { return inputEnabled_; }

    // The Processors window: F2, the charts' context menu and --processors open it; it is made at the first.
    void openProcessors();
    ProcessorsWindow* processorsWindow() const { return processors_; }
    // The run's timer went on (the last step of Start) or off (the first of Stop).
    void runTimerSet(bool enabled);
    // The processor the next Start keeps its thread on, as `taskset -c processor` would; -1: the one the
    // thread runs on at Start (or the only one its affinity allows).
    void chooseProcessor(int processor);
    int chosenProcessor() const { return run_.chosen; }
    // A tick of this run was left out because the counters were shared (`why` for the tooltip).
    void tickLeftOut(const std::string& why);
    int ticksLeftOut() const { return ticksLeftOut_; }

  public slots:
    void BitBtn1Click();
    void BitBtn2Click();
    void FormDblClick();
    void Timer1Timer();
    void Button2Click();
    void Button1Click();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void setOuterSize(int outerWidth, int outerHeight);
    void chartMenu(TPerformanceGraph* chart, const QPoint& at);

    bool centred_ = false;
    bool inputEnabled_ = true;
    // The measuring thread's processor for the run: held from Start to Stop, and given back when the
    // window is destroyed during a run.
    std::optional<platform::PinnedThread> runProcessor_;
    ProcessorsWindow* processors_ = nullptr;
    RunState run_;
    int ticksLeftOut_ = 0;
};

extern TForm1* Form1;

}  // namespace ui
