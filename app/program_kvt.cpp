// kvt's part of the command line's help: the real processor.
#include <string>

#include "app/build_info.h"
#include "app/command_line.h"

namespace app {

// Builds the ProgramText on the first call and keeps it for the program's lifetime. Every caller
// therefore shares the same name, summary and help text.
const ProgramText& programText() {
    // The third text is joined at first use from DriverFolder, NoBreak and PrepareMsrSys. Unlike
    // kvt-sim's text, it names no counter access.
    static const ProgramText text{
        "kvt",
        "Shows how busy the processor is and how efficiently it executes code, tick by tick, from its own "
        "performance counters (Intel processors of family 6; through perf also AMD from family 17h). Press "
        "Start in the window to measure.",
        std::string("The counters: by default (--counters perf) kvt counts through the kernel's perf events "
                    "and needs no driver; the kernel must let it count every program on a processor "
                    "(sudo sysctl kernel.perf_event_paranoid=0, or CAP_PERFMON). With --counters msr, kvt "
                    "loads the file msr.sys from the folder it is started in (the current "
                    "directory): the kernel's msr module, owned by root and not writable by group or others. "
                    "Start kvt --counters msr in ") +
            DriverFolder + "; prepare msr.sys there once per kernel with:\n" + NoBreak + NoBreak + "sudo" +
            NoBreak + PrepareMsrSys + NoBreak + DriverFolder +
            "\nOn that path the window runs as you; only its helper kvt-helper runs as root, started by sudo "
            "kvt or through pkexec; see the manual page kvt(1)."};
    // A reference to the static object is returned, so it stays valid after the call.
    return text;
}

}  // namespace app
