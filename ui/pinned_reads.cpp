/*
 * Reads must come in the order TSC, PMC 0, PMC 1: counter 0 reports the check taken at the TSC
 * reading, and counter 1 checks again after its own read.
 */
#include "ui/pinned_reads.h"

namespace ui {

std::uint64_t PinnedReads::readTsc() {
    thereAtTsc_ = pin_.there(moved_);
    return inner_.readTsc();
}

std::uint64_t PinnedReads::readPmc(std::int32_t counter) {
    if (counter == 0) {
        check(thereAtTsc_);
    }
    const std::uint64_t value = inner_.readPmc(counter);
    if (counter == 1) {
        check(pin_.there(moved_));
    }
    return value;
}

void PinnedReads::check(bool there) {
    if (!there) {
        throw ProcessorMoved(moved_);
    }
}

}  // namespace ui
