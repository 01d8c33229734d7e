// The tick's readings on their way to the engine, kept for the per-processor sampler: the window and the
// headless run put the machine's primitives behind a TickTap for a tick and hand what it took to the
// sampler, whose measured row then shows the engine's figures to the bit.
#pragma once

#include <cstdint>
#include <optional>

#include "measure/processor.h"
#include "platform/processor_reader.h"

namespace measure {

class TickTap final : public Processor {
  public:
    explicit TickTap(Processor& inner) : inner_(inner) {}

    std::uint64_t readTsc() override;
    std::uint64_t readPmc(std::int32_t counter) override;
    std::int32_t writeMsr(std::uint32_t index, std::uint64_t value) override {
        return inner_.writeMsr(index, value);
    }

    // The tick's time-stamp counter, counter 0 and counter 1, read in that order, with the time they were
    // taken; marked shared, with the reason as its problem, when the counters were shared (the engine then
    // left the tick out and took them as its references). Nothing when the tick did not read all three, or
    // read them in another order.
    std::optional<platform::CounterReading> taken() const;

  private:
    Processor& inner_;
    platform::CounterReading reading_;
    int next_ = 0;  // the next reading in the tick's order: 0 the time stamp, 1 and 2 the counters, 3 done
};

}  // namespace measure
