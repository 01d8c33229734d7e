// Who does what with which rights: the window, Qt and the measurement never run as root.
#pragma once

namespace platform {

// Called first thing in main(), before anything reads the environment or loads a plugin. On Linux, when
// the process runs as root (sudo kvt), a child process keeps root as the privileged helper, and this
// process drops for good to the user who asked for it (SUDO_UID/SUDO_GID, else PKEXEC_UID, else the
// session's login user, else nobody) with that user's groups and no capabilities. A process that does not
// run as root reaches the helper through pkexec when it first needs it. Ends the process with a message on
// standard error when the rights cannot be dropped. kvt-sim needs no rights and does nothing here.
void separatePrivileges();

}  // namespace platform
