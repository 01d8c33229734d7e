// kvt-sim's part of the command line's help: the simulated machine.
#include <string>

#include "app/build_info.h"
#include "app/command_line.h"

namespace app {

// Defines the same function as kvt's file, with kvt-sim's name and help. The program links only
// one of the two definitions.
const ProgramText& programText() {
    // The driver text names SimDriverFolder as the fallback when the current directory has no
    // msr.sys. Unlike kvt's text, it ends with a fourth value, msr::CounterAccess::Msr.
    static const ProgramText text{
        "kvt-sim",
        "Shows how busy the processor is and how efficiently it executes code, tick by tick, on a simulated "
        "Intel family-6 machine whose counters follow this machine's real CPU load. It needs no privileges. "
        "Press Start in the window to measure.",
        std::string("The driver: kvt-sim loads its simulated driver image msr.sys from the folder it is "
                    "started in (the current directory), or else from its installed folder ") +
            SimDriverFolder +
            ", so it starts from anywhere. With --counters perf, kvt-sim counts "
            "through a simulated kernel's perf events instead (KVT_SIM_PERF=shared, busy, "
            "none or denied makes it misbehave). KVT_SIM_NO=msr,cstate,power,hwmon (any of them) takes away "
            "the busy clock, the idle states, the energy or the temperatures that --headless and the "
            "Processors "
            "window show beside the counters.",
        msr::CounterAccess::Msr};
    // Like kvt's version, this returns a reference to one object built on the first call.
    return text;
}

}  // namespace app
