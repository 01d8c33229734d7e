// The three processor primitives the engine uses, as an interface: the app passes the real readers and
// the driver connection's register write, kvt-replay and the tests pass scripted ones.
#pragma once

#include <cstdint>
#include <functional>

namespace measure {

class Processor {
  public:
    virtual ~Processor() = default;
    virtual std::uint64_t readTsc() = 0;
    // Throws platform::PrivilegedInstruction when the processor refuses the read.
    virtual std::uint64_t readPmc(std::int32_t counter) = 0;
    // Non-zero on success; 0 makes Start and Stop report RegisterWriteFailed.
    virtual std::int32_t writeMsr(std::uint32_t index, std::uint64_t value) = 0;
};

// The machine the program runs on: msr::readTsc, msr::readPmc and a register writer, normally
// [](std::uint32_t i, std::uint64_t v) { return msr::msrInterface.writeMsr(i, v); }.
class MachineProcessor final : public Processor {
  public:
    using Writer = std::function<std::int32_t(std::uint32_t, std::uint64_t)>;
    explicit MachineProcessor(Writer writer) : writer_(std::move(writer)) {}

    std::uint64_t readTsc() override;
    std::uint64_t readPmc(std::int32_t counter) override;
    std::int32_t writeMsr(std::uint32_t index, std::uint64_t value) override;

  private:
    Writer writer_;
};

// The machine through the way to the counters the process uses (msr::counterAccess): the registers through
// msrInterface, or the kernel's perf events.
Processor& machineProcessor();

}  // namespace measure
