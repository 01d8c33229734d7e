// The window's side of the channel when the helper ends on its own: the window can watch for it, and once
// it has noticed, the helper is reaped and every request fails without starting another helper.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "contract/helper_protocol.h"
#include "platform/linux/helper_channel.h"
#include "platform/privileges.h"

namespace {

bool readable(int fd, int milliseconds) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, milliseconds) == 1;
}

struct Case {
    const char* what;
    bool requestAfterEnd;  // a request finds the helper gone before the window noticed
};

TEST(HelperChannelEnd, TheHelpersEndIsNoticedReapedAndFinal) {
    for (const Case& c : {Case{"noticed by the watch", false}, Case{"found by a request", true}}) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        const pid_t helper = ::fork();
        if (helper == 0) {
            ::pause();  // a helper that answers nothing until it is killed
            ::_exit(0);
        }
        ::close(ends[1]);
        platform::channel::use(ends[0], helper);
        const int fd = platform::helperWatchDescriptor();
        ASSERT_EQ(fd, ends[0]);
        EXPECT_FALSE(readable(fd, 50));
        EXPECT_FALSE(platform::helperEnded()) << "it still runs";

        ::kill(helper, SIGKILL);
        ASSERT_TRUE(readable(fd, 5000));
        const contract::protocol::Bare request{contract::protocol::Op::CloseDevice};
        if (c.requestAfterEnd) {
            EXPECT_EQ(platform::channel::call(&request, sizeof request), 0);
            EXPECT_EQ(platform::helperWatchDescriptor(), fd) << "still there for the watch";
        }
        EXPECT_TRUE(platform::helperEnded());
        EXPECT_EQ(::waitpid(helper, nullptr, WNOHANG), -1) << "the helper was not reaped";
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(platform::helperWatchDescriptor(), -1);
        EXPECT_FALSE(platform::helperEnded());
        EXPECT_EQ(platform::channel::call(&request, sizeof request), 0);
    }
}

}  // namespace
