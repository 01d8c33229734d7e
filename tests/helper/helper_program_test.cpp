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
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "contract/helper_protocol.h"
#include "helper/shield.h"

namespace {

namespace p = contract::protocol;

std::string helperPath() {
    return KVT_HELPER_EXECUTABLE;
}

// Runs kvt-helper with stdin as its standard input, the arguments and environment given, and its standard
// error into stderrFd (or nowhere); returns its exit code once the caller's end (closeAfter) is closed.
int runHelper(int stdinFd, int closeAfter, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment, int stderrFd = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(stdinFd, 0);
        ::dup2(stderrFd >= 0 ? stderrFd : ::open("/dev/null", O_WRONLY), 2);
        std::vector<char*> env;
        for (const std::string& entry : environment) {
            env.push_back(const_cast<char*>(entry.c_str()));
        }
        env.push_back(nullptr);
        const std::string path = helperPath();
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execve(path.c_str(), argv.data(), env.data());
        ::_exit(127);
    }
    if (closeAfter >= 0) {
        ::close(closeAfter);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The exit code of kvt-helper started with the arguments and environment given on a private channel of
// this process's user, closed at once: 0 when it served the channel, 2 when it refused to start.
int startOnOwnChannel(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return -1;
    }
    const int code = runHelper(pair[1], pair[0], arguments, environment);
    ::close(pair[1]);
    return code;
}

TEST(HelperProgram, ServesOnlyAPrivateChannelFromItsOwnUser) {
    const int null = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(runHelper(null, -1, {"msr"}, {}), 2) << "/dev/null as standard input";
    ::close(null);

    int stream[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream), 0);
    EXPECT_EQ(runHelper(stream[1], stream[0], {"msr"}, {}), 2) << "a stream socket";
    ::close(stream[1]);

    // The channel's other end belongs to this process's user; pkexec says another user asked.
    EXPECT_EQ(startOnOwnChannel({"msr"}, {"PKEXEC_UID=" + std::to_string(::getuid() + 1)}), 2)
        << "another user's request";
    // Its own user's channel, closed at once: nothing to undo, a clean exit.
    EXPECT_EQ(startOnOwnChannel({"msr"}, {"PKEXEC_UID=" + std::to_string(::getuid())}), 0)
        << "the asking user's channel";
}

// The one argument names the right, as kvt passes it and as pkexec chose the polkit action by it; any other
// command line starts nothing.
TEST(HelperProgram, StartsOnlyForOneRightNamedByItsOneArgument) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
    };
    for (const Case& c : {Case{{"perf"}, 0}, Case{{"msr"}, 0}, Case{{}, 2}, Case{{""}, 2},
                          Case{{"registers"}, 2}, Case{{"PERF"}, 2}, Case{{"perf "}, 2},
                          Case{{"perf", "msr"}, 2}, Case{{"msr", "perf"}, 2}, Case{{"--", "perf"}, 2}}) {
        std::string shown;
        for (const std::string& argument : c.arguments) {
            shown += "[" + argument + "]";
        }
        EXPECT_EQ(startOnOwnChannel(c.arguments, {}), c.exitCode) << shown;
    }
}

// PKEXEC_UID is taken as pkexec writes it, a uid in decimal digits and nothing else; any other text names
// no user, and the helper does not start.
TEST(HelperProgram, TakesPkexecUidOnlyInPkexecsOwnForm) {
    const std::string uid = std::to_string(::getuid());
    struct Case {
        std::string value;
        int exitCode;
    };
    for (const Case& c :
         {Case{uid, 0}, Case{" +" + uid, 2}, Case{"+" + uid, 2}, Case{" " + uid, 2}, Case{uid + " ", 2},
          Case{uid + "\n", 2}, Case{"0" + uid, 2}, Case{"", 2}, Case{"-" + uid, 2}, Case{uid + "x", 2},
          Case{"0x" + uid, 2}, Case{std::to_string(::getuid() + 4294967296ull), 2}, Case{"4294967295", 2},
          Case{"99999999999999999999", 2}}) {
        EXPECT_EQ(startOnOwnChannel({"perf"}, {"PKEXEC_UID=" + c.value}), c.exitCode)
            << "[" << c.value << "]";
    }
}

