// Started as root: before Qt starts, a child process execs kvt-helper with the channel as its standard input
// and keeps root; this process continues as the user with no capabilities left.
#include "platform/privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/helper_channel.h"

#ifndef KVT_HELPER_FROM_BINDIR
#error "KVT_HELPER_FROM_BINDIR: where kvt-helper is installed, relative to kvt"
#endif

namespace platform {
namespace {

struct User {
    uid_t uid;
    gid_t gid;
};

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
    if (!value || *value == 0 || *value >= 0xFFFFFFFFul) {
        return std::nullopt;
    }
    return static_cast<uid_t>(*value);
}

std::optional<uid_t> loginUser() {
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
    const passwd* entry = uid ? ::getpwuid(*uid) : ::getpwnam("nobody");
    if (!uid) {
        uid = entry != nullptr && entry->pw_uid != 0 ? entry->pw_uid : 65534;
    }
    if (!gid) {
        gid = entry != nullptr && entry->pw_uid == *uid && entry->pw_gid != 0 ? entry->pw_gid : 65534;
    }
    return {*uid, *gid};
}

bool noCapabilities() {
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
    return ::getresuid(&ruid, &euid, &suid) == 0 && ::getresgid(&rgid, &egid, &sgid) == 0 &&
           ruid == user.uid && euid == user.uid && suid == user.uid && rgid == user.gid && egid == user.gid &&
           sgid == user.gid && ::setuid(0) != 0 && noCapabilities();
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "kvt: %s\n", what);
    std::exit(1);
}

// kvt-helper, installed beside kvt (the build tree keeps the same layout): the executable root chose to run
// decides which helper runs, never the environment.
std::string helperPath() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(self, static_cast<std::size_t>(length));
    path.erase(path.rfind('/') + 1);
    return path + KVT_HELPER_FROM_BINDIR + "/kvt-helper";
}

// Starts kvt-helper as a fresh program (nothing of this process's memory carries over) with channel as its
// standard input; returns its pid. Ends the process with a message when it cannot be started.
pid_t execHelper(int channel) {
    const std::string path = helperPath();
    int failure[2];  // carries exec's errno; closed unread when the exec succeeds
    if (path.empty() || ::pipe2(failure, O_CLOEXEC) != 0) {
        fail("cannot find the privileged helper kvt-helper");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(failure[0]);
        if (::dup2(channel, 0) == 0 && ::fcntl(0, F_SETFD, 0) == 0) {
            ::close_range(3, ~0u,
                          CLOSE_RANGE_CLOEXEC);  // the helper gets the channel and no other descriptor
            // The helper checks its peer against the user who asked pkexec for it; here root asked.
            ::unsetenv("PKEXEC_UID");
            ::execl(path.c_str(), "kvt-helper", static_cast<char*>(nullptr));
        }
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(failure[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(failure[1]);
    int error = 0;
    ssize_t got = 0;
    do {
        got = pid > 0 ? ::read(failure[0], &error, sizeof error) : -1;
    } while (got < 0 && errno == EINTR);
    ::close(failure[0]);
    if (pid < 0 || got != 0) {
        const std::string message = "cannot start the privileged helper " + path +
                                    (got > 0 ? std::string(": ") + std::strerror(error) : std::string());
        fail(message.c_str());
    }
    return pid;
}

}  // namespace

void separatePrivileges() {
    if (::geteuid() != 0) {
        return;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        fail("cannot create the channel to the privileged helper");
    }
    const pid_t helper = execHelper(ends[1]);
    ::close(ends[1]);
    channel::use(ends[0], helper);
    if (!dropTo(targetUser())) {
        fail("cannot drop root's rights for the window");
    }
    // The change of user made the process undumpable; with nothing of root's left in it, it may be
    // debugged (and its sanitizers may inspect it) as any process of its user.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace platform
