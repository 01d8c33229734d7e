// The machine's own sysfs.
#include "platform/sysfs_tree.h"

namespace platform {

const SysfsTree& machineSysfs() {
    static const std::unique_ptr<SysfsTree> tree = folderTree("/sys");
    return *tree;
}

}  // namespace platform
