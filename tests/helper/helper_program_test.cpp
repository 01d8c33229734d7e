// The kvt-helper executable serves only a private channel on its standard input, and under pkexec only the
// user who asked for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string helperPath() {
    return KVT_HELPER_EXECUTABLE;
}

// Runs kvt-helper with stdin as its standard input and the environment given; returns its exit code once
// the caller's end (closeAfter) is closed.
int runHelper(int stdinFd, int closeAfter, const std::vector<std::string>& environment) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(stdinFd, 0);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        std::vector<char*> env;
        for (const std::string& entry : environment) {
            env.push_back(const_cast<char*>(entry.c_str()));
        }
        env.push_back(nullptr);
        const std::string path = helperPath();
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        ::execve(path.c_str(), argv, env.data());
        ::_exit(127);
    }
    if (closeAfter >= 0) {
        ::close(closeAfter);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HelperProgram, ServesOnlyAPrivateChannelFromItsOwnUser) {
    const int null = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(runHelper(null, -1, {}), 2) << "/dev/null as standard input";
    ::close(null);

    int stream[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream), 0);
    EXPECT_EQ(runHelper(stream[1], stream[0], {}), 2) << "a stream socket";
    ::close(stream[1]);

    // The channel's other end belongs to this process's user; pkexec says another user asked.
    const std::string other = "PKEXEC_UID=" + std::to_string(::getuid() + 1);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(runHelper(pair[1], pair[0], {other}), 2) << "another user's request";
    ::close(pair[1]);

    // Its own user's channel, closed at once: nothing to undo, a clean exit.
    const std::string same = "PKEXEC_UID=" + std::to_string(::getuid());
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(runHelper(pair[1], pair[0], {same}), 0) << "the asking user's channel";
    ::close(pair[1]);
}

}  // namespace
