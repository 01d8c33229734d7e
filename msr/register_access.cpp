/*
 * Checks at compile time that the time stamp keeps 64 bits and a counter keeps 40.
 */
#include "msr/register_access.h"

namespace msr {

static_assert(tscFromHalves({0x9ABCDEF0u, 0x12345678u}) == 0x123456789ABCDEF0ull);
static_assert(pmcFromHalves({0x9ABCDEF0u, 0x12345678u}) == 0x789ABCDEF0ull);

}  // namespace msr
