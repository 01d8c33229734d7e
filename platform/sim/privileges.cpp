// The simulated machine lives inside the process and needs no rights: kvt-sim started as root goes on as
// the user who asked for it, as kvt's window does.
#include "platform/privileges.h"

#include <sys/prctl.h>
#include <unistd.h>

#include "platform/user_rights.h"

namespace platform {

void separatePrivileges() {
    if (::geteuid() != 0) {
        return;
    }
    dropRootToUser();
    // The change of user made the process undumpable; holding nothing of root's, it may be debugged as any
    // process of its user.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace platform
