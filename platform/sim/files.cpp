// The simulated machine loads its driver image inside this process: the file test is this process's own.
#include <sys/stat.h>

#include "platform/files.h"

namespace platform {

bool fileExists(const char* fileName) {
    struct stat status {};
    return fileName != nullptr && ::stat(fileName, &status) == 0 && !S_ISDIR(status.st_mode);
}

}  // namespace platform
