// The private channel to the privileged helper, which does for kvt everything that needs root.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::channel {

// Makes fd the channel (separatePrivileges() after its fork, and tests); the channel owns it from now on.
void use(int fd);

// Sends one request and returns the helper's result; 0 when the helper cannot be reached or has gone. The
// first request of a process that has no channel starts the helper through pkexec, which asks the user
// for the administrator's authorisation.
std::int32_t call(const void* request, std::size_t size);

}  // namespace platform::channel
