// The driver connection's request buffer comes from here, so that the simulated machine can refuse it.
#pragma once

#include <cstdint>

namespace platform {

// An array of count 32-bit words, contents not initialised, to be freed with delete[]. Null when it cannot
// be allocated, and for a negative count.
std::uint32_t* allocateWords(std::int32_t count) noexcept;

}  // namespace platform
