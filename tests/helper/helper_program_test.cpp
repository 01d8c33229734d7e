// The kvt-helper executable serves only a private channel on its standard input, and under pkexec only the
// user who asked for it; nothing of the process that started it (limits, terminal, signals) can end it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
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

// True when the helper on channel answers a request (a malformed one, refused with 0).
bool answers(int channel) {
    const unsigned char request = 1;
    std::int32_t result = -1;
    return ::send(channel, &request, 1, MSG_NOSIGNAL) == 1 &&
           ::recv(channel, &result, sizeof result, 0) == sizeof result && result == 0;
}

// The line of /proc/PID/limits for the limit named, e.g. "Max file size".
std::string limitOf(pid_t pid, const std::string& name) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.compare(0, name.size(), name) == 0) {
            return line;
        }
    }
    return {};
}

char stateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

// Started by a window whose limits are cut to nothing, in the window's process group as under a terminal,
// the helper sets its own limits, leaves the window's session, and survives the terminal's keys (sent to
// the window's process group) and every signal the user can send it, then ends cleanly when the channel
// closes.
TEST(HelperProgram, TakesNoLimitTerminalKeyOrSignalFromWhatStartedIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "raising limits is root's";
    }
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the helper outlives its window and comes back here
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t window = ::fork();
    if (window == 0) {
        ::setpgid(0, 0);
        // The soft limits, which any user may lower (the hard ones too, where the helper then needs
        // CAP_SYS_RESOURCE to raise them again).
        for (const auto& [resource, value] :
             {std::pair{RLIMIT_FSIZE, rlim_t{0}}, std::pair{RLIMIT_CPU, rlim_t{1}},
              std::pair{RLIMIT_NOFILE, rlim_t{16}}}) {
            rlimit limit{};
            ::getrlimit(resource, &limit);
            limit.rlim_cur = value;
            ::setrlimit(resource, &limit);
        }
        const pid_t helper = ::fork();
        if (helper == 0) {
            ::dup2(pair[1], 0);
            const std::string path = helperPath();
            char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
            char* const env[] = {nullptr};
            ::execve(path.c_str(), argv, env);
            ::_exit(127);
        }
        [[maybe_unused]] const ssize_t sent = ::write(report[1], &helper, sizeof helper);
        ::pause();
        ::_exit(0);
    }
    ::close(pair[1]);
    ::close(report[1]);
    pid_t helper = 0;
    ASSERT_EQ(::read(report[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    ::close(report[0]);
    ASSERT_TRUE(answers(pair[0]));

    EXPECT_EQ(::getsid(helper), helper) << "the helper is still in the window's session";
    EXPECT_NE(limitOf(helper, "Max file size").find("unlimited            unlimited"), std::string::npos)
        << limitOf(helper, "Max file size");
    EXPECT_NE(limitOf(helper, "Max cpu time").find("unlimited            unlimited"), std::string::npos)
        << limitOf(helper, "Max cpu time");
    EXPECT_EQ(limitOf(helper, "Max open files").find(" 16 "), std::string::npos)
        << limitOf(helper, "Max open files");

    // The terminal's keys (Ctrl+Z, Ctrl+\, Ctrl+C) and its hang-up go to the window's process group.
    for (int signal : {SIGTSTP, SIGQUIT, SIGINT, SIGHUP}) {
        ::kill(-window, signal);
    }
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ, SIGXCPU,
                       SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
        EXPECT_EQ(::kill(helper, signal), 0) << signal;
    }
    ::usleep(100000);
    EXPECT_EQ(stateOf(helper), 'S') << "the helper ended or was stopped";
    EXPECT_TRUE(answers(pair[0]));

    ::kill(window, SIGKILL);
    ::waitpid(window, nullptr, 0);
    ::close(pair[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
