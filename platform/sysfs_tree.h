// The kernel's sysfs as the readers of PMU descriptions and hwmon temperatures see it: small text files in
// folders, named by their path below the tree's root. platform/linux gives the real /sys, platform/sim the
// simulated machine's own files; tests give a folder of fixture files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class SysfsTree {
  public:
    virtual ~SysfsTree() = default;
    // A file's text without its trailing newline; nothing when it cannot be read.
    virtual std::optional<std::string> read(const std::string& path) const = 0;
    // The names in a folder (files and folders alike), sorted; empty when there is no such folder.
    virtual std::vector<std::string> list(const std::string& folder) const = 0;
};

// The files below `root` on the real file system.
std::unique_ptr<SysfsTree> folderTree(std::string root);

// The backend's tree: /sys for kvt, the simulated machine's for kvt-sim.
const SysfsTree& machineSysfs();

}  // namespace platform
