// Counters that advance by one interval of 2.9 GHz per tick, with 1.2 cycles and 2.4 instructions per tick:
// the processor the engine's benchmarks feed their ticks from.
#pragma once

#include <cstdint>

#include "measure/processor.h"

namespace bench {

class SteadyProcessor final : public measure::Processor {
  public:
    std::uint64_t readTsc() override { return tsc_ += 2'265'153'402; }
    std::uint64_t readPmc(std::int32_t counter) override {
        pmc_[counter] =
            (pmc_[counter] + (counter == 0 ? 1'500'000'000u : 3'000'000'000u)) & ((1ull << 40) - 1);
        return pmc_[counter];
    }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 1; }

  private:
    std::uint64_t tsc_ = 0;
    std::uint64_t pmc_[2] = {0, 0};
};

}  // namespace bench
