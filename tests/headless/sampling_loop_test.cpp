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

// Each sampling: one processor whose usage is the sampling's number, NaN at the first.
class ScriptedSampler final : public measure::ProcessorSampler {
  public:
    const measure::ProcessorSampling& sample() override {
        ++calls;
        ticksBefore.push_back(*ticks);
        sampling_.sequence = static_cast<std::uint64_t>(calls);
        sampling_.processors.assign(1, {});
        sampling_.processors[0].processor = 0;
        if (calls > 1) {
            sampling_.processors[0].usage = static_cast<float>(calls);
        }
        return sampling_;
    }
    std::string limitation() const override { return {}; }
    int calls = 0;
    int ownTicks = 0;
    int* ticks = &ownTicks;        // the engine's ticks so far
    std::vector<int> ticksBefore;  // at each sampling

  private:
    measure::ProcessorSampling sampling_;
};

struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    std::string read() const {
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
};

TEST(SamplingLoop, CountsIntervalsAfterTheFirstSamplingAndShowsEach) {
    struct Case {
        headless::Output output;
        std::string shown;
    } cases[] = {
        {headless::Output::Table,
         "  INTERVAL   CPU  USAGE%     IPC  AVG MHz  TSC MHz   TURBO  RATE%\n"
         "         1     0    2.00       -        -        -       -      -\n"
         "         1   all    2.00       -        -        -       -      -\n"
         "         2     0    3.00       -        -        -       -      -\n"
         "         2   all    3.00       -        -        -       -      -\n"},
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
        const headless::LoopResult result = headless::runLoop(
            settings, sampler,
            [&] {
                ++ticks;
                return true;
            },
            &latest);
        EXPECT_EQ(result.end, headless::LoopEnd::Count);
        EXPECT_EQ(sampler.calls, 3);
        EXPECT_EQ(ticks, 3) << "the engine ticks with every sampling, the first too";
        EXPECT_EQ(sampler.ticksBefore, (std::vector<int>{1, 2, 3})) << "each tick comes before its sampling";
        EXPECT_EQ(pipe.read(), c.shown);
        ASSERT_NE(latest.last(), nullptr);
        EXPECT_EQ(latest.last()->sampling.sequence, 2u);
        EXPECT_EQ(latest.last()->sampling.processors.at(0).usage, 3.0f);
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
    headless::runLoop(
        settings, sampler, [] { return true; }, nullptr);
    const std::string text = pipe.read();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find("{\"interval\":", at)) != std::string::npos; ++at) {
        ++lines;
        EXPECT_TRUE(at == 0 || text[at - 1] == '\n');
    }
    EXPECT_EQ(lines, 3u);
    EXPECT_NE(text.find("{\"interval\":3,"), std::string::npos);
}

TEST(SamplingLoop, AnEndSignalEndsItBetweenSamplingsEvenOneThatCameBefore) {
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
        EXPECT_EQ(sampler.calls, 1) << "the references were taken, no interval was shown";
    }
}

TEST(SamplingLoop, AReaderThatWentAwayEndsTheLoopAndOtherFailuresSayWhy) {
    std::signal(SIGPIPE, SIG_IGN);
    {
        ScriptedSampler sampler;
        Pipe pipe;
        ::close(pipe.ends[0]);
        pipe.ends[0] = -1;
        headless::LoopSettings settings;
        settings.interval = std::chrono::milliseconds(10);
        settings.outputFd = pipe.ends[1];
        const headless::LoopResult result = headless::runLoop(
            settings, sampler, [] { return true; }, nullptr);
        EXPECT_EQ(result.end, headless::LoopEnd::OutputClosed);
        EXPECT_EQ(sampler.calls, 2);
    }
    {
        ScriptedSampler sampler;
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
