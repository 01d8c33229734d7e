/*
 * Sends reply messages on the channel with event descriptors attached as SCM_RIGHTS, and keeps the
 * count of handed-over events still open. handOver sends through sendHandingOver, then adds each
 * sent descriptor to the HandedOver epoll set and closes the helper's copy. The set's entry goes
 * when the event's last descriptor closes, so open() reads the live entries from the epoll fdinfo
 * and adds the events that could not be watched.
 */
#include "helper/hand_over.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace helper {

HandedOver::~HandedOver() {
    if (watch_ >= 0) {
        ::close(watch_);
    }
}

void HandedOver::add(int fd) {
    if (watch_ < 0) {
        watch_ = ::epoll_create1(EPOLL_CLOEXEC);
    }
    epoll_event nothing{};  // never waited on: only its presence in the set counts
    if (watch_ >= 0 && ::epoll_ctl(watch_, EPOLL_CTL_ADD, fd, &nothing) == 0) {
        ++watched_;
    } else {
        ++unwatched_;
    }
}

std::size_t HandedOver::open() const {
    if (watch_ < 0) {
        return unwatched_;
    }
    // The kernel lists the set's events in the epoll descriptor's fdinfo, one "tfd:" line each.
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(watch_));
    // Unreadable fdinfo: every watched event is taken as still open, so the count errs high.
    if (!info) {
        return watched_ + unwatched_;
    }
    std::size_t open = 0;
    for (std::string line; std::getline(info, line);) {
        open += line.rfind("tfd:", 0) == 0 ? 1 : 0;
    }
    return open + unwatched_;
}

bool sendHandingOver(int channel, const void* reply, std::size_t size, const std::vector<int>& descriptors) {
    // Refused before sending, since the control buffer below only has room for
    // MaxDescriptorsPerReply.
    if (descriptors.size() > MaxDescriptorsPerReply) {
        return false;
    }
    iovec data{const_cast<void*>(reply), size};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * MaxDescriptorsPerReply)];
    if (!descriptors.empty()) {
        const std::size_t bytes = sizeof(int) * descriptors.size();
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(bytes);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(bytes);
        std::memcpy(CMSG_DATA(header), descriptors.data(), bytes);
    }
    ssize_t sent = 0;
    do {
        sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A short send counts as a failure too.
    return sent == static_cast<ssize_t>(size);
}

bool handOver(int channel, const void* reply, std::size_t size, const std::vector<int>& descriptors,
              HandedOver& handedOver) {
    const bool sent = sendHandingOver(channel, reply, size, descriptors);
    for (int fd : descriptors) {
        if (sent) {
            // Added while the fd is still valid; after the close below, epoll_ctl could not reach
            // the event.
            handedOver.add(fd);
        }
        ::close(fd);
    }
    return sent;
}

}  // namespace helper
