// Where the driver image is looked for. One header, two implementations: kvt looks in the current
// directory only; kvt-sim looks there first and then in its installed data folder, so that it starts from
// anywhere. A missing image is still the name itself, which the driver connection then does not find.
#pragma once

#include <string>
#include <vector>

namespace platform {

std::string driverImagePath(const char* fileName);

// The folders driverImagePath looks in, in its order, as full paths: the current directory first.
std::vector<std::string> driverImageFolders();

}  // namespace platform
