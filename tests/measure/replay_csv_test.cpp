// kvt-replay --csv: the log's table from a trace, with each tick's elapsed time from its time-stamp reading.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path replayExecutable() {
    const char* binary = std::getenv("KVT_BINARY_DIR");
    const fs::path build =
        binary != nullptr ? fs::path(binary) : fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    return build / "tools" / "replay" / "kvt-replay";
}

// Runs kvt-replay --csv on the trace; the exit code and the rows (CRLF removed) after the header.
int replayCsv(const std::string& trace, std::string& header, std::vector<std::string>& rows) {
    const fs::path file =
        fs::temp_directory_path() / ("kvt-replay-csv-" + std::to_string(::getpid()) + ".trace");
    std::ofstream(file) << trace;
    const std::string command =
        "'" + replayExecutable().string() + "' '" + file.string() + "' --csv 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    std::size_t n;
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = pipe != nullptr ? ::pclose(pipe) : -1;
    fs::remove(file);
    std::size_t from = 0;
    for (std::size_t end; (end = out.find("\r\n", from)) != std::string::npos; from = end + 2) {
        (header.empty() ? header : rows.emplace_back()) = out.substr(from, end - from);
    }
    EXPECT_EQ(from, out.size()) << "not a whole row at the end";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReplayCsv, ElapsedTimeFollowsTheTimeStampCounterAtTheRunsMeanFrequency) {
    std::string header;
    std::vector<std::string> rows;
    // A run at position 1 (78.125 ms a tick) whose time-stamp steps are uneven, one refused RDPMC among
    // them; a second run of one tick; then a malformed line: the rows before it are printed all the same.
    const int code = replayCsv(
        "start 1 1 1 0 1000\n"
        "tick 1000 0 0\ntick 3000 0 0\nfault 4000\ntick 5000 0 0\n"
        "stop\n"
        "start 2 1 1 0 0\ntick 9000 0 0\n"
        "bogus\n",
        header, rows);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(header.rfind("Elapsed s,\"CPU usage, %\",Code repeatability,", 0), 0u) << header;
    std::vector<std::string> elapsedAndStatus;
    for (const std::string& row : rows) {
        elapsedAndStatus.push_back(row.substr(0, row.find(',')) + " " + row.substr(row.rfind(',') + 1));
    }
    // 4 ticks over 4000 time-stamp ticks and 3 intervals: 78.125 ms × (1 + 3 × share of the span).
    EXPECT_EQ(elapsedAndStatus,
              (std::vector<std::string>{"0.078 ok", "0.195 ok", "0.254 Privileged instruction", "0.313 ok",
                                        "0.156 ok"}));
}

}  // namespace
