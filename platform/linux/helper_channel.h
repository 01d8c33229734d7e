// The private channel to the privileged helper, which does for kvt everything that needs root.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace platform::channel {

// Makes fd the channel (separatePrivileges() after it started the helper, and tests); the channel owns it
// from now on, and helper, when given, is the helper's process, which this process reaps when it ends.
void use(int fd, pid_t helper = -1);

// Sends one request and returns the helper's result; 0 when the helper cannot be reached or has gone. The
// first request of a process that has no channel starts the helper through pkexec, which asks the user
// for the administrator's authorisation.
std::int32_t call(const void* request, std::size_t size);

}  // namespace platform::channel
