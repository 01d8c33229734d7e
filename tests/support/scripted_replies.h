// A helper's side that answers with what a test scripts: fixed-size replies, each sent with a number of
// descriptors (of /dev/null) as SCM_RIGHTS, as the helper hands over its events.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace support {

template <typename Reply>
struct ScriptedReplies {
    std::vector<Reply> replies;
    std::vector<int> descriptors;  // per reply
};

template <typename Reply>
void sendScripted(int fd, const ScriptedReplies<Reply>& script) {
    for (std::size_t i = 0; i < script.replies.size(); ++i) {
        std::vector<int> sent;
        for (int n = 0; n < script.descriptors[i]; ++n) {
            sent.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        iovec data{const_cast<Reply*>(&script.replies[i]), sizeof(Reply)};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        std::vector<unsigned char> control(CMSG_SPACE(sizeof(int) * sent.size()));
        if (!sent.empty()) {
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * sent.size());
            std::memcpy(CMSG_DATA(header), sent.data(), sizeof(int) * sent.size());
        }
        ::sendmsg(fd, &message, MSG_NOSIGNAL);
        for (int s : sent) {
            ::close(s);
        }
    }
}

}  // namespace support
