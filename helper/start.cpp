/*
 * Reads the helper's command line and a user id text, and accepts nothing but the exact forms that
 * start.h describes.
 */
#include "helper/start.h"

#include <cstdint>
#include <cstring>

namespace helper {

std::optional<contract::HelperRight> startedFor(int argc, const char* const* argv) {
    if (argc != 2 || argv[1] == nullptr) {
        return std::nullopt;
    }
    for (const contract::HelperRight right :
         {contract::HelperRight::Perf, contract::HelperRight::Registers}) {
        if (std::strcmp(argv[1], contract::helperRightName(right)) == 0) {
            return right;
        }
    }
    return std::nullopt;
}

std::optional<uid_t> userIdText(const char* text) {
    // "0" alone passes; a leading zero before more digits, as in "07", is refused.
    if (text == nullptr || *text == '\0' || (text[0] == '0' && text[1] != '\0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char* digit = text; *digit != '\0'; ++digit) {
        // An eleventh digit is refused, so value stays below 10^10 and cannot overflow its 64
        // bits.
        if (*digit < '0' || *digit > '9' || digit - text >= 10) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(*digit - '0');
    }
    // Ten digits can still go past 32 bits; "4294967295" itself is refused here.
    if (value >= 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<uid_t>(value);
}

}  // namespace helper
