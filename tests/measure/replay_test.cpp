// kvt-replay against the traces in traces/: every *.trace must print exactly its *.expected, which
// expected_figures.py computed in exact rational arithmetic, independently of the engine.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/processor.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which the
// trace test below relies on to catch a missing `.expected`.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The build folder from the environment, else from where this test runs (<build>/tests/).
fs::path replayExecutable() {
    // `KVT_BINARY_DIR` wins when set. Otherwise the build folder is two levels above this test's
    // own executable, e.g. `<build>/tests/replay_test` gives `<build>`; `/proc/self/exe` makes
    // this fallback Linux-only.
    const char* binary = std::getenv("KVT_BINARY_DIR");
    const fs::path build =
        binary != nullptr ? fs::path(binary) : fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    return build / "tools" / "replay" / "kvt-replay";
}

// Next to this source file.
fs::path traceFolder() {
    // `KVT_SOURCE_DIR` wins when set. Otherwise the folder comes from the directory part of
    // `__FILE__`, as the compiler recorded it.
    const char* source = std::getenv("KVT_SOURCE_DIR");
    return source != nullptr ? fs::path(source) / "tests" / "measure" / "traces"
                             : fs::path(__FILE__).parent_path() / "traces";
}

Result replay(const fs::path& trace) {
    // The name carries the process id, so separate test processes get separate files. Within one
    // process every call reuses the same name and removes the file before returning.
    const fs::path err =
        fs::temp_directory_path() / ("kvt-replay-test-" + std::to_string(::getpid()) + ".err");
    // Both paths are single-quoted for the shell. Standard error goes to the temporary file, so
    // the pipe carries only standard output.
    const std::string command =
        "'" + replayExecutable().string() + "' '" + trace.string() + "' 2>'" + err.string() + "'";
    Result r;
    // If `popen` fails, the result keeps `exitCode` -1 and empty `out` and `err`.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    char buffer[4096];
    std::size_t n;
    // Reads in 4096-byte chunks until end of file, that is, until the child closes its standard
    // output.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        r.out.append(buffer, n);
    }
    // `pclose` waits for the child and returns its wait status. A child ended by a signal rather
    // than by exit is reported as -1.
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The error file is read only after `pclose`, once the child can no longer write to it.
    r.err = readAll(err);
    fs::remove(err);
    return r;
}

Result replayText(const std::string& trace) {
    const fs::path file =
        fs::temp_directory_path() / ("kvt-replay-test-" + std::to_string(::getpid()) + ".trace");
    // The unnamed `ofstream` is flushed and closed at the end of this statement, before `replay`
    // opens the file.
    std::ofstream(file) << trace;
    Result r = replay(file);
    fs::remove(file);
    return r;
}

// Every `.trace` in the folder must exit 0 with no standard error and match its `.expected` line
// for line. Counting the traces makes an empty folder a failure rather than a silent pass.
TEST(Replay, EveryTracePrintsItsIndependentlyComputedFigures) {
    ASSERT_TRUE(fs::exists(replayExecutable())) << replayExecutable();
    int traces = 0;
    for (const auto& entry : fs::directory_iterator(traceFolder())) {
        if (entry.path().extension() != ".trace") {
            continue;
        }
        ++traces;
        SCOPED_TRACE(entry.path().filename().string());
        const Result r = replay(entry.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // `replace_extension` works on a copy of the entry's path. An absent or empty `.expected`
        // stops this test here.
        const std::string expected = readAll(fs::path(entry.path()).replace_extension(".expected"));
        ASSERT_FALSE(expected.empty());
        // Line by line, so a failure names the event.
        std::istringstream got(r.out), want(expected);
        std::string gotLine, wantLine;
        // Line numbers count from 1. Running short of output stops the comparison at the first
        // missing line; extra output is checked after the loop.
        for (int line = 1; std::getline(want, wantLine); ++line) {
            ASSERT_TRUE(std::getline(got, gotLine)) << "output ends before line " << line;
            EXPECT_EQ(gotLine, wantLine) << "output line " << line;
        }
        EXPECT_FALSE(std::getline(got, gotLine)) << "extra output: " << gotLine;
    }
    EXPECT_GT(traces, 0) << "no traces in " << traceFolder();
}

// Covers a full-line comment, an empty line, a tab-only line, leading spaces, a trailing comment
// and hex and decimal numbers mixed on one start line. It also accepts a processor line both
// inside a run and after stop.
TEST(Replay, CommentsBlankLinesAndBothNumberFormsAreAccepted) {
    // The processor line names the run's processor and changes nothing printed.
    const Result r = replayText(
        "# a comment\n\n  start 0xA 1 0 0x10 32 # trailing\nprocessor 0x1F\n\t\nstop\nprocessor 0\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole output is compared exactly, so any extra line or field fails.
    EXPECT_EQ(r.out,
              "start\t0x186=0x42003c\t0x187=0x4200c0\tinterval=770\tcalibrated=1\n"
              "stop\t0x186=0x0\t0xc1=0x0\t0x187=0x0\t0xc2=0x0\n");
}

// The fields of each tick line of kvt-replay's output: the eleven read-outs, three bars, three chart values
// and the status.
std::vector<std::vector<std::string>> tickRows(const std::string& out) {
    // Splits each output line on tabs and keeps only rows whose first field is `tick`, with that
    // label removed. Empty lines produce no fields and are skipped.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        if (!fields.empty() && fields[0] == "tick") {
            fields.erase(fields.begin());
            rows.push_back(fields);
        }
    }
    return rows;
}

