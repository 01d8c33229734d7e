#include "measure/processor.h"

#include "msr/register_access.h"

namespace measure {

std::uint64_t MachineProcessor::readTsc() {
    return msr::readTsc();
}

std::uint64_t MachineProcessor::readPmc(std::int32_t counter) {
    return msr::readPmc(counter);
}

std::int32_t MachineProcessor::writeMsr(std::uint32_t index, std::uint64_t value) {
    return writer_(index, value);
}

}  // namespace measure
