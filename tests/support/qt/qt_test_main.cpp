// main() of every Qt test executable: the application object on the offscreen platform, then the tests.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "app/processor_source.h"
#include "platform/message_box.h"
#include "ui/application.h"
#include "ui/processors_window.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Qt wants a private runtime folder; give it one instead of a warning in every test's output.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
        QFile::setPermissions(runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }
    ui::Application application(argc, argv);
    ui::setProcessorSource(app::processorSource);  // as the program's start-up hands it in
    // A modal box would wait for a user who is not there: a test that shows one unexpectedly fails.
    platform::setMessageBoxHook([](const std::string& text, const std::string& caption, unsigned) {
        ADD_FAILURE() << "unexpected message box \"" << caption << "\": " << text;
    });
    return RUN_ALL_TESTS();
}
