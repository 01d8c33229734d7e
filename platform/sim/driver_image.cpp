/*
 * Locates the simulated driver image: a name that exists as given is used directly, otherwise the
 * install folder is tried; that folder is fixed at build time and tests can replace it.
 */
#include "platform/driver_image.h"

#include "platform/files.h"
#include "platform/sim/sim_driver.h"

#ifndef KVT_SIM_DRIVER_FOLDER
#error "KVT_SIM_DRIVER_FOLDER: where kvt-sim's driver image is installed"
#endif

namespace sim {
namespace {

std::string& installedFolder() {
    static std::string folder = KVT_SIM_DRIVER_FOLDER;
    return folder;
}

}  // namespace

void setInstalledDriverFolder(const std::string& folder) {
    installedFolder() = folder;
}

std::string installedDriverFolder() {
    return installedFolder();
}

}  // namespace sim

namespace platform {

// Falls back to the bare name when neither place has the file.
std::string driverImagePath(const char* fileName) {
    if (fileExists(fileName)) {
        return fileName;
    }
    const std::string installed = sim::installedFolder() + "/" + fileName;
    return fileExists(installed.c_str()) ? installed : std::string(fileName);
}

std::vector<std::string> driverImageFolders() {
    return {currentFolder(), sim::installedFolder()};
}

}  // namespace platform
