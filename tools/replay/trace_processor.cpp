/*
 * Implements the replay's processor: before each engine call the replay queues time-stamp values
 * and sets the tick's counter readings, the engine's reads consume them, and finishEvent and
 * takeWrites then collect what happened.
 */
#include "tools/replay/trace_processor.h"

#include <cstdio>
#include <stdexcept>

#include "msr/register_access.h"
#include "platform/perf_counters.h"

namespace replay {

void TraceProcessor::setPmc(std::uint64_t counter0, std::uint64_t counter1, Refusal refusal,
                            bool countsKnown) {
    pmc_[0] = counter0;
    pmc_[1] = counter1;
    refusal_ = refusal;
    countsKnown_ = countsKnown;
}

// Drops the unread queued values so they cannot reach the next event; the count tells the replay,
// for instance, whether start read both calibration values.
std::size_t TraceProcessor::finishEvent() {
    const std::size_t reads = tscReads_;
    tscValues_.clear();
    tscReads_ = 0;
    return reads;
}

std::vector<std::string> TraceProcessor::takeWrites() {
    std::vector<std::string> writes;
    writes.swap(writes_);
    return writes;
}

// A read beyond what the trace queued is a logic error, not a zero.
std::uint64_t TraceProcessor::readTsc() {
    if (tscValues_.empty()) {
        throw std::logic_error("the trace gives no time-stamp value for this read");
    }
    const std::uint64_t value = tscValues_.front();
    tscValues_.pop_front();
    ++tscReads_;
    return value;
}

std::uint64_t TraceProcessor::readPmc(std::int32_t counter) {
    // A shared refusal takes precedence over the counter number; when the counts are known, the
    // exception carries both counters as pmcFromTrace assembles them.
    if (refusal_ == Refusal::Shared) {
        if (!countsKnown_) {
            throw platform::CountersSharedError();
        }
        throw platform::CountersSharedError(pmcFromTrace(0), pmcFromTrace(1));
    }
    // Counters other than 0 and 1 are refused like the instruction fault, which also keeps the
    // indexing of pmc_ in range.
    if (refusal_ == Refusal::Instruction || counter < 0 || counter > 1) {
        throw platform::PrivilegedInstruction();
    }
    return pmcFromTrace(counter);
}

std::uint64_t TraceProcessor::pmcFromTrace(std::int32_t counter) const {
    const std::uint64_t raw = pmc_[counter];
    // The same assembly of EDX:EAX as the app's reader.
    return msr::pmcFromHalves({static_cast<std::uint32_t>(raw), static_cast<std::uint32_t>(raw >> 32)});
}

// Nothing is written: each write is stored as text, so index 0x10 with value 0xff gives
// "0x10=0xff", and 1 is returned.
std::int32_t TraceProcessor::writeMsr(std::uint32_t index, std::uint64_t value) {
    char text[48];
    std::snprintf(text, sizeof text, "0x%x=0x%llx", index, static_cast<unsigned long long>(value));
    writes_.emplace_back(text);
    return 1;
}

}  // namespace replay
