/*
 * Allocates uninitialised word arrays without throwing; a negative count or exhausted memory gives
 * null.
 */
#include "platform/memory.h"

#include <cstddef>
#include <new>

namespace platform {

std::uint32_t* allocateWords(std::int32_t count) noexcept {
    if (count < 0) {
        return nullptr;
    }
    return new (std::nothrow) std::uint32_t[static_cast<std::size_t>(count)];
}

}  // namespace platform
