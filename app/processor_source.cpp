#include "app/processor_source.h"

#include <exception>
#include <string>
#include <vector>

#include "measure/processor.h"
#include "msr/counter_access.h"
#include "platform/affinity.h"
#include "platform/every_processor.h"
#include "platform/processor.h"

namespace app {
namespace {

class ThreadProcessorReader final : public platform::ProcessorReader {
  public:
    explicit ThreadProcessorReader(std::string limitation) : limitation_(std::move(limitation)) {}

    void read(std::vector<platform::CounterReading>& readings) override {
        readings.resize(1);
        platform::CounterReading& r = readings[0];
        r.processor = platform::threadPlacement().currentProcessor();
        r.online = true;
        r.shared = false;
        r.problem.clear();
        measure::Processor& processor = measure::machineProcessor();
        try {
            r.tsc = processor.readTsc();
            r.nanoseconds = platform::monotonicNanoseconds();  // right after: see measure::TickTap
            r.cycles = processor.readPmc(0);
            r.instructions = processor.readPmc(1);
        } catch (const std::exception& error) {
            r.problem = error.what();
        }
    }

    std::string limitation() const override { return limitation_; }

  private:
    std::string limitation_;
};

}  // namespace

std::unique_ptr<platform::ProcessorReader> threadProcessorReader(std::string limitation) {
    return std::make_unique<ThreadProcessorReader>(std::move(limitation));
}

std::unique_ptr<platform::ProcessorReader> processorSource(bool userMode, bool osMode) {
    std::unique_ptr<platform::ProcessorReader> source;
    if (msr::counterAccess() == msr::CounterAccess::Perf) {
        source = platform::perfEveryProcessorReader(platform::perfKernel(), userMode, osMode);
    } else {
        source = platform::everyProcessorReader(userMode, osMode);
    }
    if (!source) {
        source = threadProcessorReader(
            "The registers (--counters msr) can be read only on the processor the window runs on; start kvt "
            "with --counters perf to see every processor.");
    }
    return source;
}

}  // namespace app
