// The run keeper around the engine: the log holds what the window showed, and kvt-replay --csv on the
// recording prints the same table, row for row and field for field.
#include "keep/run_keeper.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "measure/figure_text.h"
#include "measure/recording_display.h"
#include "platform/perf_counters.h"
#include "platform/processor.h"
#include "tests/support/piped_standard_output.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The processor of a script: time-stamp readings in order, the counters as set, RDPMC refused on demand.
class ScriptedProcessor final : public measure::Processor {
  public:
    std::deque<std::uint64_t> tsc;
    std::uint64_t pmc[2] = {0, 0};
    bool refused = false;
    int refusedCounter = -1;    // refuses this counter alone
    bool shared = false;        // the refusal is the kernel's sharing of the counters
    bool sharedCounts = false;  // and it names the counts the counters hold

    std::uint64_t readTsc() override {
        const std::uint64_t value = tsc.front();
        tsc.pop_front();
        return value;
    }
    std::uint64_t readPmc(std::int32_t counter) override {
        if (refused || counter == refusedCounter) {
            if (shared && sharedCounts) {
                throw platform::CountersSharedError(pmc[0], pmc[1]);
            }
            if (shared) {
                throw platform::CountersSharedError();
            }
            throw platform::PrivilegedInstruction();
        }
        return pmc[counter];
    }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 1; }
};

steady_clock::time_point fakeNow{};
steady_clock::time_point fakeSteady() {
    return fakeNow;
}
system_clock::time_point fakeWall() {
    return system_clock::time_point{} + duration_cast<system_clock::duration>(fakeNow.time_since_epoch()) +
           hours(24 * 365 * 57);
}

std::string replayCsv(const std::string& recording) {
    const char* binary = std::getenv("KVT_BINARY_DIR");
    const fs::path build =
        binary != nullptr ? fs::path(binary) : fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    const std::string command =
        "'" + (build / "tools" / "replay" / "kvt-replay").string() + "' --csv '" + recording + "'";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

std::vector<std::string> rows(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
        out.push_back(text.substr(from, end - from));
    }
    EXPECT_EQ(from, text.size()) << "the table does not end with a whole row";
    return out;
}

