// The service manager on Linux: a root-only registry folder under /run, one folder per service holding its
// image path, display name and owner, and a start that loads the image as a kernel module.
//
// A registration lives exactly as long as its owner: the owner holds a lock on the registration's owner
// record, which the kernel drops when the owner ends, however it ends. Every change a running service makes
// (an rdpmc setting, a loaded module) is recorded in its registration before it is made, so that the next
// start can undo what an owner that was killed left behind.
#include "helper/undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helper/host.h"
#include "helper/operations.h"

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

}  // namespace helper

namespace helper::host {

Paths& paths() {
    static Paths current;
    return current;
}

}  // namespace helper::host

namespace helper {
namespace {

// Every service of this process that has not ended yet, closed by the program or not.
std::vector<ServiceObject*>& services() {
    static std::vector<ServiceObject*> all;
    return all;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::optional<std::string> readFrom(int fd) {
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0 && text.size() < 65536) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (got < 0) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> readText(const std::string& path) {
    return readFrom(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

// A record in a registration's folder.
std::optional<std::string> readRecord(int folder, const char* name) {
    return readFrom(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool writeTo(int fd, const std::string& text) {
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

bool writeText(const std::string& path, const std::string& text) {
    return writeTo(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC), text);
}

bool writeRecord(int folder, const std::string& name, const std::string& text, int extraFlags = O_TRUNC) {
    return writeTo(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600), text);
}

// The names in a folder, without . and ..
std::vector<std::string> entriesOf(int folder) {
    std::vector<std::string> names;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (entries == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return names;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(entries);
    return names;
}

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

std::string pmuFolder() {
    return host::paths().sys + "/bus/event_source/devices";
}

std::string rdpmcKnob(const std::string& pmu) {
    return pmuFolder() + "/" + pmu + "/rdpmc";
}

// The old setting's record in the service's folder: "rdpmc" for the PMU "cpu", "rdpmc.<pmu>" for the others
// (cpu_core and cpu_atom on hybrid processors).
std::string rdpmcRecord(const std::string& pmu) {
    return pmu == "cpu" ? "rdpmc" : "rdpmc." + pmu;
}

// The PMU whose old setting a record holds, or empty when the name is no such record.
std::string pmuOfRecord(const std::string& record) {
    if (record == "rdpmc") {
        return "cpu";
    }
    const std::string pmu = record.compare(0, 6, "rdpmc.") == 0 ? record.substr(6) : std::string();
    return pmu.find('/') == std::string::npos ? pmu : std::string();
}

// The event-source PMUs that have an rdpmc setting.
std::vector<std::string> rdpmcPmus() {
    std::vector<std::string> pmus;
    DIR* folder = ::opendir(pmuFolder().c_str());
    if (folder == nullptr) {
        return pmus;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.front() != '.' && ::access(rdpmcKnob(name).c_str(), F_OK) == 0) {
            pmus.push_back(name);
        }
    }
    ::closedir(folder);
    std::sort(pmus.begin(), pmus.end());
    return pmus;
}

// User-mode RDPMC for every process while the service runs, on every PMU that has the setting. Each old
// setting is recorded before the setting changes: a setting that could not be recorded is left alone.
void permitRdpmc(ServiceObject& service) {
    for (const std::string& pmu : rdpmcPmus()) {
        const std::optional<std::string> old = readText(rdpmcKnob(pmu));
        if (!old || !writeRecord(service.folderFd, rdpmcRecord(pmu), trimmed(*old) + "\n")) {
            continue;
        }
        service.savedRdpmc.emplace_back(pmu, trimmed(*old));
        if (!writeText(rdpmcKnob(pmu), "2")) {
            ::unlinkat(service.folderFd, rdpmcRecord(pmu).c_str(), 0);
            service.savedRdpmc.pop_back();
        }
    }
}

// True when every old setting is back; a setting that could not be restored stays recorded.
bool restoreRdpmc(ServiceObject& service) {
    std::vector<std::pair<std::string, std::string>> left;
    for (const auto& [pmu, old] : service.savedRdpmc) {
        if (writeText(rdpmcKnob(pmu), old)) {
            ::unlinkat(service.folderFd, rdpmcRecord(pmu).c_str(), 0);
        } else {
            left.emplace_back(pmu, old);
        }
    }
    service.savedRdpmc = std::move(left);
    return service.savedRdpmc.empty();
}

// Unloads the module; false, with errno set, while the kernel refuses (a module in use stays loaded).
bool unloadModule(const std::string& module) {
    return host::moduleCalls().deleteModule(module.c_str(), O_NONBLOCK) == 0 || errno == ENOENT;
}

// True when nothing that the service changed is left to undo.
bool undone(const ServiceObject& service) {
    return !service.running && service.module.empty() && service.savedRdpmc.empty();
}

// Undoes what the service changed; true when nothing is left. A module the kernel would not unload stays
// recorded, and is tried again.
bool undo(ServiceObject& service) {
    service.running = false;
    restoreRdpmc(service);
    if (!service.module.empty() && unloadModule(service.module)) {
        ::unlinkat(service.folderFd, "module", 0);
        service.module.clear();
    }
    return undone(service);
}

// What a registration's owner left that could not be undone when it was recovered: the new owner takes it
// over, so that it is undone when the new owner ends.
struct Leftover {
    std::string module;
    std::vector<std::pair<std::string, std::string>> rdpmc;
};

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

// Recovers the registration called name when its owner no longer holds it: restores the rdpmc settings it
// recorded and unloads the module it recorded, then removes it. False, touching nothing, while its owner
// lives. An owner record that is missing, empty or unreadable is the owner's only when it is locked.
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
    for (const std::string& entry : entriesOf(folder.get())) {
        const std::string pmu = pmuOfRecord(entry);
        if (pmu.empty()) {
            continue;
        }
        if (const std::optional<std::string> saved = readRecord(folder.get(), entry.c_str())) {
            if (!writeText(rdpmcKnob(pmu), trimmed(*saved))) {
                left.rdpmc.emplace_back(pmu, trimmed(*saved));
            }
        }
    }
    const std::string module = trimmed(readRecord(folder.get(), "module").value_or(""));
    if (module == host::ModuleName && !unloadModule(module)) {
        std::fprintf(stderr,
                     "kvt-helper: the %s module that an earlier run loaded is still in use (%s); it stays "
                     "loaded until this run ends\n",
                     module.c_str(), std::strerror(errno));
        left.module = module;
    }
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

void finishServices() {
    constexpr int Tries = 20;
    constexpr useconds_t Pause = 50000;
    const std::vector<ServiceObject*> all = services();
    for (ServiceObject* service : all) {
        bool done = undo(*service);
        int error = errno;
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
        if (done && !service->deleted) {
            removeRegistration(*service);
        }
        release(service);
    }
}

}  // namespace helper
