// The headless loop with a scripted sampler: how many samplings, what is shown and published, and each way
// the loop ends.
#include "headless/sampling_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

// Each sampling: one processor whose usage is the sampling's number, NaN at the first, from as many
// cycles in 100 time-stamp ticks. At the sampling `signalAt` an end signal comes.
class ScriptedSampler final : public measure::ProcessorSampler {
  public:
    // Records the engine's tick count before the sampling. Call 1 has no figures. Each later call
    // n has usage n from n cycles in 100 ticks, so it reads as n %.
    const measure::ProcessorSampling& sample() override {
        ++calls;
        ticksBefore.push_back(*ticks);
        if (calls == signalAt) {
            ::raise(SIGTERM);  // blocked: pending until the loop waits for the next interval
        }
        sampling_.sequence = static_cast<std::uint64_t>(calls);
        // The figures are reset each call, so processor 0 always has only what this call sets.
        sampling_.processors.assign(1, {});
        sampling_.processors[0].processor = 0;
        if (calls > 1) {
            sampling_.processors[0].usage = static_cast<float>(calls);
            sampling_.processors[0].tscDelta = 100;
            sampling_.processors[0].cyclesDelta = static_cast<std::uint64_t>(calls);
        }
        return sampling_;
    }
    // Zero never matches, because calls starts counting at 1.
    int signalAt = 0;
    std::string limitation() const override { return {}; }
    int calls = 0;
    int ownTicks = 0;
    int* ticks = &ownTicks;        // the engine's ticks so far
    std::vector<int> ticksBefore;  // at each sampling

  private:
    // sample() returns this member by reference, so the loop sees it rewritten by the next call.
    measure::ProcessorSampling sampling_;
};

struct Pipe {
    int ends[2] = {-1, -1};
    // Non-blocking, so read() stops with EAGAIN once the pipe is drained instead of waiting for a
    // writer.
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    std::string read() const {
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        // Stops at end of file (0) or at an error such as EAGAIN (-1).
        while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
};

// Each row's time column, a clock's HH:MM:SS, as "HH:MM:SS".
std::string clockHidden(std::string text) {
    // Each step moves past the next newline; for text ending in a newline, the last step reaches
    // text.size() and ends the loop.
    for (std::size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
        const std::string time = text.substr(line, 8);
        // Colons at positions 2 and 5 mark a clock such as "12:34:56". "Average:" has its colon at
        // 7 and is kept.
        if (time.size() == 8 && time[2] == ':' && time[5] == ':') {
            text.replace(line, 8, "HH:MM:SS");
        }
    }
    return text;
}

// With count 2 the loop samples three times, because the first sampling only takes references.
// Intervals 1 and 2 show usages 2 and 3. Their equal tsc ticks make the average (2+3)/2 = 2.50.
TEST(SamplingLoop, CountsIntervalsAfterTheFirstSamplingAndShowsEach) {
    struct Case {
        headless::Output output;
        std::string shown;
    } cases[] = {
        // The time column is the clock's; "HH:MM:SS" here. The averages end the table.
        {headless::Output::Table,
         "    TIME  INTERVAL   CPU  PKG CORE USAGE%    IPC AVG MHz TSC MHz  TURBO  RATE%\n"
         "HH:MM:SS         1   all    -    -   2.00  0.000       -       -      -   0.00\n"
         "HH:MM:SS         1     0    0    0   2.00      -       -       -      -      -\n"
         "HH:MM:SS         2   all    -    -   3.00  0.000       -       -      -   0.00\n"
         "HH:MM:SS         2     0    0    0   3.00      -       -       -      -      -\n"
         "Average:       1-2   all    -    -   2.50  0.000       -       -  1.000   0.00\n"
         "Average:       1-2     0    0    0   2.50  0.000       -       -  1.000   0.00\n"},
        {headless::Output::Nothing, ""},
    };
    for (const Case& c : cases) {
        ScriptedSampler sampler;
        Pipe pipe;
        headless::LatestSampling latest;
        int ticks = 0;
        sampler.ticks = &ticks;
        headless::LoopSettings settings;
        settings.interval = std::chrono::milliseconds(10);
        settings.count = 2;
        settings.output = c.output;
        settings.outputFd = pipe.ends[1];
        // Processor 0 is placed at package 0, core 0, so its PKG and CORE columns read 0.
        settings.places = {{0, 0, 0, 0}};
        const headless::LoopResult result = headless::runLoop(
            settings, sampler,
            [&] {
                // Counts the engine's ticks, which the sampler records before each sampling.
                ++ticks;
                return true;
            },
            &latest);
        EXPECT_EQ(result.end, headless::LoopEnd::Count);
        EXPECT_EQ(sampler.calls, 3);
        EXPECT_EQ(ticks, 3) << "the engine ticks with every sampling, the first too";
        EXPECT_EQ(sampler.ticksBefore, (std::vector<int>{1, 2, 3})) << "each tick comes before its sampling";
        EXPECT_EQ(clockHidden(pipe.read()), c.shown);
        ASSERT_NE(latest.last(), nullptr);
        // The loop numbers intervals itself: the third call set sequence 3, but the last published
        // interval is 2.
        EXPECT_EQ(latest.last()->sampling.sequence, 2u);
        EXPECT_EQ(latest.last()->sampling.processors.at(0).usage, 3.0f);
        // The published interval length is the 10 ms setting in seconds.
        EXPECT_EQ(latest.last()->intervalSeconds, 0.01);
    }
}

TEST(SamplingLoop, JsonLinesAreOneASampling) {
    ScriptedSampler sampler;
    Pipe pipe;
    headless::LoopSettings settings;
    settings.interval = std::chrono::milliseconds(10);
    settings.count = 3;
    settings.output = headless::Output::Json;
    settings.outputFd = pipe.ends[1];
    // No LatestSampling is given, so nothing is published and only the JSON is written.
    headless::runLoop(
        settings, sampler, [] { return true; }, nullptr);
    const std::string text = pipe.read();
    std::size_t lines = 0;
    // Each match has to start a line. Moving past the match finds the next one, and count 3 gives
    // intervals 1 to 3.
    for (std::size_t at = 0; (at = text.find("{\"interval\":", at)) != std::string::npos; ++at) {
        ++lines;
        EXPECT_TRUE(at == 0 || text[at - 1] == '\n');
    }
    EXPECT_EQ(lines, 3u);
    EXPECT_NE(text.find("{\"interval\":3,"), std::string::npos);
}

TEST(SamplingLoop, AnEndSignalEndsItBetweenSamplingsEvenOneThatCameBefore) {
    // Blocked, the raised signal stays pending instead of ending the test process, and the loop
    // takes it while it waits.
    headless::blockEndSignals();
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ScriptedSampler sampler;
        headless::LoopSettings settings;
        settings.interval = std::chrono::milliseconds(10);
        settings.output = headless::Output::Nothing;
        ::raise(signalNumber);  // blocked: pending until the loop takes it
        const headless::LoopResult result = headless::runLoop(
            settings, sampler, [] { return true; }, nullptr);
        EXPECT_EQ(result.end, headless::LoopEnd::Signal);
        // The pending signal is taken at the first wait, after the reference sampling, so sample()
        // ran once.
        EXPECT_EQ(sampler.calls, 1) << "the references were taken, no interval was shown";
    }
}

