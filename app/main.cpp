// KVT: the command line, then the start-up order, and the teardown in reverse.
#include "app/command_line.h"
#include "app/display_check.h"
#include "app/fpu.h"
#include "app/headless_exec.h"
#include "app/run_files.h"
#include "app/startup.h"
#include "msr/counter_access.h"
#include "platform/privileges.h"
#include "ui/application.h"
#include "ui/end_signals.h"
#include "ui/error_later.h"

int main(int argc, char** argv) {
    ui::catchEndSignals();  // from here on an end signal, however early, ends the program the normal way
    const app::CommandLine commandLine = app::readCommandLine(app::programText(), argc, argv);
    if (!commandLine.run) {
        return commandLine.exitCode;
    }
    if (commandLine.options.headless) {
        ui::holdEndSignals();            // the headless program takes them from here on
        return app::execHeadless(argv);  // before anything of Qt's widgets or window system starts
    }
    const msr::CounterAccess access = commandLine.options.counters;
    platform::separatePrivileges(msr::helperRight(access));  // root stays with the helper, for one right
    if (!app::displayAvailable(app::programText().name)) {
        return 1;
    }
    // --log and --record: new files, created with the user's rights, or nothing starts.
    if (!app::openRunFiles(commandLine.options.log, commandLine.options.record, app::programText().name,
                           ui::showErrorLater)) {
        return 1;
    }
    app::setStartupControlWord();             // 1. the floating-point control word
    ui::Application application(argc, argv);  // 2. the application object
    app::failedStartEndsWithOne(application);
    msr::CounterConnection counters(access);  // 3. msrInterface or perf, set up before the main function
    // 4. the main function: gate, windows, loop; then the connection goes first, the application and
    // windows after it
    return app::mainFunction(application, commandLine.options);
}
