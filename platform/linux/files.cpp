// The file test of the driver image on Linux: the privileged helper opens the image as root, so it also
// says whether the image is there. A window started in a folder that only root can read (as under sudo)
// does not see into it, but the helper does.
#include "platform/files.h"
#include "contract/helper_protocol.h"
#include "platform/linux/helper_channel.h"

namespace platform {

bool fileExists(const char* fileName) {
    contract::protocol::DriverFileExists request;
    const std::uint32_t length =
        fileName != nullptr ? getFullPathName(fileName, sizeof request.path, request.path, nullptr) : 0;
    return length != 0 && length < sizeof request.path && channel::call(&request, sizeof request) != 0;
}

}  // namespace platform