TEST(RunKeeper, TheLogHoldsWhatKvtReplayPrintsForTheRecording) {
    // The window shows a decimal comma, as under a German locale; the log is for programs all the same.
    measure::setDecimalSeparator(",");
    support::TempDir dir;
    keep::RunKeeper keeper;
    keeper.setClocks({fakeSteady, fakeWall});
    keeper.keepLog(keep::OutputFile::create(dir / "run.csv", "log"));
    keeper.keepRecording(keep::OutputFile::create(dir / "run.trace", "recording"), "kvt-test");

    measure::MeasurementState state;
    measure::RecordingDisplay window;
    ScriptedProcessor cpu;
    // The time-stamp counter runs at 2.56 GHz: 200,000,000 ticks per 78.125 ms.
    constexpr std::uint64_t PerInterval = 200'000'000;
    std::uint64_t tsc = 5'000'000'000;
    std::vector<std::string> passedOn;
    auto tickAfter = [&](int position, std::uint64_t cycles, std::uint64_t instructions) {
        fakeNow += nanoseconds(78'125'000LL * position);
        tsc += PerInterval * static_cast<std::uint64_t>(position);
        cpu.tsc.push_back(tsc);
        cpu.pmc[0] = (cpu.pmc[0] + cycles) & 0xFF'FFFF'FFFF;
        cpu.pmc[1] = (cpu.pmc[1] + instructions) & 0xFF'FFFF'FFFF;
        window.beginTick();
        try {
            keeper.tick(state, position, cpu, window);
        } catch (const std::exception& error) {
            passedOn.emplace_back(error.what());  // for the window to show; the row has kept it
        }
    };

    // The first run calibrates; it meets a refused RDPMC, a counter that wraps, and a division by zero.
    cpu.tsc = {1000, 401'000};
    keeper.setProcessor(3);
    keeper.start(state, {1, true, true}, cpu, window);
    tickAfter(1, 150'000'000, 300'000'000);
    tickAfter(1, 190'000'000, 250'000'000);
    cpu.refused = true;
    tickAfter(1, 100'000'000, 100'000'000);
    cpu.refused = false;
    tickAfter(1, 180'000'000, 700'000'000);
    tickAfter(1, 0xFF'FFFF'FFFF - 100, 1'000);  // counter 0 wraps to below its reference
    tickAfter(1, 210'000'000, 500'000'000);
    tickAfter(1, 0, 400'000'000);  // no cycles, but instructions: a division by zero
    tickAfter(1, 200'000'000, 600'000'000);
    keeper.stop(state, cpu, window);
    // A second run at another position does not calibrate again, and ends without Stop (the program was
    // killed): its rows are complete all the same.
    fakeNow += seconds(3);
    tsc += 3 * 2'560'000'000ULL;
    keeper.setProcessor(12);
    keeper.start(state, {2, false, true}, cpu, window);
    tickAfter(2, 300'000'000, 900'000'000);
    tickAfter(2, 400'000'000, 100'000'000);
    tickAfter(2, 350'000'000, 800'000'000);
    tickAfter(2, 0, 0);  // nothing counted: 0/0 figures

    const std::vector<std::string> log = rows(support::readFile(dir / "run.csv"));
    const std::vector<std::string> replayed = rows(replayCsv(dir / "run.trace"));
    ASSERT_EQ(log.size(), 1 + 8 + 4u);
    ASSERT_EQ(replayed.size(), log.size());
    EXPECT_EQ(log[0], "time," + replayed[0]);
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    for (std::size_t i = 1; i < log.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const std::size_t comma = log[i].find(',');
        EXPECT_TRUE(std::regex_match(log[i].substr(0, comma), iso)) << log[i];
        EXPECT_EQ(log[i].substr(comma + 1), replayed[i]);
    }
    // The rows say what happened: the statuses in order, the elapsed times from each Start, each run's
    // processor.
    std::vector<std::string> statuses, elapsed, processors;
    for (std::size_t i = 1; i < replayed.size(); ++i) {
        const std::string& row = replayed[i];
        const std::size_t last = row.rfind(',');
        const std::size_t status = row.rfind(',', last - 1);
        elapsed.push_back(row.substr(0, row.find(',')));
        statuses.push_back(row.substr(status + 1, last - status - 1));
        processors.push_back(row.substr(last + 1));
    }
    EXPECT_EQ(processors,
              (std::vector<std::string>{"3", "3", "3", "3", "3", "3", "3", "3", "12", "12", "12", "12"}));
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"ok", "ok", "Privileged instruction", "ok", "ok", "ok",
                                        "Floating point division by zero", "ok", "ok", "ok", "ok", "ok"}));
    EXPECT_EQ(elapsed, (std::vector<std::string>{"0.078", "0.156", "0.234", "0.313", "0.391", "0.469",
                                                 "0.547", "0.625", "0.156", "0.313", "0.469", "0.625"}));
    EXPECT_EQ(passedOn,
              (std::vector<std::string>{"Privileged instruction", "Floating point division by zero"}));
    // The window got every read-out on its way, with its own separator; the log has a point and leaves the
    // window's "NAN" empty.
    std::ostringstream shown, written;
    for (const std::string& text : window.readouts) {
        shown << text << ',';
        written << (text == "NAN" ? "" : std::regex_replace(text, std::regex(","), ".")) << ',';
    }
    EXPECT_NE(shown.str().find("NAN"), std::string::npos) << shown.str();
    EXPECT_NE(log.back().find(written.str()), std::string::npos) << log.back();
    for (const std::string& row : log) {
        EXPECT_EQ(row.find("NAN"), std::string::npos) << row;
        EXPECT_EQ(row.find('"'), std::string::npos) << row;  // no figure with a comma to quote
    }
    measure::setDecimalSeparator(".");

    const std::string recording = support::readFile(dir / "run.trace");
    EXPECT_EQ(recording.rfind("# kvt-test counter recording", 0), 0u) << recording;
    EXPECT_NE(recording.find("\nstart 1 1 1 1000 401000\nprocessor 3\ntick 5200000000 150000000 300000000\n"),
              std::string::npos)
        << recording;
    EXPECT_NE(recording.find("\nfault 5600000000\n"), std::string::npos) << recording;
    EXPECT_NE(recording.find("\nstop\nstart 2 0 1 0 0\nprocessor 12\n"), std::string::npos) << recording;
}

