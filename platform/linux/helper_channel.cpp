#include "platform/linux/helper_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "contract/helper_protocol.h"

#ifndef KVT_HELPER_PATH
#error "KVT_HELPER_PATH: where kvt-helper is installed"
#endif

namespace platform::channel {
namespace {

int channelFd = -1;
contract::HelperRight startRight = contract::HelperRight::Registers;
bool started = false;
bool broken = false;   // the helper has gone; channelFd stays open until the window has noticed
pid_t helperPid = -1;  // the helper (or pkexec), when this process started it

// kvt-helper through pkexec for startRight, with the other end of a fresh socket pair as its standard input.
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
        ::execl("/usr/bin/pkexec", "pkexec", KVT_HELPER_PATH, contract::helperRightName(startRight),
                static_cast<char*>(nullptr));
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

void startFor(contract::HelperRight right) {
    startRight = right;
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

bool send(const void* request, std::size_t size) {
    if (!started) {
        started = true;
        channelFd = startHelper();
    }
    if (channelFd < 0 || broken) {
        return false;
    }
    ssize_t sent = 0;
    do {
        sent = ::send(channelFd, request, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(size)) {
        // The helper has gone (or was never authorised): every later request fails the same way. The
        // channel stays open, readable at its end, until the window has noticed (ended()).
        broken = true;
        return false;
    }
    return true;
}

bool receive(void* buffer, std::size_t size, std::size_t maxDescriptors, std::vector<int>& descriptors) {
    if (channelFd < 0 || broken) {
        return false;
    }
    iovec data{buffer, size};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    std::vector<unsigned char> control(maxDescriptors > 0 ? CMSG_SPACE(sizeof(int) * maxDescriptors) : 0);
    message.msg_control = control.empty() ? nullptr : control.data();
    message.msg_controllen = control.size();
    ssize_t got = 0;
    do {
        got = ::recvmsg(channelFd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    std::vector<int> received;
    if (got > 0) {
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                    received.push_back(fd);
                }
            }
        }
    }
    const bool whole = got == static_cast<ssize_t>(size) && (message.msg_flags & MSG_TRUNC) == 0;
    if (!whole || (message.msg_flags & MSG_CTRUNC) != 0) {
        for (int fd : received) {
            ::close(fd);
        }
        broken = broken || !whole;
        return false;
    }
    descriptors.insert(descriptors.end(), received.begin(), received.end());
    return true;
}

std::int32_t call(const void* request, std::size_t size) {
    contract::protocol::Reply reply;
    std::vector<int> none;
    if (!send(request, size) || !receive(&reply, sizeof reply, 0, none)) {
        return 0;
    }
    return reply.result;
}

}  // namespace platform::channel
