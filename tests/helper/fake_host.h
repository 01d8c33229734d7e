// A Linux machine in a temporary folder: the service registry, a /dev and a /sys tree, and module calls
// that record what they were asked instead of reaching the kernel.
#pragma once

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "helper/host.h"
#include "tests/support/module_image.h"
#include "tests/support/temp_dir.h"

namespace fake {

struct ModuleLog {
    int finitCalls = 0;
    int finitFlags = 0;
    int initCalls = 0;
    ino_t finitInode = 0;                  // the file that finit_module was given
    std::vector<unsigned char> initImage;  // what init_module was given
    std::vector<std::string> deleted;      // the modules unloaded
    int refusedUnloads = 0;
    int answer = 0;             // errno the load calls fail with; 0 = they succeed
    int compressedAnswer = 0;   // errno finit_module fails with for a compressed file (EINVAL: an old kernel)
    int unloadAnswer = 0;       // errno delete_module fails with; 0 = it succeeds while the module is unused
    int busyUnloads = 0;        // how many more unloads fail (EBUSY) before the module's last user lets go
    std::string watchedRecord;  // a file whose presence a load notes
    bool watchedRecordSeen = false;  // whether it was there when the kernel was asked to load
};

inline ModuleLog& modules() {
    static ModuleLog log;
    return log;
}

inline long finitModule(int fd, const char*, int flags) {
    ++modules().finitCalls;
    modules().watchedRecordSeen =
        !modules().watchedRecord.empty() && std::filesystem::exists(modules().watchedRecord);
    modules().finitFlags = flags;
    struct stat status {};
    ::fstat(fd, &status);
    modules().finitInode = status.st_ino;
    const int answer =
        flags != 0 && modules().compressedAnswer != 0 ? modules().compressedAnswer : modules().answer;
    errno = answer;
    return answer == 0 ? 0 : -1;
}

inline long initModule(const void* image, unsigned long size, const char*) {
    ++modules().initCalls;
    const auto* bytes = static_cast<const unsigned char*>(image);
    modules().initImage.assign(bytes, bytes + size);
    errno = modules().answer;
    return modules().answer == 0 ? 0 : -1;
}

// The msr devices of the fake /dev that this process holds open: the module's users, as the kernel counts
// them.
inline int openDevices() {
    const std::string devices = helper::host::paths().dev + "/cpu/";
    int users = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        users += !error && target.compare(0, devices.size(), devices) == 0 ? 1 : 0;
    }
    return users;
}

// Like the kernel with O_NONBLOCK: a module in use is not unloaded (EWOULDBLOCK).
inline long deleteModule(const char* name, unsigned) {
    int error = modules().unloadAnswer != 0 ? modules().unloadAnswer : openDevices() > 0 ? EWOULDBLOCK : 0;
    if (error == 0 && modules().busyUnloads > 0) {
        --modules().busyUnloads;
        error = EBUSY;
    }
    if (error != 0) {
        ++modules().refusedUnloads;
        errno = error;
        return -1;
    }
    modules().deleted.emplace_back(name);
    return 0;
}

// True when root alone can change path and every folder above it.
inline bool rootOnly(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::canonical(path, error);
    if (error) {
        return false;
    }
    for (;;) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) {
            return false;
        }
        if (folder == folder.root_path()) {
            return true;
        }
        folder = folder.parent_path();
    }
}

// A scratch folder that root alone can change, as the module loader demands of every folder on an image's
// path (the system's temporary folder is writable by everyone): under the build folder (or else the current
// folder) when root alone can change that, otherwise under /var/lib/kvt-tests.
class TrustedDir {
  public:
    TrustedDir() {
        const char* build = std::getenv("KVT_BINARY_DIR");
        const std::string top =
            build != nullptr && *build == '/' ? std::string(build) : std::filesystem::current_path().string();
        const std::string base = rootOnly(top) ? top + "/scratch" : std::string("/var/lib/kvt-tests");
        std::filesystem::create_directories(base);
        ::chmod(base.c_str(), 0755);
        std::string pattern = base + "/host-XXXXXX";
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : base;
        ::chmod(path_.c_str(), 0755);
    }
    ~TrustedDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TrustedDir(const TrustedDir&) = delete;
    TrustedDir& operator=(const TrustedDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Points the backend at the temporary machine for the scope's lifetime.
class Host {
  public:
    Host() {
        std::filesystem::create_directories(dir / "sys/devices/system/cpu");
        std::filesystem::create_directories(dir / "dev/cpu");
        helper::host::paths() = {dir / "run/kvt/services", dir / "dev", dir / "sys"};
        helper::host::moduleCalls() = {finitModule, initModule, deleteModule};
        modules() = {};
    }
    ~Host() {
        helper::host::paths() = {};
        helper::host::moduleCalls() = helper::host::kernelModuleCalls();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Online processors as the kernel lists them, each with an empty msr device file.
    void processors(const std::string& online, const std::vector<int>& withDevice) {
        support::writeFile(dir / "sys/devices/system/cpu/online", online + "\n");
        for (int cpu : withDevice) {
            std::filesystem::create_directories(dir / ("dev/cpu/" + std::to_string(cpu)));
            support::writeFile(dir / ("dev/cpu/" + std::to_string(cpu) + "/msr"), "");
        }
    }
    std::string rdpmcKnob() const { return dir / "sys/bus/event_source/devices/cpu/rdpmc"; }
    void rdpmc(const std::string& value) {
        std::filesystem::create_directories(dir / "sys/bus/event_source/devices/cpu");
        support::writeFile(rdpmcKnob(), value);
    }

    TrustedDir dir;
};

}  // namespace fake
