// The file test of the driver image, answered as the one who asks would find it by themselves: root sees
// the folder the program was started in under sudo; a user learns nothing about folders closed to them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "helper/operations.h"

namespace helper {
namespace {

// A regular file, not a link to one: the loader opens no link either, and a link would let the asker
// test a path it could not reach.
bool isImageFile(const char* path) {
    struct stat status {};
    return ::fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// The test made in a child that has taken on the asker's ids: the kernel applies every rule it would apply
// to the asker (mode bits, access lists, security modules) to each folder on the path, links and `..`
// included, which no check of mode bits here could match. The child holds no descriptor of the helper.
bool isImageFileFor(const char* path, const Peer& asker) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::close_range(0, ~0u, 0);
        // Raw calls: they change this thread alone, which is all the child has.
        const bool dropped = ::syscall(SYS_setgroups, asker.groups.size(), asker.groups.data()) == 0 &&
                             ::syscall(SYS_setresgid, asker.gid, asker.gid, asker.gid) == 0 &&
                             ::syscall(SYS_setresuid, asker.uid, asker.uid, asker.uid) == 0;
        ::_exit(dropped && isImageFile(path) ? 0 : 1);
    }
    if (child < 0) {
        return false;
    }
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WUNTRACED);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done != child) {
            return false;
        }
        if (!WIFSTOPPED(status)) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        // The asker may stop a process of its own ids; the helper does not wait on it.
        ::kill(child, SIGKILL);
    }
}

}  // namespace

bool driverFileExists(const char* path, const Peer& asker) {
    // Only the program's own test: an absolute path to a file named as the driver image.
    if (path == nullptr || path[0] != '/' || std::strcmp(std::strrchr(path, '/') + 1, DriverFile) != 0) {
        return false;
    }
    // Root may look into every folder anyway.
    return asker.uid == 0 ? isImageFile(path) : isImageFileFor(path, asker);
}

}  // namespace helper
