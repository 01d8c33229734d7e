// The simulated machine lives inside the process and needs no rights: kvt-sim started through sudo or
// pkexec goes on as the user who asked for it, as kvt's window does. Root's own kvt-sim stays root's.
#include "platform/privileges.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/sim/sim_driver.h"
#include "platform/user_rights.h"

namespace {

int helperPipe[2] = {-1, -1};  // a simulated helper: its end closes the write end

}  // namespace

namespace sim {

void simulateHelper() {
    endHelper();
    platform::helperEnded();
    if (::pipe2(helperPipe, O_CLOEXEC) != 0) {
        helperPipe[0] = helperPipe[1] = -1;
    }
}

void endHelper() {
    if (helperPipe[1] >= 0) {
        ::close(helperPipe[1]);
        helperPipe[1] = -1;
    }
}

}  // namespace sim

namespace platform {

void separatePrivileges(contract::HelperRight) {
    if (::geteuid() != 0 || !runsForAUser()) {
        return;
    }
    dropRootToUser();
    // The change of user made the process undumpable; holding nothing of root's, it may be debugged as any
    // process of its user.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

int helperWatchDescriptor() {
    return helperPipe[0];
}

bool helperEnded() {
    if (helperPipe[0] < 0 || helperPipe[1] >= 0) {
        return false;
    }
    ::close(helperPipe[0]);
    helperPipe[0] = -1;
    return true;
}

}  // namespace platform
