// The private channel to the privileged helper, which does for kvt everything that needs root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/types.h>

#include "contract/helper_protocol.h"

namespace platform::channel {

// Makes fd the channel (separatePrivileges() after it started the helper, and tests); the channel owns it
// from now on, and helper, when given, is the helper's process, which this process reaps when it ends.
void use(int fd, pid_t helper = -1);

// The right a helper started through pkexec is asked for (`pkexec kvt-helper perf|msr`, each its own polkit
// action); separatePrivileges() sets it from the command line. Until then it is the register path's.
void startFor(contract::HelperRight right);

// The channel's descriptor for the window to watch, or -1 when there is none.
int descriptor();
// True when the helper has gone: the channel is then closed and the helper reaped. False while it runs.
bool ended();

// Sends one request and returns the helper's result; 0 when the helper cannot be reached or has gone. The
// first request of a process that has no channel starts the helper through pkexec, which asks the user
// for the administrator's authorisation.
std::int32_t call(const void* request, std::size_t size);

// For a request whose reply is more than one message, or carries descriptors: send() sends it (starting
// the helper as call() does) and receive() takes one message of the reply. send() is false when the helper
// cannot be reached or has gone. receive() takes a message of exactly `size` bytes and appends the
// descriptors it carries, at most maxDescriptors, to `descriptors` (close-on-exec). It is false when the
// helper has gone or sent another length (the channel is then broken), and when the descriptors were cut
// short (MSG_CTRUNC: the message is taken, its descriptors closed).
bool send(const void* request, std::size_t size);
bool receive(void* buffer, std::size_t size, std::size_t maxDescriptors, std::vector<int>& descriptors);

}  // namespace platform::channel
