/*
 * Tests the fading splash window together with the main window. The fixture points the globals
 * ui::Form1 and ui::Form2 at its own two windows and drives the fade by emitting Timer1's timeout
 * itself, so no real time passes. The tests cover the splash's hidden, transparent start, one
 * alpha step per tick up to 255 with the timer stopping a tick later, centring on the screen, a
 * reset on every show, and that only a full click on the picture hides it and gives the main
 * window its input back.
 */
#include <gtest/gtest.h>

#include <QScreen>
#include <memory>

#include "tests/support/qt/widget_events.h"
#include "ui/main_window.h"
#include "ui/splash_window.h"

namespace {

using ui::TForm1;
using ui::TForm2;

class SplashWindowTest : public ::testing::Test {
  protected:
    // Set before any test body runs; TearDown clears them, so no later test keeps pointers to
    // windows the fixture has destroyed.
    void SetUp() override {
        ui::Form1 = &form;
        ui::Form2 = &splash;
    }
    void TearDown() override {
        splash.hide();
        ui::Form1 = nullptr;
        ui::Form2 = nullptr;
    }
    // Each emitted timeout is one fade step, so the 2 ms interval is never waited on.
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            emit splash.Timer1->timeout();
        }
    }

    TForm1 form;
    TForm2 splash;
};

TEST_F(SplashWindowTest, IsCreatedHiddenTransparentAndSizedToItsPicture) {
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(splash.AlphaBlendValue(), 0);
    EXPECT_EQ(splash.windowOpacity(), 0.0);
    EXPECT_FALSE(splash.Timer1->enabled());
    EXPECT_EQ(splash.Timer1->interval(), 2);
    EXPECT_EQ(splash.size(), QSize(300, 250));
    EXPECT_EQ(splash.Image1->geometry(), QRect(0, 0, 300, 250));
    EXPECT_EQ(splash.Image1->picture().size(), QSize(300, 250));
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(splash.windowTitle(), QString::fromLatin1("Form2"));
}

TEST_F(SplashWindowTest, FadesInOneStepPerTickAndTheTwoHundredFiftySixthTickStops) {
    splash.show();
    EXPECT_EQ(splash.AlphaBlendValue(), 0);
    EXPECT_TRUE(splash.Timer1->enabled());
    ticks(1);
    EXPECT_EQ(splash.AlphaBlendValue(), 1);
    // 1 + 127 = 128 steps, so opacity is 128 / 255, about 0.502; 127 more reach 255.
    ticks(127);
    EXPECT_EQ(splash.AlphaBlendValue(), 128);
    EXPECT_NEAR(splash.windowOpacity(), 128 / 255.0, 0.005);
    ticks(127);
    EXPECT_EQ(splash.AlphaBlendValue(), 255);
    EXPECT_TRUE(splash.Timer1->enabled()) << "255 ticks reach opaque, the next one stops";
    ticks(1);
    EXPECT_EQ(splash.AlphaBlendValue(), 255);
    EXPECT_FALSE(splash.Timer1->enabled());
    EXPECT_EQ(splash.windowOpacity(), 1.0);
}

TEST_F(SplashWindowTest, OpensCentredOnTheScreen) {
    splash.show();
    const QRect area = splash.screen()->availableGeometry();
    EXPECT_EQ(splash.pos(),
              QPoint(area.left() + (area.width() - 300) / 2, area.top() + (area.height() - 250) / 2));
}

TEST_F(SplashWindowTest, EveryShowStartsTransparent) {
    splash.show();
    ticks(300);
    splash.hide();
    splash.show();
    EXPECT_EQ(splash.AlphaBlendValue(), 0);
    EXPECT_EQ(splash.windowOpacity(), 0.0);
    EXPECT_TRUE(splash.Timer1->enabled());
}

// The double-click at (170, 290) on the main window shows the splash and disables the main
// window's input. After 10 ticks the alpha is 10, so 245 more ticks reach 255 while the splash is
// hidden, and the tick after that stops the timer.
TEST_F(SplashWindowTest, ClickOnThePictureClosesAtOnceAndTheFadeRunsOnHidden) {
    form.show();
    support::doubleClick(form, QPoint(170, 290));
    ASSERT_TRUE(splash.isVisible());
    ASSERT_FALSE(form.inputEnabled());
    ticks(10);

    support::click(*splash.Image1, QPoint(150, 120));
    EXPECT_FALSE(splash.isVisible());
    EXPECT_TRUE(form.inputEnabled());
    EXPECT_EQ(splash.AlphaBlendValue(), 10);
    EXPECT_TRUE(splash.Timer1->enabled());

    ticks(245);
    EXPECT_EQ(splash.AlphaBlendValue(), 255);
    ticks(1);
    EXPECT_FALSE(splash.Timer1->enabled());

    support::doubleClick(form, QPoint(170, 290));
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(splash.AlphaBlendValue(), 0);
}

TEST_F(SplashWindowTest, OnlyTheClickOnThePictureEnablesTheMainWindow) {
    form.show();
    support::doubleClick(form, QPoint(170, 290));
    ticks(300);
    EXPECT_FALSE(form.inputEnabled()) << "the fade ending does not enable it";
    support::doubleClick(form, QPoint(170, 290));
    EXPECT_FALSE(form.inputEnabled());
    // A press that ends outside the picture is no click.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(splash.Image1, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(400, 10), QPointF(400, 10), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(splash.Image1, &release);
    EXPECT_FALSE(form.inputEnabled());
    EXPECT_TRUE(splash.isVisible());
    support::click(*splash.Image1, QPoint(5, 5));
    EXPECT_TRUE(form.inputEnabled());
}

}  // namespace
