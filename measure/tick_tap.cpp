#include "measure/tick_tap.h"

#include "platform/processor.h"

namespace measure {

std::uint64_t TickTap::readTsc() {
    next_ = 0;
    reading_.tsc = inner_.readTsc();
    // Right after the time-stamp reading: a reader may take a while before it reads the counter (the
    // simulated machine first brings its workload up to date), never after.
    reading_.nanoseconds = platform::monotonicNanoseconds();
    reading_.shared = false;
    reading_.problem.clear();
    next_ = 1;
    return reading_.tsc;
}

std::uint64_t TickTap::readPmc(std::int32_t counter) {
    const bool inOrder = next_ == counter + 1;
    std::uint64_t value = 0;
    try {
        value = inner_.readPmc(counter);
    } catch (const platform::CountersSharedError& shared) {
        if (inOrder && shared.countsKnown()) {
            reading_.cycles = shared.count(0);
            reading_.instructions = shared.count(1);
            reading_.shared = true;
            reading_.problem = shared.what();
            next_ = 3;
        } else {
            next_ = -1;
        }
        throw;
    } catch (...) {
        next_ = -1;
        throw;
    }
    if (!inOrder) {
        next_ = -1;
        return value;
    }
    (counter == 0 ? reading_.cycles : reading_.instructions) = value;
    ++next_;
    return value;
}

std::optional<platform::CounterReading> TickTap::taken() const {
    if (next_ != 3) {
        return std::nullopt;
    }
    platform::CounterReading reading = reading_;
    reading.countsFromZero = true;
    return reading;
}

}  // namespace measure
