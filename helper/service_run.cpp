// A service's run: its start loads the image as the msr module and permits RDPMC, recording each change in
// its registration before making it; its stop undoes them.
#include <unistd.h>

#include <optional>
#include <string>

#include "helper/host.h"
#include "helper/operations.h"
#include "helper/rdpmc_setting.h"
#include "helper/record_files.h"
#include "helper/service_registry.h"
#include "helper/undo.h"

namespace helper {

bool startService(ServiceHandle service, std::uint32_t /*argumentCount*/, const char** /*arguments*/) {
    if (service == nullptr || service->manager || (service->access & ServiceStart) == 0 || service->running ||
        service->deleteWanted || service->deleted) {
        return false;
    }
    const std::optional<std::string> image = readRecord(service->folderFd, "image");
    if (!image) {
        return false;
    }
    // The module is recorded before it is loaded, so that a helper killed in between still has it unloaded;
    // the record goes when the load turns out not to be ours.
    const bool recordModule = service->module.empty();
    if (recordModule && !writeRecord(service->folderFd, "module", std::string(host::ModuleName) + "\n")) {
        return false;
    }
    const host::Load load = host::loadModuleImage(*image);
    if (load.result == host::LoadResult::Loaded) {
        service->module = host::ModuleName;
    } else if (recordModule) {
        ::unlinkat(service->folderFd, "module", 0);
    }
    if (load.result == host::LoadResult::Refused) {
        return false;
    }
    // A module already there, or a kernel without modules: the device decides whether there is a driver.
    service->running = true;
    permitRdpmc(*service);
    return load.result != host::LoadResult::NoModules;
}

bool controlService(ServiceHandle service, std::uint32_t control, ServiceStatus* status) {
    if (service == nullptr || service->manager || control != ServiceControlStop ||
        (service->access & ServiceStop) == 0 || undone(*service)) {
        return false;
    }
    if (!undo(*service)) {
        return false;  // a module still in use: a later stop, or the helper's end, tries again
    }
    if (service->deleteWanted) {
        removeRegistration(*service);
    }
    if (status != nullptr) {
        *status = ServiceStatus{ServiceKernelDriver, ServiceStopped, 0, 0, 0, 0, 0};
    }
    return true;
}

}  // namespace helper
