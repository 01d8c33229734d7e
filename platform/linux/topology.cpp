// The kernel's topology files of every configured processor.
#include "platform/topology.h"
#include "platform/every_processor.h"

namespace platform {

std::vector<ProcessorPlace> processorTopology() {
    return readProcessorTopology("/sys/devices/system/cpu", configuredProcessors());
}

}  // namespace platform
