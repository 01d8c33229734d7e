// Who does what with which rights: the window, Qt and the measurement never run as root.
#pragma once

#include "contract/helper_protocol.h"

namespace platform {

// Called in main() once the command line is read, before anything reads the environment further, opens a
// file or loads a plugin. kvt (Linux): the process becomes undumpable for good, since it will hold the
// channel to the privileged helper, which is started for `right` alone (the counters' way the command line
// chose). When it runs as root (sudo kvt), it starts kvt-helper, which keeps root, and drops for good to the
// user who asked for it (SUDO_UID/SUDO_GID, else PKEXEC_UID, else the session's login user, else nobody)
// with that user's groups and no capabilities. A process that does not run as root reaches the helper
// through pkexec when it first needs it, asking polkit for that right's action. kvt-sim needs no rights:
// started through sudo or pkexec, it drops to that user the same way. Ends the process with a message on
// standard error when the helper cannot be started or the rights cannot be dropped.
void separatePrivileges(contract::HelperRight right);

// The privileged helper's end, for the window to notice at once. A descriptor that becomes readable when
// the helper has ended (or broke the channel), or -1 when there is no helper to watch (kvt-sim, or none
// started yet). It stays valid until helperEnded() says the helper has ended.
int helperWatchDescriptor();
// Called when that descriptor became readable. True when the helper has ended: its process is reaped,
// the channel closed, and every later request fails. False when it still runs.
bool helperEnded();

}  // namespace platform
