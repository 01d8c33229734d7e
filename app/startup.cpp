#include "app/startup.h"

#include <QTimer>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/message_box.h"
#include "platform/processor.h"
#include "ui/application.h"
#include "ui/helper_watch.h"
#include "ui/main_window.h"
#include "ui/splash_window.h"

namespace app {

ProcessorIdentity readProcessorIdentity() {
    const platform::CpuidRegisters leaf0 = platform::cpuid(0);
    const platform::CpuidRegisters leaf1 = platform::cpuid(1);
    ProcessorIdentity identity;
    std::memcpy(identity.vendor.data() + 0, &leaf0.ebx, 4);
    std::memcpy(identity.vendor.data() + 4, &leaf0.edx, 4);
    std::memcpy(identity.vendor.data() + 8, &leaf0.ecx, 4);
    identity.vendor[12] = '\0';
    identity.family = (leaf1.eax >> 8) & 0xF;
    identity.extendedFamily = (leaf1.eax >> 20) & 0xFF;
    if (platform::cpuid(0x80000000).eax >= 0x80000007) {
        identity.invariantTsc = (platform::cpuid(0x80000007).edx & (1u << 8)) != 0;
    }
    return identity;
}

bool processorSupported(const ProcessorIdentity& identity) {
    return std::strcmp(identity.vendor.data(), "GenuineIntel") == 0 && identity.family == 6;
}

bool processorSupported(const ProcessorIdentity& identity, msr::CounterAccess access) {
    if (access == msr::CounterAccess::Msr) {
        return processorSupported(identity);
    }
    const bool amd = std::strcmp(identity.vendor.data(), "AuthenticAMD") == 0 && identity.family == 0xF &&
                     identity.family + identity.extendedFamily >= 0x17;
    return (processorSupported(identity) || amd) && identity.invariantTsc;
}

int mainFunction(ui::Application& application, const Options& options) {
    const ProcessorIdentity identity = readProcessorIdentity();
    if (!processorSupported(identity, msr::counterAccess())) {
        platform::messageBox(RefusalText, RefusalCaption, platform::MbOk | platform::MbIconError);
        return 0;
    }
    // Anything escaping the set-up or the loop is shown by the standard exception display.
    try {
        application.initialize();
        application.setTitle(ApplicationTitle);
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
