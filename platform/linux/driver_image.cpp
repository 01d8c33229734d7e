#include "platform/driver_image.h"

namespace platform {

std::string driverImagePath(const char* fileName) {
    return fileName;
}

}  // namespace platform
