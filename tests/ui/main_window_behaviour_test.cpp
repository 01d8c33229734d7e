/*
 * Tests of the main window's behaviour: folding by its width and height buttons, Enter, Esc and
 * Space handling, the double-click that shows the splash and blocks input, Start and Stop moving
 * the controls between idle and measuring, emptied charts on Start, and centring on the screen.
 * The fixture builds both windows, publishes them through the globals ui::Form1 and ui::Form2, and
 * counts clicks on Start (BitBtn1) and Stop (BitBtn2). Tests read these counters rather than the
 * run's effects, so a key that reaches the wrong button shows up as a wrong count.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>
#include <cstdlib>
#include <memory>
#include <string>

#include "msr/msr_interface.h"
#include "platform/sim/sim_driver.h"
#include "tests/support/qt/form_states.h"
#include "tests/support/qt/widget_events.h"
#include "tests/support/sim_driver_folder.h"
#include "ui/main_window.h"
#include "ui/splash_window.h"

namespace {

using ui::TForm1;
using ui::TForm2;

// Both windows, reachable through their globals as the handlers expect.
class MainWindowTest : public ::testing::Test {
  protected:
    // The form is built before the splash, and the globals are set only once both exist. The
    // lambdas capture this, and each connection ends when the form it sits on is destroyed.
    void SetUp() override {
        form = std::make_unique<TForm1>();
        splash = std::make_unique<TForm2>();
        ui::Form1 = form.get();
        ui::Form2 = splash.get();
        QObject::connect(form->BitBtn1, &QPushButton::clicked, [this] { ++startClicks; });
        QObject::connect(form->BitBtn2, &QPushButton::clicked, [this] { ++stopClicks; });
    }
    // Clears the globals before the unique_ptr members destroy the windows, so no later test can
    // reach a freed window through them.
    void TearDown() override {
        ui::Form1 = nullptr;
        ui::Form2 = nullptr;
    }
    // Focus only takes effect in the active window, hence setActiveWindow first. A failing ASSERT
    // here returns from this helper only, not from the calling test.
    void showAndFocus(QWidget* control) {
        form->show();
        QApplication::setActiveWindow(form.get());
        control->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(form->focusWidget(), control);
    }

    // Start and Stop write the counters' registers: through a driver connection on the simulated machine.
    support::SimDriverFolder driver;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm2> splash;
    int startClicks = 0;
    int stopClicks = 0;
};

// Width clicks toggle the outer width between 575 and 714, and height clicks toggle the outer
// height between 372 and 482. For example, {3, 2}: three width clicks end at 714 with "<<", and
// two height clicks return to 372 with "show".
TEST_F(MainWindowTest, FoldsReachAllFourCombinationsByTheWindowsOuterSize) {
    struct Case {
        int widthClicks, heightClicks;
        int outerWidth, outerHeight;
        const char* widthCaption;
        const char* heightCaption;
    };
    const Case cases[] = {{0, 0, 575, 372, ">>", "show"}, {1, 0, 714, 372, "<<", "show"},
                          {0, 1, 575, 482, ">>", "hide"}, {1, 1, 714, 482, "<<", "hide"},
                          {2, 1, 575, 482, ">>", "hide"}, {3, 2, 714, 372, "<<", "show"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.widthClicks << " x Button2, " << c.heightClicks << " x Button1");
        TForm1 window;
        window.move(120, 90);
        for (int i = 0; i < c.widthClicks; ++i) {
            window.Button2->click();
        }
        for (int i = 0; i < c.heightClicks; ++i) {
            window.Button1->click();
        }
        EXPECT_EQ(window.outerWidth(), c.outerWidth);
        EXPECT_EQ(window.outerHeight(), c.outerHeight);
        // The client area is the outer size less 8 across and 34 down: 714 x 482 gives 706 x 448.
        EXPECT_EQ(window.size(), QSize(c.outerWidth - 8, c.outerHeight - 34));
        // Equal minimum and maximum sizes mean each fold leaves the window fixed, not resizable.
        EXPECT_EQ(window.minimumSize(), window.maximumSize());
        EXPECT_EQ(window.Button2->text(), QString::fromLatin1(c.widthCaption));
        EXPECT_EQ(window.Button1->text(), QString::fromLatin1(c.heightCaption));
        EXPECT_EQ(window.pos(), QPoint(120, 90)) << "the top-left corner stays";
        // The fold buttons stay inside the client area in every state.
        EXPECT_TRUE(window.rect().contains(window.Button1->geometry()));
        EXPECT_TRUE(window.rect().contains(window.Button2->geometry()));
    }
}

// The folds look at the window, not at a remembered state or the caption.
TEST_F(MainWindowTest, AnyWidthOrHeightOtherThanTheWideOrTallOneUnfolds) {
    // Outer 650 x 400 is neither folded nor unfolded, and the "<<" caption claims unfolded. The
    // click still widens the window to 714 because only the actual width counts.
    form->setFixedSize(650 - 8, 400 - 34);
    form->Button2->setText("<<");
    form->Button2->click();
    EXPECT_EQ(form->outerWidth(), 714);
    EXPECT_EQ(form->Button2->text(), QString::fromLatin1("<<"));
    form->Button1->click();
    EXPECT_EQ(form->outerHeight(), 482);
    EXPECT_EQ(form->Button1->text(), QString::fromLatin1("hide"));
    form->Button2->click();
    EXPECT_EQ(form->outerWidth(), 575);
    EXPECT_EQ(form->Button2->text(), QString::fromLatin1(">>"));
}

// CheckBox1 lies outside the folded client area, yet Tab reaches it and Space toggles it off, so
// it stays enabled.
TEST_F(MainWindowTest, FoldedControlsStayEnabledAndInTheKeyboardOrder) {
    showAndFocus(form->LabeledEdit11);
    EXPECT_FALSE(form->rect().contains(form->CheckBox1->geometry()));
    support::pressKey(*form, Qt::Key_Tab);
    EXPECT_EQ(form->focusWidget(), form->CheckBox1) << "Tab reaches the folded option panel";
    support::pressKey(*form, Qt::Key_Space);
    EXPECT_FALSE(form->CheckBox1->isChecked());
}

// Pixels of two pictures of one size whose colours differ by more than a rounding step.
int visiblyDifferentPixels(const QImage& a, const QImage& b) {
    // Pictures of different sizes count as wholly different: every pixel of a.
    if (a.size() != b.size()) {
        return a.width() * a.height();
    }
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // A channel must differ by more than 8 to count: 100 against 108 is equal, 100 against
            // 109 is not.
            if (std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8 ||
                std::abs(qBlue(p) - qBlue(q)) > 8) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(MainWindowTest, DoubleClickOnTheBareSurfaceShowsTheSplashAndDisablesTheWindowWhichKeepsItsLook) {
    const QPoint bare(170, 290);
    // The point must hit no child, or the double-click would land on a control instead of the
    // surface.
    ASSERT_EQ(form->childAt(bare), nullptr);
    // Starting a run enables Stop, so the later Esc and click have something they could trigger.
    form->BitBtn1->click();  // a run goes on behind the splash
    showAndFocus(form->CheckBox1);
    support::doubleClick(*form, bare);
    EXPECT_FALSE(form->inputEnabled());
    EXPECT_TRUE(splash->isVisible());
    // Not Qt's disabled state: every control is drawn as it was, none greyed.
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(form->BitBtn2->isEnabled());
    const QImage disabled = form->grab().toImage();
    // Input is re-enabled only long enough to grab the enabled look for comparison, then blocked
    // again.
    form->setInputEnabled(true);
    // Qt's greyed look changes every label and caption (thousands of pixels); two grabs of one state differ
    // in a few dozen at most.
    EXPECT_LT(visiblyDifferentPixels(form->grab().toImage(), disabled), 500)
        << "the disabled window looks other than the enabled one";
    form->setInputEnabled(false);
    // It ignores every input: clicks, keys (Esc would click Stop, Space would toggle the focused box).
    support::click(*form->BitBtn2, form->BitBtn2->rect().center());
    support::pressKey(*form, Qt::Key_Escape);
    support::pressKey(*form->CheckBox1, Qt::Key_Space);
    support::doubleClick(*form, bare);
    EXPECT_EQ(stopClicks, 0);
    EXPECT_TRUE(form->CheckBox1->isChecked());
    // The run is still on, so blocking input changed nothing about the measuring state.
    support::expectMeasuringControls(*form, true);
    // Clicking the splash image restores input, and Esc then reaches Stop once.
    splash->Image1Click();
    EXPECT_TRUE(form->inputEnabled());
    support::pressKey(*form, Qt::Key_Escape);
    EXPECT_EQ(stopClicks, 1);
}

TEST_F(MainWindowTest, EnterOrSpaceRightAfterStartDoesNotStopTheRun) {
    struct Case {
        const char* name;
        int key;
    };
    const Case cases[] = {
        {"Enter", Qt::Key_Return}, {"keypad Enter", Qt::Key_Enter}, {"Space", Qt::Key_Space}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showAndFocus(form->BitBtn1);
        support::pressKey(*form->BitBtn1, Qt::Key_Space);  // Start, from the keyboard
        ASSERT_EQ(startClicks, 1);
        support::expectMeasuringControls(*form, true);
        // No control holds the focus: nothing to blink, nothing that takes the key for itself.
        EXPECT_EQ(QApplication::focusWidget(), form.get());
        support::pressKey(*QApplication::focusWidget(), c.key);
        EXPECT_EQ(stopClicks, 0);
        support::expectMeasuringControls(*form, true);
        // Esc still stops, and Start has the focus again.
        support::pressKey(*QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(stopClicks, 1);
        // Stopping hands the focus back to Start, ready for the next case.
        EXPECT_EQ(QApplication::focusWidget(), form->BitBtn1);
        // Each case starts a fresh run, so the counters restart at zero.
        startClicks = stopClicks = 0;
    }
}

TEST_F(MainWindowTest, DoubleClickOnAControlDoesNothing) {
    form->show();
    // BitBtn2 is disabled because no run is on, and a double-click on it must still not reach the
    // window.
    QWidget* controls[] = {form->Label1,
                           form->LabeledEdit3->EditLabel,
                           form->PerformanceGraph2,
                           form->ProgressBar1,
                           form->LabeledEdit1,
                           form->BitBtn3,
                           form->BitBtn2 /* disabled */,
                           form->Button1};
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        support::doubleClick(*control, control->rect().center());
        EXPECT_TRUE(form->isEnabled());
        EXPECT_FALSE(splash->isVisible());
    }
}