// A refused reading of either counter is recorded as what refused it, and replays to the log's row: a fault
// of the instruction, or counters the kernel shared with another program during the tick.
TEST(RunKeeper, ARefusalOfEitherCounterIsRecordedAsWhatRefusedIt) {
    measure::setDecimalSeparator(".");
    struct Case {
        int counter;
        bool shared;
        bool counts;  // the sharing names the counts the counters hold
        const char* line;
        std::string status;  // the log's last field
    };
    const std::string shared = '"' + std::string(platform::CountersShared) + '"';
    const Case cases[] = {
        {0, false, false, "\nfault 5400000000\ntick 5600000000 ", "Privileged instruction"},
        {1, false, false, "\nfault 5400000000\ntick 5600000000 ", "Privileged instruction"},
        {0, true, false, "\nshared 5400000000\ntick 5600000000 ", shared},
        {1, true, false, "\nshared 5400000000\ntick 5600000000 ", shared},
        {0, true, true, "\nshared 5400000000 300000000 600000000\ntick 5600000000 ", shared},
        {1, true, true, "\nshared 5400000000 300000000 600000000\ntick 5600000000 ", shared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.counter) + (c.shared ? " shared" : " fault") +
                     (c.counts ? " with counts" : ""));
        support::TempDir dir;
        keep::RunKeeper keeper;
        keeper.setClocks({fakeSteady, fakeWall});
        keeper.keepLog(keep::OutputFile::create(dir / "run.csv", "log"));
        keeper.keepRecording(keep::OutputFile::create(dir / "run.trace", "recording"), "kvt-test");
        measure::MeasurementState state;
        measure::RecordingDisplay window;
        ScriptedProcessor cpu;
        cpu.tsc = {1000, 401'000};
        cpu.shared = c.shared;
        cpu.sharedCounts = c.counts;
        keeper.start(state, {1, true, true}, cpu, window);
        for (int tick = 1; tick <= 3; ++tick) {
            fakeNow += nanoseconds(78'125'000);
            cpu.tsc.push_back(5'000'000'000ULL + 200'000'000ULL * static_cast<std::uint64_t>(tick));
            cpu.pmc[0] += 150'000'000;
            cpu.pmc[1] += 300'000'000;
            cpu.refusedCounter = tick == 2 ? c.counter : -1;
            window.beginTick();
            try {
                keeper.tick(state, 1, cpu, window);
            } catch (const std::runtime_error&) {
            }
        }
        const std::string recording = support::readFile(dir / "run.trace");
        EXPECT_NE(recording.find("\ntick 5200000000 "), std::string::npos) << recording;
        EXPECT_NE(recording.find(c.line), std::string::npos) << recording;
        const std::vector<std::string> log = rows(support::readFile(dir / "run.csv"));
        const std::vector<std::string> replayed = rows(replayCsv(dir / "run.trace"));
        ASSERT_EQ(log.size(), 4u);
        ASSERT_EQ(replayed.size(), 4u);
        for (std::size_t i = 1; i < log.size(); ++i) {
            EXPECT_EQ(log[i].substr(log[i].find(',') + 1), replayed[i]);
        }
        // A processor not known (none set): no processor line, an empty last field.
        EXPECT_EQ(recording.find("processor"), std::string::npos) << recording;
        const std::string end = "," + c.status + ",";
        ASSERT_GT(log[2].size(), end.size());
        EXPECT_EQ(log[2].substr(log[2].size() - end.size()), end);
        // A tick left out shows no figures: its eleven read-outs and three bars are empty. A fault's row
        // holds what the window still shows.
        const std::string noFigures = ",0.156" + std::string(15, ',') + c.status + ",";
        EXPECT_EQ(log[2].find(noFigures) != std::string::npos, c.shared) << log[2];
    }
}

// A log or recording on standard output whose reader closed the pipe ends the run; one in a file, or one
// whose reader is still there, does not.
TEST(RunKeeper, SaysWhenTheReaderOfStandardOutputIsGone) {
    measure::setDecimalSeparator(".");
    struct Case {
        const char* what;
        bool logOnStandardOutput;
        bool recordingOnStandardOutput;
    };
    const Case cases[] = {
        {"log", true, false},
        {"recording", false, true},
        {"neither", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        support::PipedStandardOutput pipe;
        keep::RunKeeper keeper;
        keeper.setClocks({fakeSteady, fakeWall});
        keeper.keepLog(c.logOnStandardOutput ? pipe.open("log")
                                             : keep::OutputFile::create(dir / "run.csv", "log"));
        keeper.keepRecording(c.recordingOnStandardOutput
                                 ? pipe.open("recording")
                                 : keep::OutputFile::create(dir / "run.trace", "recording"),
                             "kvt-test");
        measure::MeasurementState state;
        measure::RecordingDisplay window;
        ScriptedProcessor cpu;
        cpu.tsc = {1000, 401'000};
        keeper.start(state, {1, true, true}, cpu, window);
        const auto tick = [&] {
            fakeNow += nanoseconds(78'125'000);
            cpu.tsc.push_back(5'000'000'000ULL);
            window.beginTick();
            keeper.tick(state, 1, cpu, window);
        };
        tick();
        EXPECT_FALSE(keeper.readerGone());
        pipe.closeReader();
        EXPECT_FALSE(keeper.readerGone()) << "nothing was written since";
        tick();
        EXPECT_EQ(keeper.readerGone(), c.logOnStandardOutput || c.recordingOnStandardOutput);
    }
}

}  // namespace
