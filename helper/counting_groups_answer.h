// The helper's answer to OpenCountingGroups: perf's counting events opened for the window and handed over.
#pragma once

#include <cstddef>

#include "helper/hand_over.h"

namespace helper {

// Checks the request (exactly the events the window itself would open, each processor one the kernel
// knows, listed once), opens the group on each processor, sends the replies with the descriptors and
// closes its own copies. A request it refuses gets a refusal, and so does one that would leave the channel
// more than a few groups per possible processor open at once. Loads no module, opens no msr device and
// leaves the rdpmc setting alone. False when the channel failed.
bool serveCountingGroups(int channel, const unsigned char* message, std::size_t size, HandedOver& handedOver);

}  // namespace helper