TEST_F(MainWindowTest, EnterClicksStartAndEscClicksStopOnlyWhileEnabled) {
    struct Case {
        const char* name;
        bool measuring;
        int key;
        Qt::KeyboardModifiers modifiers;
        int starts, stops;
    };
    // Only a bare Enter while idle (keypad included) clicks Start, and only a bare Esc while
    // measuring clicks Stop. A modifier, or the other state, does nothing.
    const Case cases[] = {
        {"Enter while idle", false, Qt::Key_Return, Qt::NoModifier, 1, 0},
        {"keypad Enter while idle", false, Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
        {"Shift+Enter", false, Qt::Key_Return, Qt::ShiftModifier, 0, 0},
        {"Ctrl+Enter", false, Qt::Key_Return, Qt::ControlModifier, 0, 0},
        {"Alt+Enter", false, Qt::Key_Return, Qt::AltModifier, 0, 0},
        {"Esc while idle", false, Qt::Key_Escape, Qt::NoModifier, 0, 0},
        {"Esc while measuring", true, Qt::Key_Escape, Qt::NoModifier, 0, 1},
        {"Shift+Esc while measuring", true, Qt::Key_Escape, Qt::ShiftModifier, 0, 0},
        {"Enter while measuring", true, Qt::Key_Return, Qt::NoModifier, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each key is tried with an edit, a check box and a slider holding the focus.
        for (QWidget* focus :
             {static_cast<QWidget*>(form->LabeledEdit2), static_cast<QWidget*>(form->CheckBox1),
              static_cast<QWidget*>(form->TrackBar1)}) {
            SCOPED_TRACE(focus->objectName().toStdString());
            form->setMeasuring(c.measuring);
            form->TrackBar1->setEnabled(true);  // keeps the focus target reachable in both states
            showAndFocus(focus);
            // Counters are reset after setMeasuring and focusing, so only the key press is
            // counted.
            startClicks = stopClicks = 0;
            support::pressKey(*form, c.key, c.modifiers);
            EXPECT_EQ(startClicks, c.starts);
            EXPECT_EQ(stopClicks, c.stops);
            // Returns the window to idle before the next focus target is tried.
            form->BitBtn2Click();
        }
    }
}

// With Button2 focused, Enter clicks it and the window widens to 714, and Start stays unclicked.
TEST_F(MainWindowTest, AFocusedButtonTakesEnterForItself) {
    showAndFocus(form->Button2);
    support::pressKey(*form, Qt::Key_Return);
    EXPECT_EQ(startClicks, 0);
    EXPECT_EQ(form->outerWidth(), 714);

    int helpClicks = 0;
    QObject::connect(form->BitBtn3, &QPushButton::clicked, [&] { ++helpClicks; });
    showAndFocus(form->BitBtn3);
    support::pressKey(*form, Qt::Key_Return);
    EXPECT_EQ(helpClicks, 1);
    EXPECT_EQ(startClicks, 0);

    // Esc is not a button's key: it still clicks Stop.
    form->BitBtn1->click();
    startClicks = 0;
    showAndFocus(form->Button1);
    support::pressKey(*form, Qt::Key_Escape);
    EXPECT_EQ(stopClicks, 1);
    // Esc did not click the focused Button1, whose caption stays "show".
    EXPECT_EQ(form->Button1->text(), QString::fromLatin1("show"));
}

TEST_F(MainWindowTest, StartAndStopMoveTheControlsBetweenIdleAndMeasuring) {
    form->TrackBar1->setValue(3);
    form->BitBtn1->click();
    support::expectMeasuringControls(*form, true);
    // The timer interval is the slider value times 77: 3 gives 231.
    EXPECT_EQ(form->Timer1->interval(), 3 * 77);

    form->BitBtn2->click();
    support::expectMeasuringControls(*form, false);
}

TEST_F(MainWindowTest, StartEmptiesTheCharts) {
    for (ui::TPerformanceGraph* graph :
         {form->PerformanceGraph1, form->PerformanceGraph2, form->PerformanceGraph3}) {
        // Twenty points of 60 raise each graph's scale to 100 before Start.
        for (int i = 0; i < 20; ++i) {
            graph->DataPoint(0x00AAFF, 60);
            graph->Update();
        }
        ASSERT_EQ(graph->scale(), 100);
    }
    form->BitBtn1->click();
    for (ui::TPerformanceGraph* graph :
         {form->PerformanceGraph1, form->PerformanceGraph2, form->PerformanceGraph3}) {
        EXPECT_EQ(graph->scale(), 0);
        EXPECT_EQ(graph->StepSize(), 1);
        const QImage& picture = graph->picture();
        // Neither pixel may still be in the colour these points were expected to be drawn in, once
        // Start has emptied the chart.
        EXPECT_NE(picture.pixel(152, 199), qRgb(255, 170, 0));
        EXPECT_NE(picture.pixel(140, 199), qRgb(255, 170, 0));
    }
}

// (area - outer size) / 2 in whole pixels: on 1280 x 1024 the 575 x 372 window opens at +352+326.
TEST(CentredTopLeft, IsHalfTheSpareRoomFromTheAreasCorner) {
    struct Case {
        QRect area;
        QSize outer;
        QPoint expected;
    } const cases[] = {
        {{0, 0, 1280, 1024}, {575, 372}, {352, 326}}, {{0, 0, 1280, 1024}, {300, 250}, {490, 387}},
        {{0, 0, 800, 600}, {575, 372}, {112, 114}},   {{100, 30, 1180, 994}, {722, 482}, {329, 286}},
        {{0, 0, 300, 200}, {575, 372}, {-137, -86}},  // larger than the area: it overhangs both sides
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::centredTopLeft(c.area, c.outer), c.expected)
            << c.outer.width() << "x" << c.outer.height();
    }
}

TEST_F(MainWindowTest, OpensCentredOnTheScreen) {
    form->show();
    const QRect area = form->screen()->availableGeometry();
    // The same half-the-spare-room rule, applied to the screen's available area and the window's
    // outer size.
    EXPECT_EQ(form->pos().x(), area.left() + (area.width() - form->outerWidth()) / 2);
    EXPECT_EQ(form->pos().y(), area.top() + (area.height() - form->outerHeight()) / 2);
}

}  // namespace
