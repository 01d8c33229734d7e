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
bool broken = false;   // the helper has gone; channelFd stays open until the window has noticed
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
        ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);  // the channel and the terminal, nothing else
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

// Collects the helper's exit status, so that no zombie is left: it has closed its end of the channel, so
// it is gone or about to be.
void reap() {
    if (helperPid <= 0) {
        return;
    }
    for (int i = 0; i < 200; ++i) {
        const pid_t done = ::waitpid(helperPid, nullptr, WNOHANG);
        if (done == helperPid || (done < 0 && errno != EINTR)) {
            break;
        }
        ::usleep(10000);
    }
    helperPid = -1;
}

}  // namespace

void use(int fd, pid_t helper) {
    if (channelFd >= 0) {
        ::close(channelFd);
    }
    channelFd = fd;
    helperPid = helper;
    started = true;
    broken = false;
}

int descriptor() {
    return channelFd;
}

bool ended() {
    if (channelFd < 0) {
        return false;
    }
    if (!broken) {
        // The helper speaks only when asked: anything to read between requests is its end (or a channel
        // out of step, which is as good as gone).
        char byte = 0;
        const ssize_t got = ::recv(channelFd, &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return false;
        }
    }
    ::close(channelFd);
    channelFd = -1;
    broken = false;
    reap();
    return true;
}

std::int32_t call(const void* request, std::size_t size) {
    if (!started) {
        started = true;
        channelFd = startHelper();
    }
    if (channelFd < 0 || broken) {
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
        // The helper has gone (or was never authorised): every later request fails the same way. The
        // channel stays open, readable at its end, until the window has noticed (ended()).
        broken = true;
        return 0;
    }
    return reply.result;
}

}  // namespace platform::channel