// A request of the other right is refused, and named on standard error once, however many come.
TEST(HelperProgram, NamesTheFirstRequestOfTheOtherRightOnce) {
    const p::OpenManager manager;
    const p::Bare closeDevice{p::Op::CloseDevice};
    const auto groups = std::make_unique<p::OpenCountingGroups>();
    groups->leaderSelect = 0x0043003C;
    groups->count = 1;
    struct Case {
        const char* right;
        std::vector<std::pair<const void*, std::size_t>> requests;
        std::size_t replySize;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"perf",
         {{&manager, sizeof manager}, {&closeDevice, sizeof closeDevice}, {&manager, sizeof manager}},
         sizeof(p::Reply),
         "kvt-helper: started for counting through perf (kvt-helper perf): the register path's requests are "
         "refused\n"},
        {"msr",
         {{groups.get(), sizeof *groups}, {groups.get(), sizeof *groups}},
         sizeof(p::CountingGroupsReply),
         "kvt-helper: started for the register path (kvt-helper msr): perf's events are refused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.right);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        int errors[2];
        ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
        std::thread program([&, channel = pair[0]] {
            for (const auto& [request, size] : c.requests) {
                std::vector<unsigned char> reply(c.replySize + 1);
                EXPECT_EQ(::send(channel, request, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
                EXPECT_EQ(::recv(channel, reply.data(), reply.size(), 0), static_cast<ssize_t>(c.replySize));
                std::int32_t result = -1;
                std::memcpy(&result, reply.data(), sizeof result);
                EXPECT_EQ(result, 0);
            }
            ::close(channel);
        });
        EXPECT_EQ(runHelper(pair[1], -1, {c.right}, {}, errors[1]), 0);
        program.join();
        ::close(pair[1]);
        ::close(errors[1]);
        std::string written;
        char buffer[512];
        for (ssize_t got = 0; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;) {
            written.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(errors[0]);
        EXPECT_EQ(written, c.line);
    }
}

// True when the helper on channel answers a request (a malformed one, refused with 0).
bool answers(int channel) {
    const unsigned char request = 1;
    std::int32_t result = -1;
    return ::send(channel, &request, 1, MSG_NOSIGNAL) == 1 &&
           ::recv(channel, &result, sizeof result, 0) == sizeof result && result == 0;
}

// Started from the caller's folder with the caller's environment (as sudo hands them over), the helper
// keeps neither: it works in "/" and its environment is the system's PATH alone, with PKEXEC_UID read first.
TEST(HelperProgram, LetsGoOfTheCallersEnvironmentAndFolder) {
    char pattern[] = "/tmp/kvt-caller-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const std::string asker = "PKEXEC_UID=" + std::to_string(::getuid());
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::dup2(pair[1], 0);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        const std::string path = helperPath();
        char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("perf"), nullptr};
        char* const env[] = {const_cast<char*>("LD_LIBRARY_PATH=/nowhere"),
                             const_cast<char*>("QT_STYLE_OVERRIDE=x"), const_cast<char*>(asker.c_str()),
                             nullptr};
        ::execve(path.c_str(), argv, env);
        ::_exit(127);
    }
    ::close(pair[1]);
    ASSERT_TRUE(answers(pair[0])) << "the helper did not start on its own user's channel";
    char cwd[4096] = {};
    EXPECT_GT(::readlink(("/proc/" + std::to_string(helper) + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
    EXPECT_STREQ(cwd, "/");
    ::close(pair[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // What the helper's environment became (the kernel shows only the one it started with).
    const pid_t shielded = ::fork();
    if (shielded == 0) {
        ::setenv("LD_LIBRARY_PATH", "/nowhere", 1);
        ::setenv("QT_STYLE_OVERRIDE", "x", 1);
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(2);
        }
        helper::shieldFromCaller();
        char here[4096] = {};
        const bool onlyPath = environ != nullptr && environ[0] != nullptr &&
                              std::strcmp(environ[0], "PATH=/usr/sbin:/usr/bin:/sbin:/bin") == 0 &&
                              environ[1] == nullptr;
        ::_exit(onlyPath && ::getcwd(here, sizeof here) != nullptr && std::strcmp(here, "/") == 0 ? 0 : 1);
    }
    ASSERT_EQ(::waitpid(shielded, &status, 0), shielded);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "environment or folder kept: " << status;
    ::rmdir(folder.c_str());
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
            char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("msr"), nullptr};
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
