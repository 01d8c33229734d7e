// kvt-replay as a command: --csv prints the log's table from a trace, row by row as the trace comes, on
// the timer's schedule; a reader that closes the pipe ends it quietly; its command line reports mistakes
// in one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path replayExecutable() {
    const char* binary = std::getenv("KVT_BINARY_DIR");
    const fs::path build =
        binary != nullptr ? fs::path(binary) : fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    return build / "tools" / "replay" / "kvt-replay";
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line in which $REPLAY is kvt-replay; its exit code, standard output and error.
Outcome shell(const std::string& commandLine) {
    const fs::path err =
        fs::temp_directory_path() / ("kvt-replay-csv-" + std::to_string(::getpid()) + ".err");
    const std::string command = "REPLAY='" + replayExecutable().string() + "'; " + commandLine;
    ::setenv("KVT_REPLAY_COMMAND", command.c_str(), 1);
    FILE* pipe = ::popen(("bash -c \"$KVT_REPLAY_COMMAND\" 2>'" + err.string() + "'").c_str(), "r");
    Outcome o;
    char buffer[4096];
    std::size_t n;
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        o.out.append(buffer, n);
    }
    const int status = pipe != nullptr ? ::pclose(pipe) : -1;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    o.err.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(err);
    return o;
}

// Runs kvt-replay --csv on the trace; the exit code and the rows (CRLF removed) after the header.
int replayCsv(const std::string& trace, std::string& header, std::vector<std::string>& rows) {
    const fs::path file =
        fs::temp_directory_path() / ("kvt-replay-csv-" + std::to_string(::getpid()) + ".trace");
    std::ofstream(file) << trace;
    const Outcome o = shell("\"$REPLAY\" '" + file.string() + "' --csv");
    fs::remove(file);
    std::size_t from = 0;
    for (std::size_t end; (end = o.out.find("\r\n", from)) != std::string::npos; from = end + 2) {
        (header.empty() ? header : rows.emplace_back()) = o.out.substr(from, end - from);
    }
    EXPECT_EQ(from, o.out.size()) << "not a whole row at the end";
    return o.code;
}

TEST(ReplayCsv, EachTickIsPrintedAtItsPlaceOnTheTimersSchedule) {
    std::string header;
    std::vector<std::string> rows;
    // A run at position 1 (78.125 ms a tick) with one refused RDPMC and a time-stamp counter that jumps
    // back, on processor 5; a second run at position 2 without counting modes (0/0 figures) on a processor
    // the trace does not name; then a malformed line: the rows
    // before it are printed all the same.
    const int code = replayCsv(
        "start 1 1 1 0 1000\nprocessor 5\n"
        "tick 1000 0 0\ntick 3000 0 0\nfault 4000\ntick 5000 0 0\ntick 2000 0 0\n"
        "stop\n"
        "start 2 0 0 0 0\ntick 9000 0 0\ntick 90000 0 0\n"
        "bogus\n",
        header, rows);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(header.rfind("elapsed_s,cpu_usage_pct,code_repeatability,", 0), 0u) << header;
    std::vector<std::string> elapsedAndStatus;
    for (const std::string& row : rows) {
        const std::size_t last = row.rfind(',');
        const std::size_t status = row.rfind(',', last - 1);
        elapsedAndStatus.push_back(row.substr(0, row.find(',')) + " " +
                                   row.substr(status + 1, last - status - 1) + " " + row.substr(last + 1));
    }
    // k intervals after Start, halves up; the counter's uneven steps and its jump back change nothing.
    EXPECT_EQ(elapsedAndStatus,
              (std::vector<std::string>{"0.078 ok 5", "0.156 ok 5", "0.234 Privileged instruction 5",
                                        "0.313 ok 5", "0.391 ok 5", "0.156 ok ", "0.313 ok "}));
    // Nothing counted: CPU usage 0, code repeatability 0/0, an empty field that readers take as missing.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[6].rfind("0.313,0,,", 0), 0u) << rows[6];
    for (const std::string& row : rows) {
        EXPECT_EQ(row.find("NAN"), std::string::npos) << row;
    }
}

TEST(ReplayCsv, RowsComeOutWhileTheTraceIsStillComing) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = replayExecutable().string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--csv"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    const std::string firstTicks = "start 10 1 1 0 1000\ntick 2000 10 20\ntick 4000 30 40\n";
    ASSERT_EQ(::write(in[1], firstTicks.data(), firstTicks.size()), static_cast<ssize_t>(firstTicks.size()));
    // The trace stays open: the header and both rows must arrive all the same.
    std::string text;
    pollfd ready{out[0], POLLIN, 0};
    while (std::count(text.begin(), text.end(), '\n') < 3 && ::poll(&ready, 1, 20'000) == 1) {
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_NE(text.find("\r\n1.563,"), std::string::npos) << text;
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ReplayCsv, AReaderThatClosesThePipeEndsTheReplayQuietlyWithExitCodeOne) {
    // 200,000 ticks: far more than a pipe holds, so kvt-replay is still writing when head has gone.
    const std::string trace = "{ echo 'start 1 1 1 0 1000'; seq 1000 201000 | sed 's/.*/tick & 1 1/'; }";
    for (const char* mode : {"--csv", ""}) {
        SCOPED_TRACE(mode);
        const Outcome o =
            shell(trace + " | \"$REPLAY\" " + mode + " | head -n 2 >/dev/null; exit ${PIPESTATUS[1]}");
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err, "");
    }
}

TEST(ReplayCommandLine, MistakesAreNamedInOneLineAndDashesFollowTheConvention) {
    const fs::path dir = fs::temp_directory_path() / ("kvt-replay-args-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "-odd.trace") << "start 10 1 1 0 1000\ntick 2000 10 20\nstop\n";
    std::ofstream(dir / "b.trace") << "";
    const std::string cd = "cd '" + dir.string() + "' && ";
    const std::string tryHelp = "Try 'kvt-replay --help' for more information.\n";
    struct Case {
        const char* arguments;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {"--bogus b.trace", 2, "kvt-replay: unknown option '--bogus'\n" + tryHelp},
        {"b.trace -x", 2, "kvt-replay: unknown option '-x'\n" + tryHelp},
        {"b.trace b.trace", 2, "kvt-replay: one trace at a time: 'b.trace' follows 'b.trace'\n" + tryHelp},
        {"-odd.trace", 2, "kvt-replay: unknown option '-odd.trace'\n" + tryHelp},
        {"-- -odd.trace", 0, ""},
        {"--csv -- -odd.trace", 0, ""},
        {"b.trace", 0, ""},
        {"--help b.trace", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome o = shell(cd + "\"$REPLAY\" " + c.arguments);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
    }
    EXPECT_NE(shell(cd + "\"$REPLAY\" -- -odd.trace").out.find("tick\t"), std::string::npos);
    const Outcome help = shell("\"$REPLAY\" --help");
    for (const char* part :
         {"Usage: kvt-replay [options] [--] [TRACE]", "--csv", "Exit status:", "\n  1  "}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    fs::remove_all(dir);
}

}  // namespace
