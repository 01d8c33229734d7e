// The application object's standard exception display and its guard around event handlers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <stdexcept>

#include "platform/message_box.h"
#include "tests/support/message_box_recorder.h"
#include "ui/application.h"

namespace {

TEST(ExceptionDisplay, AnEscapingExceptionIsShownWithItsMessageAndTheLoopGoesOn) {
    ui::Application* application = ui::application();
    ASSERT_NE(application, nullptr);
    const QString savedTitle = application->title();
    application->setTitle("KVT");
    support::MessageBoxRecorder boxes;

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ui::guarded([&] {
            ++ticks;
            if (ticks == 3) {
                QCoreApplication::exit(0);
            }
            throw std::runtime_error("Floating point division by zero");
        });
    });
    timer.start(1);
    QCoreApplication::exec();

    EXPECT_EQ(ticks, 3);  // the loop went on after each exception
    ASSERT_EQ(boxes.boxes().size(), 3u);
    EXPECT_EQ(boxes.boxes()[0].text, "Floating point division by zero");
    EXPECT_EQ(boxes.boxes()[0].caption, "KVT");
    EXPECT_EQ(boxes.boxes()[0].flags, platform::MbIconError);
    application->setTitle(savedTitle);
}

TEST(ExceptionDisplay, OneBoxAtATime) {
    ui::Application* application = ui::application();
    int shown = 0;
    // A box that, while it is open, sees another handler fail (as a tick does while the box waits).
    platform::MessageBoxHook previous =
        platform::setMessageBoxHook([&](const std::string&, const std::string&, unsigned) {
            ++shown;
            EXPECT_TRUE(application->exceptionBoxOpen());
            ui::guarded([] { throw std::runtime_error("second"); });
        });
    ui::guarded([] { throw std::runtime_error("first"); });
    platform::setMessageBoxHook(std::move(previous));

    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(application->exceptionBoxOpen());
    // The next failure after the box was closed is shown again.
    support::MessageBoxRecorder boxes;
    ui::guarded([] { throw std::runtime_error("third"); });
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "third");
}

TEST(ExceptionDisplay, AnExceptionOfAnotherTypeIsShownWithAnEmptyMessage) {
    support::MessageBoxRecorder boxes;
    ui::guarded([] { throw 42; });
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "");
}

}  // namespace
