// The service registry on Linux: a root-only folder under /run, one folder per service holding its image
// path, display name and owner; and the manager's calls that create, delete and close its services.
//
// A registration lives exactly as long as its owner: the owner holds a lock on the registration's owner
// record, which the kernel drops when the owner ends, however it ends. Every change a running service makes
// (an rdpmc setting, a loaded module) is recorded in its registration before it is made, so that the next
// start can undo what an owner that was killed left behind.
#include "helper/service_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "helper/host.h"
#include "helper/operations.h"
#include "helper/rdpmc_setting.h"
#include "helper/record_files.h"
#include "helper/undo.h"

namespace helper::host {

Paths& paths() {
    static Paths current;
    return current;
}

}  // namespace helper::host

namespace helper {
namespace {

// Creates the registry folder and its parents, root-only, and accepts it only as a real folder of ours.
bool ensureRegistry(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

bool validServiceName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.size() <= 255;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Recovers the registration called name when its owner no longer holds it: undoes what it recorded, then
// removes it. False, touching nothing, while its owner lives. An owner record that is missing, empty or
// unreadable is the owner's only when it is locked.
bool recoverStale(int registry, const std::string& name, Leftover& left) {
    const Fd folder(::openat(registry, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        return false;
    }
    const Fd owner(::openat(folder.get(), "owner", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (owner.get() < 0 ? errno != ENOENT && errno != ELOOP : ::flock(owner.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    // The lock is this process's now, until the registration is gone.
    undoRecorded(folder.get(), left);
    for (const std::string& entry : entriesOf(folder.get())) {
        ::unlinkat(folder.get(), entry.c_str(), 0);
    }
    return ::unlinkat(registry, name.c_str(), AT_REMOVEDIR) == 0;
}

// Holds the registry's lock: registrations are created, removed and recovered one process at a time.
class RegistryLock {
  public:
    explicit RegistryLock(const std::string& registry)
        : fd_(::open(registry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
    }
    ~RegistryLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
    bool locked() const { return locked_; }
    int fd() const { return fd_; }

  private:
    int fd_;
    bool locked_ = false;
};

// Removes the service's own registration from the locked registry: its records, its owner last, then its
// folder, but the folder by its name only while that name is still this folder (never another owner's).
bool removeRegistrationFrom(int registry, ServiceObject& service) {
    for (const std::string& entry : entriesOf(service.folderFd)) {
        if (entry != "owner") {
            ::unlinkat(service.folderFd, entry.c_str(), 0);
        }
    }
    ::unlinkat(service.folderFd, "owner", 0);
    struct stat mine {};
    struct stat named {};
    const bool ours = ::fstat(service.folderFd, &mine) == 0 &&
                      ::fstatat(registry, service.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
    if (!ours || ::unlinkat(registry, service.name.c_str(), AT_REMOVEDIR) != 0) {
        return false;
    }
    service.deleted = true;
    return true;
}

// A new registration called name in the registry, owned by this process: its folder, and its owner record
// locked for as long as the service lives. Null when any part of it cannot be made.
ServiceObject* registerService(int registry, const std::string& name) {
    auto* service = new ServiceObject;
    services().push_back(service);
    service->name = name;
    service->folderFd = ::openat(registry, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (service->folderFd >= 0) {
        service->ownerFd =
            ::openat(service->folderFd, "owner", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    // For whoever reads the registry: the owner's process id. Only the lock counts.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (service->ownerFd < 0 || ::flock(service->ownerFd, LOCK_EX | LOCK_NB) != 0 ||
        ::write(service->ownerFd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        if (service->folderFd >= 0) {
            for (const std::string& entry : entriesOf(service->folderFd)) {
                ::unlinkat(service->folderFd, entry.c_str(), 0);
            }
        }
        ::unlinkat(registry, name.c_str(), AT_REMOVEDIR);
        release(service);
        return nullptr;
    }
    return service;
}

}  // namespace

std::vector<ServiceObject*>& services() {
    static std::vector<ServiceObject*> all;
    return all;
}

bool removeRegistration(ServiceObject& service) {
    const RegistryLock lock(service.folder.substr(0, service.folder.rfind('/')));
    return lock.locked() && removeRegistrationFrom(lock.fd(), service);
}

void release(ServiceObject* service) {
    services().erase(std::remove(services().begin(), services().end(), service), services().end());
    for (int fd : {service->folderFd, service->ownerFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    delete service;
}

ServiceHandle openServiceManager(const char* /*machineName*/, const char* /*databaseName*/,
                                 std::uint32_t desiredAccess) {
    // Full access means the right to load kernel modules.
    if ((desiredAccess & ~ScManagerConnect) != 0 && !host::mayLoadModules()) {
        return nullptr;
    }
    const std::string folder = host::paths().registry;
    if (folder.empty() || folder.front() != '/' || !ensureRegistry(folder)) {
        return nullptr;
    }
    auto* manager = new ServiceObject;
    manager->manager = true;
    manager->access = desiredAccess;
    manager->folder = folder;
    return manager;
}

ServiceHandle createService(ServiceHandle manager, const char* serviceName, const char* displayName,
                            std::uint32_t desiredAccess, std::uint32_t serviceType,
                            std::uint32_t /*startType*/, std::uint32_t /*errorControl*/,
                            const char* binaryPathName, const char* /*loadOrderGroup*/,
                            std::uint32_t* /*tagId*/, const char* /*dependencies*/,
                            const char* /*serviceStartName*/, const char* /*password*/) {
    if (manager == nullptr || !manager->manager || (manager->access & ScManagerCreateService) == 0 ||
        serviceName == nullptr || displayName == nullptr || binaryPathName == nullptr ||
        binaryPathName[0] != '/' || serviceType != ServiceKernelDriver || !validServiceName(serviceName)) {
        return nullptr;
    }
    const RegistryLock lock(manager->folder);
    if (!lock.locked()) {
        return nullptr;
    }
    // The folder's creation is the registration: it fails while the name is held by a living owner. A
    // registration whose owner has gone (killed, crashed) is recovered first.
    Leftover left;
    if (::mkdirat(lock.fd(), serviceName, 0700) != 0 &&
        (errno != EEXIST || !recoverStale(lock.fd(), serviceName, left) ||
         ::mkdirat(lock.fd(), serviceName, 0700) != 0)) {
        return nullptr;
    }
    ServiceObject* service = registerService(lock.fd(), serviceName);
    if (service == nullptr) {
        return nullptr;
    }
    service->access = desiredAccess;
    service->folder = manager->folder + "/" + serviceName;
    bool recorded = writeRecord(service->folderFd, "image", binaryPathName, O_EXCL) &&
                    writeRecord(service->folderFd, "display", displayName, O_EXCL);
    // What the earlier owner left is this service's to undo now.
    if (!left.module.empty()) {
        recorded = writeRecord(service->folderFd, "module", left.module + "\n") && recorded;
        service->module = left.module;
    }
    for (const auto& [pmu, old] : left.rdpmc) {
        recorded = writeRecord(service->folderFd, rdpmcRecord(pmu), old + "\n") && recorded;
        service->savedRdpmc.emplace_back(pmu, old);
    }
    if (!recorded) {
        if (undone(*service)) {
            removeRegistrationFrom(lock.fd(), *service);
            release(service);
        } else {
            // Kept for what it took over, which is undone when the helper ends.
            service->closed = true;
            service->deleteWanted = true;
        }
        return nullptr;
    }
    return service;
}

bool deleteService(ServiceHandle service) {
    if (service == nullptr || service->manager || (service->access & Delete) == 0 || service->deleteWanted ||
        service->deleted) {
        return false;
    }
    service->deleteWanted = true;
    // A registration that still records changes goes only once they are undone.
    return !undone(*service) || removeRegistration(*service);
}

bool closeServiceHandle(ServiceHandle handle) {
    if (handle == nullptr || handle->closed) {
        return false;
    }
    if (handle->manager) {
        delete handle;
        return true;
    }
    // A service with changes stays the helper's until they are undone, whatever the program does.
    if (!undone(*handle)) {
        handle->closed = true;
        return true;
    }
    release(handle);
    return true;
}

}  // namespace helper
