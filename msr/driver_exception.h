// The error raised while the driver connection is set up; its constructor catches it and ends the process.
#pragma once

#include <cstdint>
#include <string>

namespace msr {

struct DriverException {
    std::int32_t code;  // 0 to 4, see driverMessage()
};

// The text the user sees for each code; an unknown code gets an empty text.
const char* driverMessage(std::int32_t code);
// The whole text of the box: the code's text, and for a missing driver file the folders it was looked for
// in and that --counters perf needs none.
std::string driverFailureText(std::int32_t code);

}  // namespace msr
