// The service manager on Linux: a root-only registry folder under /run, one folder per service holding its
// image path, display name and owner, and a start that loads the image as a kernel module.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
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
    bool running = false;
    std::string loadedModule;  // set only when this service loaded the module
    bool moduleOurs = false;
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

std::optional<std::string> readText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

bool writeText(const std::string& path, const std::string& text, int extraFlags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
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
std::string rdpmcRecord(const ServiceObject& service, const std::string& pmu) {
    return service.folder + (pmu == "cpu" ? "/rdpmc" : "/rdpmc." + pmu);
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

// User-mode RDPMC for every process while the service runs, on every PMU that has the setting; the old
// settings are kept for the stop.
void permitRdpmc(ServiceObject& service) {
    for (const std::string& pmu : rdpmcPmus()) {
        std::optional<std::string> old = readText(rdpmcKnob(pmu));
        if (!old) {
            continue;
        }
        while (!old->empty() && (old->back() == '\n' || old->back() == ' ')) {
            old->pop_back();
        }
        if (writeText(rdpmcKnob(pmu), "2", O_TRUNC)) {
            service.savedRdpmc.emplace_back(pmu, *old);
            writeText(rdpmcRecord(service, pmu), *old + "\n", O_CREAT | O_TRUNC);
        }
    }
}

void restoreRdpmc(ServiceObject& service) {
    for (const auto& [pmu, old] : service.savedRdpmc) {
        writeText(rdpmcKnob(pmu), old, O_TRUNC);
        ::unlink(rdpmcRecord(service, pmu).c_str());
    }
    service.savedRdpmc.clear();
}

// The records of old rdpmc settings that a service's folder holds.
std::vector<std::string> rdpmcRecords(const std::string& folder) {
    std::vector<std::string> records;
    DIR* entries = ::opendir(folder.c_str());
    if (entries == nullptr) {
        return records;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strncmp(entry->d_name, "rdpmc.", 6) == 0) {
            records.push_back(folder + "/" + entry->d_name);
        }
    }
    ::closedir(entries);
    return records;
}

// A process as /proc/PID/stat names it: its id and its start time in clock ticks since boot, which
// together stay unique while the machine runs (an id alone is reused).
struct Owner {
    long pid = 0;
    unsigned long long startTime = 0;
};

// The process's start time, or nothing when it is gone (a zombie is gone too: it can clean up nothing).
std::optional<unsigned long long> startTimeOf(const std::string& pid) {
    const std::optional<std::string> stat = readText("/proc/" + pid + "/stat");
    const std::size_t nameEnd = stat ? stat->rfind(')') : std::string::npos;
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    // After the name: state (field 3), then fields 4..21, then the start time (field 22).
    std::istringstream fields(stat->substr(nameEnd + 1));
    std::string state, skipped;
    fields >> state;
    for (int field = 4; field <= 21; ++field) {
        fields >> skipped;
    }
    unsigned long long startTime = 0;
    if (!(fields >> startTime) || state == "Z" || state == "X") {
        return std::nullopt;
    }
    return startTime;
}

std::string ownerText() {
    const std::string pid = std::to_string(::getpid());
    return pid + " " + std::to_string(startTimeOf(pid).value_or(0)) + "\n";
}

// True when the registration in folder names an owner that no longer runs, or when it is only the empty
// folder of a deletion that was cut short. A registration without a readable owner is never taken for gone.
bool ownerGone(const std::string& folder) {
    if (!startTimeOf("self")) {
        return false;  // no /proc to ask: nobody can be told gone
    }
    const std::optional<std::string> text = readText(folder + "/owner");
    if (!text) {
        return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
    }
    std::istringstream in(*text);
    Owner owner;
    if (!(in >> owner.pid >> owner.startTime) || owner.pid <= 0) {
        return false;
    }
    const std::optional<unsigned long long> now = startTimeOf(std::to_string(owner.pid));
    return !now || *now != owner.startTime;
}

// Undoes what a registration's owner left behind when it ended without its stop: the rdpmc setting it
// saved and the module it loaded; then the registration goes.
void recover(const std::string& folder) {
    std::vector<std::string> records = rdpmcRecords(folder);
    records.push_back(folder + "/rdpmc");
    for (const std::string& record : records) {
        std::optional<std::string> saved = readText(record);
        if (!saved) {
            continue;
        }
        while (!saved->empty() && (saved->back() == '\n' || saved->back() == ' ')) {
            saved->pop_back();
        }
        const std::size_t dot = record.rfind("/rdpmc.");
        writeText(rdpmcKnob(dot == std::string::npos ? "cpu" : record.substr(dot + 7)), *saved, O_TRUNC);
        ::unlink(record.c_str());
    }
    if (std::optional<std::string> module = readText(folder + "/module")) {
        while (!module->empty() && module->back() == '\n') {
            module->pop_back();
        }
        if (!module->empty()) {
            host::moduleCalls().deleteModule(module->c_str(), O_NONBLOCK);
        }
    }
    for (const char* entry : {"/image", "/display", "/module", "/rdpmc", "/owner"}) {
        ::unlink((folder + entry).c_str());
    }
    ::rmdir(folder.c_str());
}

// Holds the registry's lock: registrations are created, and stale ones recovered, one process at a time.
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

  private:
    int fd_;
    bool locked_ = false;
};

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
    const std::string folder = manager->folder + "/" + serviceName;
    const RegistryLock lock(manager->folder);
    if (!lock.locked()) {
        return nullptr;
    }
    // The folder's creation is the registration: it fails when the name is taken by a process that still
    // runs. A registration whose owner has gone (killed, crashed) is recovered first.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST || !ownerGone(folder)) {
            return nullptr;
        }
        recover(folder);
        if (::mkdir(folder.c_str(), 0700) != 0) {
            return nullptr;
        }
    }
    if (!writeText(folder + "/owner", ownerText(), O_CREAT | O_EXCL) ||
        !writeText(folder + "/image", binaryPathName, O_CREAT | O_EXCL) ||
        !writeText(folder + "/display", displayName, O_CREAT | O_EXCL)) {
        for (const char* entry : {"/image", "/display", "/owner"}) {
            ::unlink((folder + entry).c_str());
        }
        ::rmdir(folder.c_str());
        return nullptr;
    }
    auto* service = new ServiceObject;
    service->access = desiredAccess;
    service->folder = folder;
    service->name = serviceName;
    return service;
}