// The table ends with the averages at an end signal as after --count; with nothing sampled, nothing.
TEST(SamplingLoop, TheTableEndsWithTheAveragesAtAnEndSignal) {
    headless::blockEndSignals();
    // A signal at call 1 comes before any interval, so no averages are written. At call 3,
    // intervals 1 and 2 are shown and then averaged.
    for (const int signalAt : {1, 3}) {
        SCOPED_TRACE(signalAt);
        ScriptedSampler sampler;
        sampler.signalAt = signalAt;
        Pipe pipe;
        headless::LoopSettings settings;
        settings.interval = std::chrono::milliseconds(10);
        // Output is left at its default, which the expected text shows to be the table.
        settings.outputFd = pipe.ends[1];
        const headless::LoopResult result = headless::runLoop(
            settings, sampler, [] { return true; }, nullptr);
        EXPECT_EQ(result.end, headless::LoopEnd::Signal);
        const std::string text = pipe.read();
        if (signalAt == 1) {
            EXPECT_EQ(text, "");
        } else {
            // No places are set here, so PKG and CORE read "-".
            EXPECT_EQ(text.substr(text.find("Average:")),
                      "Average:       1-2   all    -    -   2.50  0.000       -       -  1.000   0.00\n"
                      "Average:       1-2     0    -    -   2.50  0.000       -       -  1.000   0.00\n");
        }
    }
}

TEST(SamplingLoop, AReaderThatWentAwayEndsTheLoopAndOtherFailuresSayWhy) {
    // With SIGPIPE ignored, writing to a pipe with no reader fails with an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    {
        ScriptedSampler sampler;
        Pipe pipe;
        ::close(pipe.ends[0]);
        // Set to -1 so the destructor does not close the number again, which could by then belong
        // to another descriptor.
        pipe.ends[0] = -1;
        headless::LoopSettings settings;
        settings.interval = std::chrono::milliseconds(10);
        settings.outputFd = pipe.ends[1];
        settings.places = {{0, 0, 0, 0}};
        const headless::LoopResult result = headless::runLoop(
            settings, sampler, [] { return true; }, nullptr);
        EXPECT_EQ(result.end, headless::LoopEnd::OutputClosed);
        // Writing the first interval fails, so the loop ends after the reference sampling and one
        // more.
        EXPECT_EQ(sampler.calls, 2);
    }
    {
        ScriptedSampler sampler;
        // Each write to /dev/full fails with ENOSPC, whose system message is the problem the loop
        // reports.
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        headless::LoopSettings settings;
        settings.interval = std::chrono::milliseconds(10);
        settings.outputFd = full;
        const headless::LoopResult result = headless::runLoop(
            settings, sampler, [] { return true; }, nullptr);
        ::close(full);
        EXPECT_EQ(result.end, headless::LoopEnd::OutputFailed);
        EXPECT_EQ(result.problem, "No space left on device");
    }
}

}  // namespace
