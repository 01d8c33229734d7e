// KVT: the start-up order, and the teardown in reverse.
#include "app/fpu.h"
#include "app/startup.h"
#include "msr/msr_interface.h"
#include "platform/privileges.h"
#include "ui/application.h"

int main(int argc, char** argv) {
    platform::separatePrivileges();           // 0. root stays with the helper; the rest runs as the user
    app::setStartupControlWord();             // 1. the floating-point control word
    ui::Application application(argc, argv);  // 2. the application object
    msr::DriverConnection driverConnection;   // 3. msrInterface, set up before the main function
    app::mainFunction(application);           // 4. the main function: gate, windows, message loop
    return 0;                                 // the connection goes first, then the application and windows
}
