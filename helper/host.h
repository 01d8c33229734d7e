// Where the helper finds the machine: the service registry, /dev and /sys, and the kernel's module
// calls. The program uses the defaults; tests point them at temporary trees and fakes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct perf_event_attr;

namespace helper::host {

struct Paths {
    std::string registry = "/run/kvt/services";  // one root-only folder per registered service
    std::string dev = "/dev";                    // the msr devices: <dev>/cpu/N/msr
    std::string sys = "/sys";                    // online processors and the rdpmc permission
};
Paths& paths();

// The kernel's module calls, each returning 0 or -1 with errno set.
struct ModuleCalls {
    long (*finitModule)(int fd, const char* params, int flags);
    long (*initModule)(const void* image, unsigned long size, const char* params);
    long (*deleteModule)(const char* name, unsigned flags);
};
ModuleCalls& moduleCalls();
ModuleCalls kernelModuleCalls();

// The kernel's list of processors <sys>/devices/system/cpu/<name> ("online", "possible"), or nothing when
// it cannot be read.
std::optional<std::vector<int>> processorList(const char* name);

// perf_event_open(2) of a counting event CPU-wide on cpu (pid -1, close-on-exec): the descriptor, or -1
// with errno set. Tests put software events in place of the hardware ones here.
using PerfOpen = int (*)(const perf_event_attr& attr, int cpu, int groupFd);
PerfOpen& perfOpen();
int kernelPerfOpen(const perf_event_attr& attr, int cpu, int groupFd);

// True when the process's effective capabilities include CAP_SYS_MODULE.
bool mayLoadModules();

// The only module the helper loads.
constexpr const char* ModuleName = "msr";

// What loading an image did.
enum class LoadResult {
    Loaded,         // this call loaded it: unloading it later is ours to do
    AlreadyLoaded,  // loaded or built in already (EEXIST)
    NoModules,      // the kernel does not load modules (ENOSYS)
    Refused,        // the image failed its checks, or the kernel refused it
};
struct Load {
    LoadResult result = LoadResult::Refused;
    std::string moduleName;  // from the image's module information, when Loaded
};
// Loads the image at path, but only the msr module, in a root-owned regular file that nobody else can
// write, with one link, on a file system no user mounted, reached through folders that root alone can
// change and without following a link. An xz-compressed image goes to the kernel as a file where the kernel
// decompresses modules, and unpacked here (up to a few MiB) otherwise.
Load loadModuleImage(const std::string& path);

// The module's name from the "name=" entry of the ELF .modinfo section that the kernel reads (the first one
// loaded with the module), or empty.
std::string moduleNameOf(const unsigned char* image, std::size_t size);

}  // namespace helper::host
