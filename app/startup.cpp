#include "app/startup.h"

#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "app/processor_source.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "ui/application.h"
#include "ui/helper_watch.h"
#include "ui/main_window.h"
#include "ui/processors_window.h"
#include "ui/splash_window.h"

namespace app {

void failedStartEndsWithOne(ui::Application& application) {
    platform::setExitHook([&application](std::uint32_t exitCode) {
        if (exitCode == 0 && !application.ending()) {
            std::fflush(nullptr);
            std::_Exit(1);
        }
    });
}

int mainFunction(ui::Application& application, const Options& options) {
    const ProcessorIdentity identity = readProcessorIdentity();
    if (!processorSupported(identity, msr::counterAccess())) {
        platform::messageBox(RefusalText, RefusalCaption, platform::MbOk | platform::MbIconError);
        return application.ending() ? 0 : 1;
    }
    // Anything escaping the set-up or the loop is shown by the standard exception display.
    try {
        application.initialize();
        application.setTitle(ApplicationTitle);
        ui::setProcessorSource(processorSource);
        ui::setSensorSource([] { return app::sensorSource(); });
        ui::Form1 = application.createForm<ui::TForm1>();
        ui::Form2 = application.createForm<ui::TForm2>();
        new ui::HelperWatch(&application);  // the window notices at once when its privileged helper ends
        if (options.processors) {
            // After the main window shows, so it opens beside it.
            QTimer::singleShot(0, ui::Form1, [] { ui::guarded([] { ui::Form1->openProcessors(); }); });
        }
        application.run();
    } catch (const std::exception& error) {
        application.showException(error);
    } catch (...) {
        application.showException(std::runtime_error(""));
    }
    return 0;
}

}  // namespace app
