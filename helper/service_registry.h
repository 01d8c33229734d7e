// The services of this process as the service manager's calls share them: each one's registration under
// the registry folder, and what it changed that is to be undone.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace helper {

struct ServiceObject {
    bool manager = false;
    std::uint32_t access = 0;
    std::string folder;  // the registry for a manager, the service's own folder for a service
    std::string name;
    int folderFd = -1;  // the service's own folder, whatever its path names later
    int ownerFd = -1;   // the locked owner record: the registration is this process's while it is open
    bool running = false;
    bool closed = false;        // the program closed its handle; the helper keeps it while it has changes
    bool deleteWanted = false;  // the registration goes once nothing is left to undo
    bool deleted = false;
    std::string module;  // a module that this service loaded, or took over from an owner that was killed
    std::vector<std::pair<std::string, std::string>> savedRdpmc;  // PMU and its old setting
};

// Every service of this process that has not ended yet, closed by the program or not.
std::vector<ServiceObject*>& services();

// Removes the service's own registration under the registry's lock; false when it is not removed.
bool removeRegistration(ServiceObject& service);

// Forgets the service and frees it; its registration, if any is left, stays.
void release(ServiceObject* service);

}  // namespace helper