bool startService(ServiceHandle service, std::uint32_t /*argumentCount*/, const char** /*arguments*/) {
    if (service == nullptr || service->manager || (service->access & ServiceStart) == 0 || service->running) {
        return false;
    }
    const std::optional<std::string> image = readText(service->folder + "/image");
    if (!image) {
        return false;
    }
    const host::Load load = host::loadModuleImage(*image);
    if (load.result == host::LoadResult::Refused) {
        return false;
    }
    // A module already there, or a kernel without modules: the device decides whether there is a driver.
    service->running = true;
    service->moduleOurs = load.result == host::LoadResult::Loaded;
    service->loadedModule = load.moduleName;
    if (service->moduleOurs && !load.moduleName.empty()) {
        writeText(service->folder + "/module", load.moduleName + "\n", O_CREAT | O_TRUNC);
    }
    permitRdpmc(*service);
    return load.result != host::LoadResult::NoModules;
}

bool controlService(ServiceHandle service, std::uint32_t control, ServiceStatus* status) {
    if (service == nullptr || service->manager || control != ServiceControlStop ||
        (service->access & ServiceStop) == 0 || !service->running) {
        return false;
    }
    restoreRdpmc(*service);
    if (service->moduleOurs && !service->loadedModule.empty()) {
        host::moduleCalls().deleteModule(service->loadedModule.c_str(), O_NONBLOCK);
        ::unlink((service->folder + "/module").c_str());
    }
    service->running = false;
    service->moduleOurs = false;
    if (status != nullptr) {
        *status = ServiceStatus{ServiceKernelDriver, 1, 0, 0, 0, 0, 0};  // stopped
    }
    return true;
}

bool deleteService(ServiceHandle service) {
    if (service == nullptr || service->manager || (service->access & Delete) == 0) {
        return false;
    }
    // Under the registry's lock, so that a start never takes a registration half deleted for one left
    // behind. The owner goes last: a deletion cut short leaves a registration that the next start recovers.
    const RegistryLock lock(service->folder.substr(0, service->folder.rfind('/')));
    for (const char* entry : {"/image", "/display", "/module", "/rdpmc", "/owner"}) {
        ::unlink((service->folder + entry).c_str());
    }
    for (const std::string& record : rdpmcRecords(service->folder)) {
        ::unlink(record.c_str());
    }
    return ::rmdir(service->folder.c_str()) == 0;
}

bool closeServiceHandle(ServiceHandle handle) {
    if (handle == nullptr) {
        return false;
    }
    delete handle;
    return true;
}

}  // namespace helper
