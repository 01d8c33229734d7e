/*
 * Finds the user root acts for and makes the process that user for good. The user comes from
 * sudo's or pkexec's variables, else the login uid, else nobody. Inherited descriptors are closed
 * while still root. Groups, then gid, then uid are changed, since changing the uid first would
 * remove the right to change the others. The result is checked: the ids must all match, a return
 * to root must fail, and no capability may be left. Any failure ends the process through
 * failStart.
 */
#include "platform/user_rights.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace platform {
namespace {

struct User {
    uid_t uid;
    gid_t gid;
};

// Allows one trailing newline, which is how /proc/self/loginuid ends; empty or null text gives
// nothing.
std::optional<unsigned long> number(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' && *end != '\n') {
        return std::nullopt;
    }
    return value;
}

// A non-root uid, or nothing.
std::optional<uid_t> userId(const char* text) {
    const std::optional<unsigned long> value = number(text);
    // Turns away root and anything from 0xFFFFFFFF up, beyond which the value no longer fits a
    // uid_t other than its reserved -1.
    if (!value || *value == 0 || *value >= 0xFFFFFFFFul) {
        return std::nullopt;
    }
    return static_cast<uid_t>(*value);
}

std::optional<uid_t> loginUser() {
    // The buffer is zeroed and the read leaves one byte free, so the text stays terminated.
    char text[32] = {};
    const int fd = ::open("/proc/self/loginuid", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? userId(text) : std::nullopt;
}

// The user on whose behalf root runs kvt.
User targetUser() {
    std::optional<uid_t> uid = userId(std::getenv("SUDO_UID"));
    std::optional<gid_t> gid;
    if (uid) {
        // SUDO_GID is used only together with a valid SUDO_UID, and a group of root is refused.
        const std::optional<unsigned long> group = number(std::getenv("SUDO_GID"));
        if (group && *group != 0 && *group < 0xFFFFFFFFul) {
            gid = static_cast<gid_t>(*group);
        }
    }
    if (!uid) {
        uid = userId(std::getenv("PKEXEC_UID"));
    }
    if (!uid) {
        uid = loginUser();
    }
    // Without any uid, the passwd entry for "nobody" is looked up instead.
    const passwd* entry = uid ? ::getpwuid(*uid) : ::getpwnam("nobody");
    if (!uid) {
        // Falls back to 65534 when there is no nobody entry or it names root.
        uid = entry != nullptr && entry->pw_uid != 0 ? entry->pw_uid : 65534;
    }
    if (!gid) {
        // The entry's group is taken only when the entry belongs to the chosen uid and is not
        // root's group; otherwise 65534.
        gid = entry != nullptr && entry->pw_uid == *uid && entry->pw_gid != 0 ? entry->pw_gid : 65534;
    }
    return {*uid, *gid};
}

bool noCapabilities() {
    // Version 3 with pid 0 asks about the calling thread; a failed call counts as not proven
    // empty.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (const auto& word : data) {
        if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
            return false;
        }
    }
    return true;
}

// Closes what this process inherited above standard error: the descriptors that are not close-on-exec
// (every descriptor the program opens itself is). Whoever started it as root opened them with root's
// rights, and the user the process becomes does not keep a file that only root may write.
void closeInheritedDescriptors() {
    // Without /proc nothing is closed. Descriptors are collected first and closed after closedir,
    // so the listing is not changed while it is read; the listing's own descriptor is excluded.
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return;
    }
    std::vector<int> inherited;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd > 2 && fd != ::dirfd(folder)) {
            const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
            if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
                inherited.push_back(static_cast<int>(fd));
            }
        }
    }
    ::closedir(folder);
    for (int fd : inherited) {
        ::close(fd);
    }
}

bool dropTo(const User& user) {
    const passwd* entry = ::getpwuid(user.uid);
    const bool groups =
        entry != nullptr ? ::initgroups(entry->pw_name, user.gid) == 0 : ::setgroups(0, nullptr) == 0;
    if (!groups || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0) {
        return false;
    }
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    // Passes only when every real, effective and saved id matches, setuid(0) fails, and no
    // capability set has any bit.
    return ::getresuid(&ruid, &euid, &suid) == 0 && ::getresgid(&rgid, &egid, &sgid) == 0 &&
           ruid == user.uid && euid == user.uid && suid == user.uid && rgid == user.gid && egid == user.gid &&
           sgid == user.gid && ::setuid(0) != 0 && noCapabilities();
}

}  // namespace

void failStart(const char* what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::exit(1);
}

bool runsForAUser() {
    // The login uid alone does not count; only a sudo or pkexec variable does.
    return userId(std::getenv("SUDO_UID")) || userId(std::getenv("PKEXEC_UID"));
}

void dropRootToUser() {
    // Descriptors are closed before the drop, while root's rights still cover them.
    closeInheritedDescriptors();
    if (!dropTo(targetUser())) {
        failStart("cannot drop root's rights for the window");
    }
}

}  // namespace platform
