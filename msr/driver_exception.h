// The error raised while the driver connection is set up; its constructor catches it and ends the process.
#pragma once

#include <cstdint>

namespace msr {

struct DriverException {
    std::int32_t code;  // 0 to 4, see driverMessage()
};

// The text the user sees for each code; an unknown code gets an empty text.
const char* driverMessage(std::int32_t code);

}  // namespace msr
