// The signals that end the program reach the event loop and end it there, as closing the main window does,
// also while a modal box waits, and also before the message loop runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "ui/application.h"
#include "ui/end_signals.h"

namespace {

TEST(EndSignals, ASignalDuringAModalBoxClosesTheBoxAndEndsTheLoopOnThisThread) {
    ui::Application* application = ui::application();
    ASSERT_NE(application, nullptr);
    bool boxReturned = false;
    bool endedOnThisThread = false;
    const std::thread::id uiThread = std::this_thread::get_id();
    QObject::connect(application, &QCoreApplication::aboutToQuit,
                     [&] { endedOnThisThread = std::this_thread::get_id() == uiThread; });
    QTimer::singleShot(0, [&] {
        QMessageBox box(QMessageBox::NoIcon, "KVT", "waiting for nobody", QMessageBox::Ok);
        QTimer::singleShot(50, [] { std::raise(SIGTERM); });
        box.exec();
        boxReturned = true;
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });  // a loop that never ends fails here
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(boxReturned);
    EXPECT_TRUE(application->ending());
    EXPECT_TRUE(endedOnThisThread);
}

TEST(EndSignals, ASignalBeforeTheMessageLoopEndsItBeforeItShowsAnything) {
    ui::Application* application = ui::application();
    ASSERT_NE(application, nullptr);
    QWidget* main = application->createForm<QWidget>();
    std::raise(SIGINT);
    // As the loop of a box shown during the start-up would.
    const QDeadlineTimer deadline(20000);
    while (!application->ending() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_TRUE(application->ending());
    EXPECT_EQ(application->run(), 0);
    EXPECT_FALSE(main->isVisible());
}

TEST(EndSignals, SignalsInARowEndTheProgramOnceAndNeverByTheirDefaultAction) {
    ui::Application* application = ui::application();
    ASSERT_NE(application, nullptr);
    int ends = 0;
    auto* watcher = application->findChild<ui::EndSignals*>();
    ASSERT_NE(watcher, nullptr);
    QObject::connect(watcher, &ui::EndSignals::received, [&](int) { ++ends; });
    for (const int signalNumber : {SIGTERM, SIGTERM, SIGINT, SIGHUP, SIGTERM}) {
        std::raise(signalNumber);  // the default action would end this test program here
    }
    const QDeadlineTimer deadline(20000);
    while (ends < 5 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(ends, 5);
    EXPECT_TRUE(application->ending());
    // Once the watcher is gone (the teardown), the signals are ignored, not given their default action.
    delete watcher;
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        std::raise(signalNumber);
    }
    new ui::EndSignals(application);  // the next test program's state: watched again
    SUCCEED() << "still running";
}

}  // namespace

// kvt --headless execs another program: an end signal caught before, and one sent after, must wait for it,
// pending, instead of being lost in the pipe or ending the process by its default action.
TEST(EndSignals, HeldBeforeAnExecTheyWaitPendingForTheNextProgram) {
    EXPECT_EXIT(
        {
            ui::catchEndSignals();
            std::raise(SIGHUP);  // caught: a byte in the pipe
            ui::holdEndSignals();
            std::raise(SIGTERM);  // blocked: pending at once
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            std::_Exit(sigismember(&pending, SIGHUP) == 1 && sigismember(&pending, SIGTERM) == 1 &&
                               sigismember(&pending, SIGINT) == 0
                           ? 7
                           : 1);
        },
        testing::ExitedWithCode(7), "");
}
