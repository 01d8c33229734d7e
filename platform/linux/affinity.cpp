// kvt reads the real counters, so its thread placement is the host scheduler's.
#include "platform/affinity.h"

namespace platform {

ThreadPlacement& threadPlacement() {
    return hostPlacement();
}

}  // namespace platform
