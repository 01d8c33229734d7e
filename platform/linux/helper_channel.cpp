#include "platform/linux/helper_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "contract/helper_protocol.h"

#ifndef KVT_HELPER_PATH
#error "KVT_HELPER_PATH: where kvt-helper is installed"
#endif

namespace platform::channel {
namespace {

int channelFd = -1;
bool started = false;
pid_t helperPid = -1;  // the helper (or pkexec), when this process started it

// kvt-helper through pkexec, with the other end of a fresh socket pair as its standard input.
int startHelper() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(ends[1], 0) != 0) {
            ::_exit(127);
        }
        ::execl("/usr/bin/pkexec", "pkexec", KVT_HELPER_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    helperPid = pid;
    if (pid < 0) {
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}

}  // namespace

void use(int fd, pid_t helper) {
    if (channelFd >= 0) {
        ::close(channelFd);
    }
    channelFd = fd;
    helperPid = helper;
    started = true;
}

std::int32_t call(const void* request, std::size_t size) {
    if (!started) {
        started = true;
        channelFd = startHelper();
    }
    if (channelFd < 0) {
        return 0;
    }
    ssize_t sent = 0;
    do {
        sent = ::send(channelFd, request, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    contract::protocol::Reply reply;
    ssize_t got = 0;
    if (sent == static_cast<ssize_t>(size)) {
        do {
            got = ::recv(channelFd, &reply, sizeof reply, 0);
        } while (got < 0 && errno == EINTR);
    }
    if (sent != static_cast<ssize_t>(size) || got != static_cast<ssize_t>(sizeof reply)) {
        // The helper has gone (or was never authorised): every later request fails the same way.
        ::close(channelFd);
        channelFd = -1;
        if (helperPid > 0 && ::waitpid(helperPid, nullptr, WNOHANG) == helperPid) {
            helperPid = -1;
        }
        return 0;
    }
    return reply.result;
}

}  // namespace platform::channel
