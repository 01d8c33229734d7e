// Started as root: before Qt starts, a child process execs kvt-helper with the channel as its standard input
// and keeps root; this process continues as the user with no capabilities left.
#include "platform/privileges.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/helper_channel.h"
#include "platform/user_rights.h"

#ifndef KVT_HELPER_FROM_BINDIR
#error "KVT_HELPER_FROM_BINDIR: where kvt-helper is installed, relative to kvt"
#endif

namespace platform {
namespace {

// kvt-helper, installed beside kvt (the build tree keeps the same layout): the executable root chose to run
// decides which helper runs, never the environment.
std::string helperPath() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(self, static_cast<std::size_t>(length));
    const std::string name = path.substr(path.rfind('/') + 1);
    path.erase(path.rfind('/') + 1);
    // The headless programs are installed beside the helper, not beside kvt.
    const std::string headless = "-headless";
    if (name.size() > headless.size() &&
        name.compare(name.size() - headless.size(), headless.size(), headless) == 0) {
        return path + "kvt-helper";
    }
    return path + KVT_HELPER_FROM_BINDIR + "/kvt-helper";
}

// The helper's whole environment: the system's folders alone. Nothing of the caller's (a library path, Qt's
// settings) reaches root's program, not even its dynamic loader.
constexpr const char* HelperEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};

// Starts kvt-helper for right as a fresh program (nothing of this process's memory carries over) with
// channel as its standard input; returns its pid. Ends the process with a message when it cannot be started.
pid_t execHelper(int channel, contract::HelperRight right) {
    const std::string path = helperPath();
    int failure[2];  // carries exec's errno; closed unread when the exec succeeds
    if (path.empty() || ::pipe2(failure, O_CLOEXEC) != 0) {
        failStart("cannot find the privileged helper kvt-helper");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(failure[0]);
        if (::dup2(channel, 0) == 0 && ::fcntl(0, F_SETFD, 0) == 0) {
            // The helper gets the channel and no other descriptor of this process.
            ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
            // No PKEXEC_UID either: the helper checks its peer against the user who asked pkexec for it, and
            // here root asked.
            const char* const arguments[] = {"kvt-helper", contract::helperRightName(right), nullptr};
            ::execve(path.c_str(), const_cast<char* const*>(arguments),
                     const_cast<char* const*>(HelperEnvironment));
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
        failStart(message.c_str());
    }
    return pid;
}

}  // namespace

void separatePrivileges(contract::HelperRight right) {
    // The window holds the channel to a root process, so no other process of its user may look inside it
    // or take its descriptors (ptrace, pidfd_getfd): it stays undumpable, and dumps no core, for good.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (::geteuid() != 0) {
        channel::startFor(right);
        return;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        failStart("cannot create the channel to the privileged helper");
    }
    const pid_t helper = execHelper(ends[1], right);
    ::close(ends[1]);
    channel::use(ends[0], helper);
    dropRootToUser();
}

int helperWatchDescriptor() {
    return channel::descriptor();
}

bool helperEnded() {
    return channel::ended();
}

}  // namespace platform
