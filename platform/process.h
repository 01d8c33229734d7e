// Ending the process at once.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Ends the process with exitCode: no destructor of a static object and no atexit handler runs. Open
// output streams are flushed first. Never returns.
[[noreturn]] void exitProcess(std::uint32_t exitCode);

// Runs just before exitProcess ends the process (tests record what the process did up to its end); an
// empty hook removes it. The hook cannot stop the process from ending.
void setExitHook(std::function<void(std::uint32_t exitCode)> hook);

}  // namespace platform
