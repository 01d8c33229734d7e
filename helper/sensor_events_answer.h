// The helper's answer to OpenSensorEvents: the busy clock's and idle-state residency's events opened for
// the window and handed over; never energy.
#pragma once

#include <cstddef>

#include "helper/hand_over.h"
#include "platform/sysfs_tree.h"

namespace helper {

// Checks the request against the helper's own reading of the PMUs in `sysfs` (the real /sys; tests give a
// tree of their own): each entry an event of the msr or cstate PMUs that sysfs describes, on a processor
// the kernel knows and the PMU reads it on, listed once. Opens each alone CPU-wide with the type and config
// sysfs gives, sends the replies with the descriptors and closes its own copies. A request with any other
// entry is refused whole, and so is one that would leave the channel more sensor events open than a few
// per possible processor. False when the channel failed.
bool serveSensorEvents(int channel, const unsigned char* message, std::size_t size,
                       const platform::SysfsTree& sysfs, HandedOver& handedOver);

}  // namespace helper
