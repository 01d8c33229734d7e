// The private channel to the privileged helper, which does for kvt everything that needs root.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace platform::channel {

// Makes fd the channel (separatePrivileges() after it started the helper, and tests); the channel owns it
// from now on, and helper, when given, is the helper's process, which this process reaps when it ends.
void use(int fd, pid_t helper = -1);

// The channel's descriptor for the window to watch, or -1 when there is none.
int descriptor();
// True when the helper has gone: the channel is then closed and the helper reaped. False while it runs.
bool ended();

// Sends one request and returns the helper's result; 0 when the helper cannot be reached or has gone. The
// first request of a process that has no channel starts the helper through pkexec, which asks the user
// for the administrator's authorisation.
std::int32_t call(const void* request, std::size_t size);

}  // namespace platform::channel
