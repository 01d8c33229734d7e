// The file test of the driver image, as root sees the folder the program was started in.
#include <sys/stat.h>

#include <cstring>

#include "helper/operations.h"

namespace helper {

bool driverFileExists(const char* path) {
    // Only the program's own test: an absolute path to a file named as the driver image.
    if (path == nullptr || path[0] != '/' || std::strcmp(std::strrchr(path, '/') + 1, DriverFile) != 0) {
        return false;
    }
    struct stat status {};
    return ::stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
}

}  // namespace helper
