// A real processor's registers answer only for the processor the thread runs on.
#include <unistd.h>

#include "platform/every_processor.h"

namespace platform {

std::unique_ptr<ProcessorReader> everyProcessorReader(bool, bool, const std::vector<int>&) {
    return nullptr;
}

int configuredProcessors() {
    const long count = ::sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace platform
