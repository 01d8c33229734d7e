// main() of every Qt test executable: the application object on the offscreen platform, then the tests.
#include <gtest/gtest.h>

#include <QByteArray>

#include "ui/application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ui::Application application(argc, argv);
    return RUN_ALL_TESTS();
}
