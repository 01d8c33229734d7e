// The processor of a replayed trace: time-stamp reads come from a queue, RDPMC delivers the trace's raw
// EDX:EAX values (kept to 40 bits as the app's reader keeps them) or fails as the recorded tick's did,
// register writes are recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "measure/processor.h"

namespace replay {

// How a tick's counter readings fail, if they do.
enum class Refusal { None, Instruction, Shared };

class TraceProcessor final : public measure::Processor {
  public:
    // What the next reads return.
    void queueTsc(std::uint64_t value) { tscValues_.push_back(value); }
    // countsKnown: a shared tick names the counts (the references the engine then takes).
    void setPmc(std::uint64_t counter0, std::uint64_t counter1, Refusal refusal, bool countsKnown = true);
    // Forgets the reads that were not made; returns how many time-stamp reads were.
    std::size_t finishEvent();
    // The writes since the last call, each "0x<index>=0x<value>".
    std::vector<std::string> takeWrites();

    std::uint64_t readTsc() override;
    std::uint64_t readPmc(std::int32_t counter) override;
    std::int32_t writeMsr(std::uint32_t index, std::uint64_t value) override;

  private:
    std::deque<std::uint64_t> tscValues_;
    std::size_t tscReads_ = 0;
    std::uint64_t pmcFromTrace(std::int32_t counter) const;

    std::uint64_t pmc_[2] = {0, 0};
    Refusal refusal_ = Refusal::None;
    bool countsKnown_ = true;
    std::vector<std::string> writes_;
};

}  // namespace replay
