// The machine's primitives for one tick of a run, checked against the processor the run keeps its thread
// on. RDTSC and RDPMC answer for the processor the thread is on; the affinity keeps it there against the
// scheduler, but not against a move from outside (taskset -p) or its processor going offline. So each tick
// asks where the thread is before its readings and after them, and a tick read anywhere else ends before the
// engine sees its readings, with the reason: the engine treats it as it treats a refused RDPMC, and the next
// tick on the right processor spans both intervals. The engine's figures are untouched.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "measure/processor.h"
#include "platform/affinity.h"

namespace ui {

// The tick's readings were not all taken on the run's processor.
class ProcessorMoved : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PinnedReads final : public measure::Processor {
  public:
    PinnedReads(measure::Processor& inner, platform::PinnedThread& pin) : inner_(inner), pin_(pin) {}

    std::uint64_t readTsc() override;
    // Throws ProcessorMoved at counter 0 when the thread was elsewhere at the time-stamp reading, and at
    // counter 1 when it is elsewhere after the last reading.
    std::uint64_t readPmc(std::int32_t counter) override;
    std::int32_t writeMsr(std::uint32_t index, std::uint64_t value) override {
        return inner_.writeMsr(index, value);
    }

  private:
    void check(bool there);

    measure::Processor& inner_;
    platform::PinnedThread& pin_;
    bool thereAtTsc_ = true;
    std::string moved_;
};

}  // namespace ui
