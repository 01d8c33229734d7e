/*
 * Returns the name unchanged; the current folder is the only place looked in.
 */
#include "platform/driver_image.h"
#include "platform/files.h"

namespace platform {

std::string driverImagePath(const char* fileName) {
    return fileName;
}

std::vector<std::string> driverImageFolders() {
    return {currentFolder()};
}

}  // namespace platform
