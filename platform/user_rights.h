// Leaving root for good: both programs, started as root, go on as the user who asked for them.
#pragma once

namespace platform {

// Ends the process with "<program>: <what>" on standard error and exit code 1.
[[noreturn]] void failStart(const char* what);

// Drops this process for good from root to the user on whose behalf root runs it (SUDO_UID/SUDO_GID,
// else PKEXEC_UID, else the session's login user, else nobody), with that user's groups and no
// capabilities; ends the process with a message when that does not fully succeed. The descriptors it
// inherited above standard error are closed first, and the change of user leaves the process undumpable.
void dropRootToUser();

// True when root runs this process on behalf of a user who asked for it through sudo or pkexec
// (SUDO_UID or PKEXEC_UID names a user other than root).
bool runsForAUser();

}  // namespace platform