// A run of five ticks at 2.9 GHz whose third is shared: "shared TSC R0 R1" names what the counters held,
// the engine takes that as its references, and the ticks after it show what a run without sharing shows.
// The older "shared TSC" names no counts and is still read.
TEST(Replay, ASharedTickIsLeftOutAndTheTicksAfterItKeepTheirFigures) {
    // `Dt` is the time-stamp advance per interval. `Shared` is the zero-based index of the third
    // tick.
    constexpr std::uint64_t Dt = 2'265'153'402;
    constexpr std::size_t Shared = 2;
    // Counted per interval; the shared tick's counters held a third of its interval's.
    const std::uint64_t cycles[] = {500, 1'500'000'000, 1'200'000'000, 1'000'000'000, 2'000'000'000};
    const auto line = [](const char* kind, std::uint64_t tsc, std::uint64_t r0, std::uint64_t r1) {
        return std::string(kind) + ' ' + std::to_string(tsc) + ' ' + std::to_string(r0) + ' ' +
               std::to_string(r1) + '\n';
    };
    // All three traces begin with the same start line, so they differ only in the tick lines.
    std::string plain = "start 10 1 1 0 1000000\n", shared = plain, oldForm = plain;
    // `r0` is the running cycle total of the plain trace. `partial` adds only a third at the
    // shared tick: after it `r0` is 2'700'000'500 but `partial` is 500 + 1'500'000'000 +
    // 400'000'000 = 1'900'000'500. R1 is always twice R0.
    std::uint64_t r0 = 0, partial = 0;
    for (std::size_t tick = 0; tick < 5; ++tick) {
        // Ticks land at 1e9, 1e9 + Dt, 1e9 + 2·Dt and so on.
        const std::uint64_t tsc = 1'000'000'000 + Dt * tick;
        r0 += cycles[tick];
        partial += tick == Shared ? cycles[tick] / 3 : cycles[tick];
        plain += line("tick", tsc, r0, 2 * r0);
        shared += line(tick == Shared ? "shared" : "tick", tsc, partial, 2 * partial);
        // The old form gives the shared tick only its TSC. Every other line equals the plain
        // trace's.
        oldForm += tick == Shared ? "shared " + std::to_string(tsc) + '\n' : line("tick", tsc, r0, 2 * r0);
    }
    const Result a = replayText(plain + "stop\n");
    const Result b = replayText(shared + "stop\n");
    const Result c = replayText(oldForm + "stop\n");
    for (const Result* r : {&a, &b, &c}) {
        EXPECT_EQ(r->exitCode, 0) << r->err;
        EXPECT_EQ(r->err, "");
    }
    const std::vector<std::vector<std::string>> withoutSharing = tickRows(a.out);
    const std::vector<std::vector<std::string>> leftOut = tickRows(b.out);
    // A shared tick still prints a tick row, so all three runs have five.
    ASSERT_EQ(withoutSharing.size(), 5u);
    ASSERT_EQ(leftOut.size(), 5u);
    // The shared tick ends with its reason and changes nothing shown.
    const std::string reason = std::string("error:") + platform::CountersShared;
    EXPECT_EQ(leftOut[Shared].back(), reason);
    // The first eleven fields are the read-outs. The shared row repeats the tick before it
    // unchanged.
    EXPECT_EQ(std::vector<std::string>(leftOut[Shared].begin(), leftOut[Shared].begin() + 11),
              std::vector<std::string>(leftOut[Shared - 1].begin(), leftOut[Shared - 1].begin() + 11));
    // Field 4 is the fifth read-out, the frequency, of the fourth tick in the plain run.
    EXPECT_EQ(withoutSharing[3][4].substr(0, 6), "2899.9");  // the nominal frequency
    // The two ticks after the shared one must report "ok" and match the plain run.
    for (const std::size_t tick : {Shared + 1, Shared + 2}) {
        SCOPED_TRACE("tick " + std::to_string(tick + 1));
        EXPECT_EQ(leftOut[tick].back(), "ok");
        // Usage, repeatability, rate, turbo, frequency, bandwidth, Peac GIPS and real GIPS; the totals
        // (8, 9, 11) lack what the shared tick counted.
        for (const std::size_t readout : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 9u}) {
            EXPECT_EQ(leftOut[tick][readout], withoutSharing[tick][readout]) << "read-out " << readout + 1;
        }
    }
    const std::vector<std::vector<std::string>> old = tickRows(c.out);
    ASSERT_EQ(old.size(), 5u);
    // The old form is only checked for its status fields, not its figures.
    EXPECT_EQ(old[Shared].back(), reason);
    EXPECT_EQ(old[Shared + 1].back(), "ok");
}

