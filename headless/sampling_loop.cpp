/*
 * Runs the headless loop. End signals are blocked and then taken with sigtimedwait at each
 * interval deadline, and after a deadline passes the loop ticks the engine, samples, publishes to
 * LatestSampling and writes a table block or a JSON line to the output descriptor. Deadlines are
 * begun plus n intervals, so a late sampling does not delay the ones after it. The run ends after
 * count intervals, at an end signal, or when output or the engine's reader fails, and in table
 * form the first two also write the run's averages.
 */
#include "headless/sampling_loop.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>

#include "headless/json_lines.h"
#include "headless/sampling_table.h"

namespace headless {
namespace {

// The signals that end the run; blocking and waiting both use this one set, so they always agree.
sigset_t endSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&set, signalNumber);
    }
    return set;
}

// Writes all of `text`; 0, or the errno of the failure.
int writeAll(int fd, const std::string& text) {
    // write() may take only part of the text, so the loop resumes from what was written; EINTR
    // retries the same write.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

// Wall-clock time for timestamps, with the nanoseconds as a fraction of a second.
double wallSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Waits until `deadline` or an end signal (which must be blocked); true when one came.
bool waitForEnd(std::chrono::steady_clock::time_point deadline) {
    // With these signals blocked, sigtimedwait takes them from the pending set instead of any
    // handler running.
    const sigset_t set = endSignals();
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        // A deadline already passed gives a zero timeout, which still takes a pending signal but
        // otherwise returns EAGAIN at once. Example: 1.5 s left gives {1, 500000000}.
        const auto nanoseconds =
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
        const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                               static_cast<long>(nanoseconds % 1'000'000'000)};
        if (::sigtimedwait(&set, nullptr, &timeout) > 0) {
            return true;
        }
        if (errno == EAGAIN) {
            return false;
        }
        // EINTR: another signal's handler ran; the deadline still holds.
    }
}

}  // namespace

// The mask applies to the calling thread, and threads it creates afterwards inherit it.
void blockEndSignals() {
    const sigset_t set = endSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

LoopResult runLoop(const LoopSettings& settings, measure::ProcessorSampler& sampler,
                   const std::function<bool()>& engineTick, LatestSampling* latest) {
    // The interval in seconds for each published sampling, e.g. 500 ms gives 0.5.
    const double seconds = std::chrono::duration<double>(settings.interval).count();
    SamplingTable table(settings.terminalRows, settings.places, settings.sensors);
    // Built once and shared by every published sampling.
    const auto places = std::make_shared<const std::vector<platform::ProcessorPlace>>(settings.places);
    LoopResult result;
    const auto begun = std::chrono::steady_clock::now();
    // A failed engine tick ends the run as a closed output would, with EPIPE's message.
    const auto readerGone = [&result] {
        result.end = LoopEnd::OutputClosed;
        result.problem = std::strerror(EPIPE);
        return result;
    };
    // The engine ticks before the reference sampling too, as before every later one.
    if (!engineTick()) {
        return readerGone();
    }
    // The reference sampling is discarded: it is neither published nor printed.
    sampler.sample();
    // After the last interval, or at an end signal: the averages of the run, as interval tools end. At a
    // SIGHUP the terminal may be gone: only the end after --count counts a failed write.
    const auto ended = [&](LoopEnd end) {
        result.end = end;
        // Only the table form has averages. A write error changes the result only at the end after
        // --count and when it is not EPIPE.
        if (settings.output == Output::Table) {
            if (const int error = writeAll(settings.outputFd, table.averages());
                error != 0 && error != EPIPE && end == LoopEnd::Count) {
                result.end = LoopEnd::OutputFailed;
                result.problem = std::strerror(error);
            }
        }
        return result;
    };
    // A count of 0 loops until a signal or an output failure. With a 1 s interval, n = 3 waits
    // until begun + 3 s, however long earlier samplings took.
    for (std::uint64_t n = 1; settings.count == 0 || n <= settings.count; ++n) {
        if (waitForEnd(begun + n * settings.interval)) {
            return ended(LoopEnd::Signal);
        }
        if (!engineTick()) {
            return readerGone();
        }
        // A fresh object each interval, so a sampling already published is never changed
        // afterwards.
        auto published = std::make_shared<PublishedSampling>();
        published->sampling = sampler.sample();
        published->wallSeconds = wallSeconds();
        // The sampler's own sequence is replaced by n, so numbering starts at 1 after the
        // reference sampling.
        published->sampling.sequence = n;
        published->intervalSeconds = seconds;
        published->places = places;
        if (latest != nullptr) {
            latest->publish(published);
        }
        // Output::Nothing leaves the text empty, and writing empty text succeeds at once.
        std::string text;
        if (settings.output == Output::Table) {
            text = table.print(published->sampling, published->wallSeconds);
        } else if (settings.output == Output::Json) {
            text = jsonLine(published->sampling, published->wallSeconds, settings.places);
        }
        if (const int error = writeAll(settings.outputFd, text); error != 0) {
            // No averages are written here: the output has already failed.
            result.end = error == EPIPE ? LoopEnd::OutputClosed : LoopEnd::OutputFailed;
            result.problem = std::strerror(error);
            return result;
        }
    }
    return ended(LoopEnd::Count);
}

}  // namespace headless
