// Where the driver image is looked for. One header, two implementations: kvt looks in the current
// directory only; kvt-sim looks there first and then in its installed data folder, so that it starts from
// anywhere. A missing image is still the name itself, which the driver connection then does not find.
#pragma once

#include <string>

namespace platform {

std::string driverImagePath(const char* fileName);

}  // namespace platform
