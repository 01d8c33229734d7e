/*
 * Undoes what a service changed, and reports through undone whether anything is left. At the
 * helper's end, finishServices undoes every service, retrying a busy module, and removes only the
 * registrations with nothing left. undoRecorded works from a recovered registration's records
 * instead, and hands what stays to the new owner.
 */
#include "helper/undo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "helper/host.h"
#include "helper/rdpmc_setting.h"
#include "helper/record_files.h"
#include "helper/service_registry.h"

namespace helper {
namespace {

// Unloads the module; false, with errno set, while the kernel refuses (a module in use stays loaded).
bool unloadModule(const std::string& module) {
    // O_NONBLOCK makes a busy module fail at once rather than wait; ENOENT, a module no longer
    // loaded, counts as unloaded.
    return host::moduleCalls().deleteModule(module.c_str(), O_NONBLOCK) == 0 || errno == ENOENT;
}

}  // namespace

bool undone(const ServiceObject& service) {
    return !service.running && service.module.empty() && service.savedRdpmc.empty();
}

bool undo(ServiceObject& service) {
    service.running = false;
    restoreRdpmc(service);
    if (!service.module.empty() && unloadModule(service.module)) {
        ::unlinkat(service.folderFd, "module", 0);
        service.module.clear();
    }
    return undone(service);
}

void undoRecorded(int folder, Leftover& left) {
    restoreRecordedRdpmc(folder, left.rdpmc);
    const std::string module = trimmed(readRecord(folder, "module").value_or(""));
    // A missing record reads as empty and matches no name; a module of any other name is left
    // alone.
    if (module == host::ModuleName && !unloadModule(module)) {
        std::fprintf(stderr,
                     "kvt-helper: the %s module that an earlier run loaded is still in use (%s); it stays "
                     "loaded until this run ends\n",
                     module.c_str(), std::strerror(errno));
        left.module = module;
    }
}

void finishServices() {
    constexpr int Tries = 20;
    constexpr useconds_t Pause = 50000;
    // A copy, because release forgets each service as the loop goes.
    const std::vector<ServiceObject*> all = services();
    for (ServiceObject* service : all) {
        bool done = undo(*service);
        int error = errno;
        // At most 20 tries with 19 pauses of 50 ms between them: just under a second per service.
        for (int tried = 1; !done && tried < Tries; ++tried) {
            ::usleep(Pause);  // the module's last user may be closing its device just now
            done = undo(*service);
            error = errno;
        }
        if (!service->module.empty()) {
            std::fprintf(stderr,
                         "kvt-helper: the %s module is still in use (%s) and stays loaded; the next start of "
                         "kvt unloads it\n",
                         service->module.c_str(), std::strerror(error));
        }
        if (!service->savedRdpmc.empty()) {
            std::fprintf(stderr,
                         "kvt-helper: an rdpmc setting could not be restored; the next start of kvt restores "
                         "it\n");
        }
        // A registration with something left stays, holding its records for the next start.
        if (done && !service->deleted) {
            removeRegistration(*service);
        }
        release(service);
    }
}

}  // namespace helper