// `line` is the 1-based line number expected in the message as "line N:". `outputBefore` must
// match standard output exactly.
struct Malformed {
    const char* trace;
    int line;
    const char* outputBefore;  // what was printed before the bad line
    const char* says;          // part of the message
};

TEST(Replay, AMalformedLineStopsEverythingWithItsLineNumber) {
    // What the valid start line prints before a later line fails.
    const std::string started = "start\t0x186=0x43003c\t0x187=0x4300c0\tinterval=770\tcalibrated=1\n";
    const Malformed cases[] = {
        {"jump 1\n", 1, "", "unknown event 'jump'"},
        {"start 10 1 1 0 1000\nstop now\nstop\n", 2, started.c_str(), "expected 'stop'"},
        {"start 10 1 1 0\n", 1, "", "expected 'start P OS USER CAL0 CAL1'"},
        {"start 11 1 1 0 1\n", 1, "", "1..10"},
        {"start 0 1 1 0 1\n", 1, "", "1..10"},
        {"start 10 2 1 0 1\n", 1, "", "OS must be 0 or 1"},
        {"start 10 1 -1 0 1\n", 1, "", "'-1' is not a number"},
        {"start 10 1 1 0 18446744073709551616\n", 1, "", "does not fit in 64 bits"},
        {"start 10 1 1 0 0x1FFFFFFFFFFFFFFFF\n", 1, "", "does not fit in 64 bits"},
        {"start 10 1 1 0 0x\n", 1, "", "'0x' is not a number"},
        {"start 10 1 1 0 12abc\n", 1, "", "not a number"},
        {"start 10 1 1 0 1000\n\n# note\ntick 5 6\ntick 1 2 3\n", 4, started.c_str(),
         "expected 'tick TSC R0 R1'"},
        {"start 10 1 1 0 1000\nfault 1 2\n", 2, started.c_str(), "expected 'fault TSC'"},
        {"start 10 1 1 0 1000\nshared 1 2\n", 2, started.c_str(), "expected 'shared TSC'"},
        {"tick 1 2 3\n", 1, "", "outside a run"},
        {"fault 1\n", 1, "", "outside a run"},
        {"shared 1\n", 1, "", "outside a run"},
        {"stop\n", 1, "", "outside a run"},
        {"start 10 1 1 0 1000\nstart 10 1 1 0 1000\n", 2, started.c_str(), "during a run"},
        {"processor\n", 1, "", "expected 'processor N'"},
        {"processor 1 2\n", 1, "", "expected 'processor N'"},
        {"processor -1\n", 1, "", "'-1' is not a number"},
        {"processor 8192\n", 1, "", "the processor must be 0..8191, not 8192"},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.trace);
        const Result r = replayText(c.trace);
        // Every malformed trace exits 2, and nothing is printed from the bad line on.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, c.outputBefore);
        EXPECT_NE(r.err.find("line " + std::to_string(c.line) + ":"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// A shell command line around kvt-replay (its path in place of @): exit code and standard error.
Result shell(const std::string& commandLine) {
    const fs::path err =
        fs::temp_directory_path() / ("kvt-replay-test-" + std::to_string(::getpid()) + ".err");
    std::string command = commandLine;
    // Only the first `@` is replaced. A command with no `@` makes `find` return `npos`, and
    // `replace` throws.
    command.replace(command.find('@'), 1, "'" + replayExecutable().string() + "'");
    // The braces put the standard-error redirection outside the command's own redirections.
    // Closing standard input or output inside the group still leaves standard error going to the
    // file. `std::system` returns a wait status, decoded as in `replay`.
    const int status = std::system(("{ " + command + "; } 2>'" + err.string() + "'").c_str());
    Result r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = readAll(err);
    fs::remove(err);
    return r;
}

TEST(Replay, FailedReadsAndWritesSayWhatFailed) {
    // `first_run.trace` must exist in the trace folder.
    const std::string trace = (traceFolder() / "first_run.trace").string();
    const std::string folder = traceFolder().string();
    struct Case {
        std::string command;
        int exitCode;
        std::string err;
    };
    // Failures to read exit 2 and failures to write exit 1. Both the missing-argument form and `-`
    // read standard input, which is closed here. `/dev/full` makes every write fail with no space
    // left; the last case is the baseline that succeeds.
    const Case cases[] = {
        {"@ '" + folder + "' >/dev/null", 2, "kvt-replay: cannot read " + folder + ": Is a directory\n"},
        {"@ <&- >/dev/null", 2, "kvt-replay: cannot read standard input: Bad file descriptor\n"},
        {"@ - <&- >/dev/null", 2, "kvt-replay: cannot read standard input: Bad file descriptor\n"},
        {"@ '" + trace + "' >/dev/full", 1, "kvt-replay: cannot write the output: No space left on device\n"},
        {"@ '" + trace + "' >&-", 1, "kvt-replay: cannot write the output: Bad file descriptor\n"},
        {"@ '" + trace + "' >/dev/null", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Result r = shell(c.command);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Replay, AnUnreadableTraceIsAnError) {
    // A path that cannot be opened is a read failure, so it exits 2 as the malformed traces do.
    const Result r = replay("/nonexistent/kvt.trace");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

}  // namespace
